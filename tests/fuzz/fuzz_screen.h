#pragma once
// The screen profile the readers convert to: bit 2 of the input's last byte
// picks sRGB (no profile) or a gamma-1.8 screen, so that pictures with and
// without profiles are converted.
#include "pictures/colour.h"

#include <lcms2.h>

#include <cstddef>
#include <cstdint>

inline const pictures::colour::ScreenProfile& fuzzScreen(const std::uint8_t* data, std::size_t size)
{
    static const pictures::colour::ScreenProfile srgb{};
    static const pictures::colour::ScreenProfile gamma18 = [] {
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsUInt32Number n = 0;
        cmsSaveProfileToMem(p, nullptr, &n);
        pictures::colour::ScreenProfile s;
        s.icc.resize(n);
        cmsSaveProfileToMem(p, s.icc.data(), &n);
        cmsCloseProfile(p);
        cmsFreeToneCurve(curve);
        return s;
    }();
    return size > 0 && (data[size - 1] & 4) ? gamma18 : srgb;
}
