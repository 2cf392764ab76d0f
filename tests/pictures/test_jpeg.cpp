#include "platform/errors.h"
#include "pictures/jpeg.h"
#include "picturetestdata.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <jerror.h>

namespace {

using Bytes = std::vector<unsigned char>;
using picturetest::colourDistance;

std::string headerError(int code) { return "JPEG-Fehlernr. " + std::to_string(code); }

// Offset of the n-th (from 0) occurrence of marker 0xFF m.
std::size_t findMarker(const Bytes& b, unsigned char m, int n = 0)
{
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == m && n-- == 0) return i;
    ADD_FAILURE() << "marker not found";
    return 0;
}

// Writes another size into the frame header, leaving the data as it was.
Bytes withSize(Bytes b, int w, int h)
{
    const std::size_t sof = findMarker(b, 0xC0);
    b[sof + 5] = static_cast<unsigned char>(h >> 8);
    b[sof + 6] = static_cast<unsigned char>(h);
    b[sof + 7] = static_cast<unsigned char>(w >> 8);
    b[sof + 8] = static_cast<unsigned char>(w);
    return b;
}

std::string loadError(const Bytes& b)
{
    try {
        pictures::JpegPicture jpeg;
        jpeg.loadFromMemory(b);
    } catch (const platform::Error& e) {
        return e.what();
    }
    return "";
}

TEST(Jpeg, ColourDecodesToRgb32AtFullSize)
{
    const QImage src = picturetest::pattern(64, 48);
    pictures::JpegPicture jpeg;
    jpeg.loadFromMemory(picturetest::encodeJpeg(src, false));
    EXPECT_EQ(jpeg.width(), 64);
    EXPECT_EQ(jpeg.height(), 48);
    EXPECT_FALSE(jpeg.grayscale());
    const QImage img = jpeg.decode(false);
    EXPECT_FALSE(jpeg.hasData());
    ASSERT_EQ(img.format(), QImage::Format_RGB32);
    ASSERT_EQ(img.size(), src.size());
    int worst = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) worst = std::max(worst, colourDistance(img.pixel(x, y), src.pixel(x, y)));
    EXPECT_LE(worst, 12);
}

// Greyscale always, colour on displays of 8 bits or fewer: a palette of at
// most 236 entries, and the picture still looks like its source on average.
TEST(Jpeg, PalettePicturesHaveAtMost236Colours)
{
    const QImage src = picturetest::pattern(128, 96);
    struct Case {
        bool grey;
        bool fewColours;
    } cases[] = {{true, false}, {true, true}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grey " << c.grey << " few " << c.fewColours);
        pictures::JpegPicture jpeg;
        jpeg.loadFromMemory(picturetest::encodeJpeg(src, c.grey));
        EXPECT_EQ(jpeg.grayscale(), c.grey);
        const QImage img = jpeg.decode(c.fewColours);
        ASSERT_EQ(img.format(), QImage::Format_Indexed8);
        ASSERT_EQ(img.size(), src.size());
        EXPECT_GE(img.colorCount(), 2);
        EXPECT_LE(img.colorCount(), 236);
        if (c.grey) {
            for (QRgb entry : img.colorTable()) {
                EXPECT_TRUE(qRed(entry) == qGreen(entry) && qGreen(entry) == qBlue(entry));
            }
        }
        long total = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb want = c.grey ? qRgb(qGray(src.pixel(x, y)), qGray(src.pixel(x, y)), qGray(src.pixel(x, y)))
                                         : src.pixel(x, y);
                total += colourDistance(img.pixel(x, y), want);
            }
        EXPECT_LE(total / (img.width() * img.height()), 12);
    }
}

