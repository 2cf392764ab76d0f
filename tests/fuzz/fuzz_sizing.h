#pragma once
// The kept size as the viewer derives it: shrunk pictures at their display
// size within the area, all others at their own size. The input's last byte
// picks the area: a 1024 x 768 screen's, or a small one, so that both
// shrinking and natural sizes are reached with small inputs.
#include "viewer/fitsize.h"

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>

inline QSize fuzzArea(const std::uint8_t* data, std::size_t size)
{
    return size > 0 && (data[size - 1] & 2) ? QSize(160, 120) : QSize(1024, 718);
}

inline QSize fuzzKeptSize(QSize upright, QSize area)
{
    if (upright.width() <= area.width() && upright.height() <= area.height()) return upright;
    const viewer::FitSize fit = viewer::fitsize(upright.width(), upright.height(), area.height(), area.width(), false);
    return {fit.width, fit.height};
}

// A kept picture must have the kept size; touching its last pixel shows a
// short allocation.
inline void checkKept(const QImage& img, QSize kept)
{
    if (img.isNull()) return;
    if (img.size() != kept) __builtin_trap();
    (void)img.pixel(img.width() - 1, img.height() - 1);
}
