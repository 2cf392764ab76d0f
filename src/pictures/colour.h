#pragma once
// Colour profiles: a picture's embedded ICC profile converted to the
// screen's, through Little CMS (perceptual intent, 8 bits a channel).
//
// Only the kept pixels are converted, after the sampling. A picture without
// a profile counts as sRGB, and so does a screen without one; where the
// conversion would change no value by more than one level (an sRGB picture
// on an sRGB screen, or the screen's own profile) nothing is converted, so
// such pictures stay exactly as decoded. A profile that is damaged, that
// Little CMS rejects or that does not fit the picture's samples counts as
// none.
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pictures::colour {

// The most an embedded profile may take: what 255 JPEG APP2 chunks can hold.
constexpr std::size_t maxProfileBytes = 255 * std::size_t{65519};

// The screen's profile as the window thread read it; empty for sRGB.
struct ScreenProfile {
    std::vector<unsigned char> icc;
};

// The screen profile that later loads convert pictures to. Set on the
// window thread; the loaders on any thread take the one current when they
// start.
void setScreenProfile(std::vector<unsigned char> icc);
std::shared_ptr<const ScreenProfile> screenProfile();

// How a picture's samples lie in memory before conversion.
enum class Samples {
    Rgb32,        // QImage::Format_RGB32 pixels (also an Indexed8 colour table)
    Grey,         // one byte a pixel; in a colour table, the grey of each entry
    Cmyk,         // ink amounts, 4 bytes a pixel
    InvertedCmyk  // as Adobe's programs write them: 255 is no ink
};

class Conversion {
public:
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // n pixels of the conversion's samples at in to RGB32 pixels at out
    // (out may be in when both take 4 bytes a pixel).
    void toRgb32(const void* in, void* out, std::size_t n) const;
    // An RGB32 picture in place, or the colour table of an Indexed8 one.
    void apply(QImage& image) const;

    // Only for conversionFor.
    Conversion(void* transform, Samples from) : transform_(transform), from_(from) {}

private:
    void* transform_;  // cmsHTRANSFORM
    Samples from_;
};

// The conversion of samples with the embedded profile icc (empty: none) to
// the screen's profile; null when the pixels stay as decoded. For Rgb32 and
// Grey a missing or unusable profile counts as sRGB (Grey then converts its
// colour table as Rgb32); for CMYK it gives null, and the caller converts
// the ink amounts by formula. Built once for each distinct pair and kept
// in a small cache; safe on any thread.
std::shared_ptr<const Conversion> conversionFor(const std::vector<unsigned char>& icc, Samples samples,
                                                const ScreenProfile& screen);

// The chunks of a JPEG's embedded profile, from its APP2 segments
// "ICC_PROFILE\0", sequence number (1 to count), count, data, in the
// order of the file. Each segment is handed over whole; anything
// inconsistent (a count that changes, a number out of order, an empty
// chunk, a chunk missing at the end) spoils the profile.
class IccChunks {
public:
    // The body of an APP2 segment (after its length); others are ignored.
    void add(const unsigned char* body, std::size_t n);
    // The profile in sequence order, or empty when none or damaged.
    std::vector<unsigned char> assemble() const;

private:
    int count_ = 0;
    bool damaged_ = false;
    std::vector<std::vector<unsigned char>> chunks_;
};

}  // namespace pictures::colour