TEST(Jpeg, HeaderErrorsCarryLibjpegsCode)
{
    const Bytes good = picturetest::encodeJpeg(picturetest::pattern(16, 16), false);
    Bytes notJpeg{'B', 'M', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(loadError(notJpeg), headerError(JERR_NO_SOI));
    Bytes onlyStart(good.begin(), good.begin() + 2);
    EXPECT_EQ(loadError(onlyStart), headerError(JERR_NO_IMAGE));
}

// A lying header is refused before anything is allocated for its pixels.
TEST(Jpeg, OverLimitHeadersAreRefused)
{
    const Bytes small = picturetest::encodeJpeg(picturetest::pattern(16, 16), false);
    ASSERT_LT(small.size(), 1000u);
    const std::string tooBig = headerError(JERR_IMAGE_TOO_BIG);
    EXPECT_EQ(loadError(withSize(small, 20000, 20000)), tooBig);  // 400 MP: over 2^27 pixels
    EXPECT_EQ(loadError(withSize(small, 65535, 16)), tooBig);     // wider than any side may be
    EXPECT_EQ(loadError(withSize(small, 6000, 6000)), tooBig);    // 36 MP in under 1 KB
    // Within 32768 pixels per byte: accepted, and libjpeg fills in what is missing.
    pictures::JpegPicture jpeg;
    jpeg.loadFromMemory(withSize(small, 160, 160));
    const QImage img = jpeg.decode(false);
    EXPECT_EQ(img.size(), QSize(160, 160));
}

TEST(Jpeg, HundredMegapixelHeaderIsAccepted)
{
    // A uniform picture compresses to about 1.5 bits per block.
    const QImage src(1000, 1000, QImage::Format_RGB32);
    Bytes big = picturetest::encodeJpeg(src, true, false, 75);
    big.resize(100'000'000 / 32768 + 1, 0);
    pictures::JpegPicture jpeg;
    jpeg.loadFromMemory(withSize(big, 10000, 10000));
    EXPECT_EQ(jpeg.width(), 10000);
    EXPECT_EQ(jpeg.height(), 10000);
}

TEST(Jpeg, TruncatedFileDecodesWhatIsThere)
{
    const QImage src = picturetest::pattern(256, 256);
    Bytes bytes = picturetest::encodeJpeg(src, false);
    const std::size_t header = findMarker(bytes, 0xDA);
    bytes.resize(header + (bytes.size() - header) / 2);
    pictures::JpegPicture jpeg;
    jpeg.loadFromMemory(bytes);
    const QImage img = jpeg.decode(false);
    ASSERT_EQ(img.size(), src.size());
    EXPECT_LE(colourDistance(img.pixel(20, 3), src.pixel(20, 3)), 12);
}

TEST(Jpeg, CorruptDataAfterValidHeaderFailsAtDecode)
{
    Bytes bytes = picturetest::encodeJpeg(picturetest::pattern(32, 32), false, true);
    // The second scan's header now claims 5 components.
    bytes[findMarker(bytes, 0xDA, 1) + 4] = 5;
    pictures::JpegPicture jpeg;
    jpeg.loadFromMemory(bytes);
    EXPECT_EQ(jpeg.width(), 32);
    try {
        jpeg.decode(false);
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(std::string(e.what()), headerError(JERR_BAD_LENGTH) + ".");
    }
    EXPECT_FALSE(jpeg.hasData());
}

TEST(Jpeg, FilesAndEmptyFiles)
{
    testsupport::TempDir dir;
    const std::string empty = dir.path() + "leer.jpg";
    std::ofstream(empty).close();
    pictures::JpegPicture jpeg;
    jpeg.loadFromFile(empty);
    EXPECT_EQ(jpeg.width(), 0);
    EXPECT_EQ(jpeg.height(), 0);
    EXPECT_TRUE(jpeg.decode(false).isNull());

    const std::string text = dir.path() + "text.jpg";
    std::ofstream(text) << "kein Bild";
    try {
        jpeg.loadFromFile(text);
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(std::string(e.what()), headerError(JERR_NO_SOI));
    }

    const std::string missing = dir.path() + "fehlt.jpg";
    try {
        jpeg.loadFromFile(missing);
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Datei " + missing + " kann nicht geöffnet werden");
    }
}

}  // namespace
