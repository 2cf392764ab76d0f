// The bounds on decoding work: files that repeat their scans.
#include "platform/errors.h"
#include "pictures/jpeg.h"
#include "picturetestdata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

using Bytes = std::vector<unsigned char>;

const std::string refused = "JPEG-Fehlernr. " + std::to_string(JERR_BAD_PROGRESSION) + ".";

// A flat progressive picture in libjpeg's simple progression: colour has
// luma sampled 2 x 2 and 10 scans, grey 6 scans. Its scans cost the decoder
// nothing but the walk over their blocks.
Bytes flatProgressive(int w, int h, bool grey)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(128, 128, 128));
    return picturetest::encodeJpeg(img, grey, true, 75);
}

struct Scan {
    std::size_t from;  // end of the previous scan's data: the tables it needs follow
    std::size_t to;    // end of its own entropy-coded data
    int component;     // id of its first component
};

std::vector<Scan> scansOf(const Bytes& b)
{
    std::vector<Scan> scans;
    std::size_t from = 2;
    std::size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF && b[i + 1] != 0xD9) {
        const std::size_t len = static_cast<std::size_t>(b[i + 2] << 8 | b[i + 3]);
        if (b[i + 1] != 0xDA) {
            i += 2 + len;
            continue;
        }
        const int component = b[i + 5];
        i += 2 + len;
        // Data runs to the next marker other than a stuffed zero or a restart.
        while (i + 1 < b.size() && !(b[i] == 0xFF && b[i + 1] != 0 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7)))
            ++i;
        scans.push_back({from, i, component});
        from = i;
    }
    return scans;
}

// The file with the last scan of the component (any, for 0) repeated
// `times` more times before its end: the decoder warns and goes on.
Bytes withRepeatedScan(const Bytes& b, int times, int component = 0)
{
    const std::vector<Scan> scans = scansOf(b);
    Scan chosen{};
    for (const Scan& s : scans)
        if (component == 0 || s.component == component) chosen = s;
    EXPECT_GT(chosen.to, chosen.from);
    Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(scans.back().to));
    for (int k = 0; k < times; ++k)
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(chosen.from),
                   b.begin() + static_cast<std::ptrdiff_t>(chosen.to));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

std::string decodeError(const Bytes& bytes, QSize expected)
{
    const pictures::Decoded jpeg = pictures::readJpeg(pictures::MemorySource(bytes), picturetest::natural, false);
    EXPECT_EQ(QSize(jpeg.width, jpeg.height), expected);
    EXPECT_EQ(jpeg.image.isNull(), !jpeg.decodeError.empty());
    return jpeg.decodeError;
}

TEST(JpegLimits, ScansWithinTheBoundDecodeAndOneMoreIsRefused)
{
    struct Case {
        const char* what;
        Bytes bytes;
        QSize size;
        const char* error;
    };
    // Grey: 6 scans over all blocks, so 10 more reach the 16 passes allowed.
    const Bytes grey = flatProgressive(512, 512, true);
    ASSERT_EQ(scansOf(grey).size(), 6u);
    // Colour 640 x 480: 4800 luma and 1200 blocks for each chroma component;
    // the 10 scans visit 38400 blocks, 5.33 passes. A scan of the Cb
    // component (id 2) visits 1/6 of a pass: 64 more reach the 16 passes.
    const Bytes colour = flatProgressive(640, 480, false);
    ASSERT_EQ(scansOf(colour).size(), 10u);
    const Case cases[] = {
        {"genuine colour", colour, {640, 480}, ""},
        {"genuine grey", grey, {512, 512}, ""},
        {"16 passes", withRepeatedScan(grey, 10), {512, 512}, ""},
        {"17 passes", withRepeatedScan(grey, 11), {512, 512}, refused.c_str()},
        {"16 passes with chroma scans", withRepeatedScan(colour, 64, 2), {640, 480}, ""},
        {"one chroma scan more", withRepeatedScan(colour, 65, 2), {640, 480}, refused.c_str()},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeError(c.bytes, c.size), c.error) << c.what;
}

// 16 megapixels in 130 KB whose 2000 repeated scans kept the decoder busy for
// about half a minute before the bound.
TEST(JpegLimits, SmallFileWithThousandsOfScansIsRefusedQuickly)
{
    const Bytes bytes = withRepeatedScan(flatProgressive(4096, 4096, true), 2000);
    ASSERT_LT(bytes.size(), 200'000u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(decodeError(bytes, {4096, 4096}), refused);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 5.0);
}

}  // namespace
