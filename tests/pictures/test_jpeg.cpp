/*
 * Builds JPEG files in memory, damages or relabels some of them byte by byte, and checks what the
 * picture reader makes of each. Errors are expected by two routes: a bad header throws out of the
 * reader, while a fault met later among the scans comes back as text in the result, next to the
 * size already read. Pixel checks allow a tolerance because JPEG is lossy, and palette pictures
 * are judged by averages. The byte helpers take their input by value, so one encoded picture can
 * serve several cases unchanged.
 */
#include "platform/base/errors.h"
#include "pictures/exif.h"
#include "pictures/jpeg.h"
#include "pictures/loader.h"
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

// Offset of the n-th (from 0) occurrence of marker 0xFF m.
std::size_t findMarker(const Bytes& b, unsigned char m, int n = 0)
{
    // The countdown comes last in the condition, so n drops only on a real match: with n = 1 the
    // first match lowers it to 0 and the second is returned. Inside compressed data a 0xFF byte is
    // followed by 0x00 or a restart marker, so picture data does not match the markers sought
    // here.
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == m && n-- == 0) return i;
    // This failure doesn't stop the test: the caller goes on with offset 0 and patches the start
    // of the file.
    ADD_FAILURE() << "marker not found";
    return 0;
}

// Writes another size into the frame header, leaving the data as it was.
Bytes withSize(Bytes b, int w, int h)
{
    // 0xC0 is the baseline frame header; a progressive file has 0xC2 instead, so this works on
    // baseline files only. After the marker come two length bytes and one precision byte, then
    // height before width, each high byte first: a width of 30000 is written as 0x75, 0x30.
    const std::size_t sof = findMarker(b, 0xC0);
    b[sof + 5] = static_cast<unsigned char>(h >> 8);
    b[sof + 6] = static_cast<unsigned char>(h);
    b[sof + 7] = static_cast<unsigned char>(w >> 8);
    b[sof + 8] = static_cast<unsigned char>(w);
    return b;
}

// With the default sizing the picture is kept at its natural size; a sizing that returns an empty
// QSize ends the work after the header, with width and height still filled in.
pictures::Decoded decode(const Bytes& b, bool fewColours = false, const pictures::Sizing& sizing = picturetest::natural)
{
    return pictures::readJpeg(testsupport::MemorySource(b), sizing, fewColours);
}

// The header stage only: nothing is kept, so nothing is decoded.
std::string loadError(const Bytes& b)
{
    try {
        decode(b, false, [](QSize) { return QSize(); });
    } catch (const platform::Error& e) {
        return e.what();
    }
    // An empty string means that the header was accepted, so a test expecting an error text fails
    // if nothing is thrown.
    return "";
}

TEST(Jpeg, ColourDecodesToRgb32AtFullSize)
{
    const QImage src = picturetest::pattern(64, 48);
    const pictures::Decoded jpeg = decode(testsupport::encodeJpeg(src, false));
    EXPECT_EQ(jpeg.width, 64);
    EXPECT_EQ(jpeg.height, 48);
    EXPECT_EQ(jpeg.decodeError, "");
    const QImage& img = jpeg.image;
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
    // Grey sources must give a palette with either setting; colour is tried only with few colours,
    // since otherwise it decodes to RGB32.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grey " << c.grey << " few " << c.fewColours);
        const QImage img = decode(testsupport::encodeJpeg(src, c.grey), c.fewColours).image;
        ASSERT_EQ(img.format(), QImage::Format_Indexed8);
        ASSERT_EQ(img.size(), src.size());
        EXPECT_GE(img.colorCount(), 2);
        EXPECT_LE(img.colorCount(), 236);
        if (c.grey) {
            for (QRgb entry : img.colorTable()) {
                EXPECT_TRUE(qRed(entry) == qGreen(entry) && qGreen(entry) == qBlue(entry));
            }
        }
        // The distances are summed and averaged because single pixels of a palette picture may lie
        // far from their source. The division drops the fraction, so an average just below 13
        // still passes.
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
    const Bytes good = testsupport::encodeJpeg(picturetest::pattern(16, 16), false);
    Bytes notJpeg{'B', 'M', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(loadError(notJpeg), testsupport::jpegErrorText(JERR_NO_SOI));
    // Two bytes are the start marker alone: enough to be taken for a JPEG, but with no image
    // behind it.
    Bytes onlyStart(good.begin(), good.begin() + 2);
    EXPECT_EQ(loadError(onlyStart), testsupport::jpegErrorText(JERR_NO_IMAGE));
}

// A lying header is refused before anything is allocated for its pixels.
TEST(Jpeg, OverLimitHeadersAreRefused)
{
    const Bytes small = testsupport::encodeJpeg(picturetest::pattern(16, 16), false);
    // The cases below depend on this length. 6000 x 6000 pixels at 32768 per byte would need 1099
    // bytes, so the file must be shorter than that. 65535 x 16 needs only 32 bytes, which leaves
    // the side length as the reason for refusal.
    ASSERT_LT(small.size(), 1000u);
    const std::string tooBig = testsupport::jpegErrorText(JERR_IMAGE_TOO_BIG);
    EXPECT_EQ(loadError(withSize(small, 30000, 20000)), tooBig);  // 600 MP: over 2^29 pixels
    EXPECT_EQ(loadError(withSize(small, 65535, 16)), tooBig);     // wider than any side may be
    EXPECT_EQ(loadError(withSize(small, 6000, 6000)), tooBig);    // 36 MP in under 1 KB
    // Within 32768 pixels per byte: accepted, and libjpeg fills in what is missing.
    const pictures::Decoded jpeg = decode(withSize(small, 160, 160));
    EXPECT_EQ(jpeg.image.size(), QSize(160, 160));
}

TEST(Jpeg, FiveHundredMegapixelHeaderIsAccepted)
{
    // A uniform picture compresses to about 1.5 bits per block; 23170 x 23170
    // is just below 2^29 pixels, which needs 16 KiB of file.
    const QImage src(1000, 1000, QImage::Format_RGB32);
    Bytes big = testsupport::encodeJpeg(src, true, false, 75);
    // 2^29 / 32768 + 1 is 16385 bytes, while 23170 x 23170 = 536,848,900 pixels need 16384. The
    // added zeros only lengthen the file; the frame header near its start is untouched. One pixel
    // more on each side would pass 2^29.
    big.resize((std::size_t{1} << 29) / 32768 + 1, 0);
    // The empty size keeps the test cheap: even at one byte per pixel, a kept picture would take
    // about half a gigabyte.
    const pictures::Decoded jpeg = decode(withSize(big, 23170, 23170), false, [](QSize) { return QSize(); });
    EXPECT_EQ(jpeg.width, 23170);
    EXPECT_EQ(jpeg.height, 23170);
}

TEST(Jpeg, TruncatedFileDecodesWhatIsThere)
{
    const QImage src = picturetest::pattern(256, 256);
    Bytes bytes = testsupport::encodeJpeg(src, false);
    // 0xDA opens the scan. Cutting half of what follows it leaves all tables and the frame header
    // whole, so only pixel data is lost.
    const std::size_t header = findMarker(bytes, 0xDA);
    bytes.resize(header + (bytes.size() - header) / 2);
    const pictures::Decoded jpeg = decode(bytes);
    EXPECT_EQ(jpeg.decodeError, "");
    const QImage& img = jpeg.image;
    ASSERT_EQ(img.size(), src.size());
    // Baseline data runs from top to bottom, so a pixel in row 3 lies well within the half that
    // was kept.
    EXPECT_LE(colourDistance(img.pixel(20, 3), src.pixel(20, 3)), 12);
}

TEST(Jpeg, CorruptDataAfterValidHeaderFailsAtDecode)
{
    // The last argument makes the file progressive, which gives it the second scan that the next
    // step damages.
    Bytes bytes = testsupport::encodeJpeg(picturetest::pattern(32, 32), false, true);
    // The second scan's header now claims 5 components.
    bytes[findMarker(bytes, 0xDA, 1) + 4] = 5;
    const pictures::Decoded jpeg = decode(bytes);
    EXPECT_EQ(jpeg.width, 32);
    // A scan header's length must be 6 plus 2 per component. Five components would need 16, but
    // the length field still holds the old value. The decode error is the library's text with a
    // full stop added, unlike the header errors above.
    EXPECT_EQ(jpeg.decodeError, testsupport::jpegErrorText(JERR_BAD_LENGTH) + ".");
    EXPECT_TRUE(jpeg.image.isNull());
}

TEST(Jpeg, FilesAndEmptyFiles)
{
    testsupport::TempDir dir;
    auto load = [](const std::string& path) {
        return pictures::load(picturetest::naturalJob(path, pictures::Kind::Jpeg));
    };
    const std::string empty = dir.path() + "leer.jpg";
    // A file of zero bytes is no error: it loads as a null picture of size 0 x 0.
    std::ofstream(empty).close();
    const pictures::Picture none = load(empty);
    EXPECT_EQ(none.loadError, "");
    EXPECT_EQ(QSize(none.width, none.height), QSize(0, 0));
    EXPECT_TRUE(none.image.isNull());

    const std::string text = dir.path() + "text.jpg";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is loaded.
    std::ofstream(text) << "kein Bild";
    EXPECT_EQ(load(text).loadError, testsupport::jpegErrorText(JERR_NO_SOI));

    const std::string missing = dir.path() + "fehlt.jpg";
    EXPECT_EQ(load(missing).loadError, "Datei " + missing + " kann nicht geöffnet werden");
}

// CMYK in flat patches of known inks: cyan, red (magenta and yellow), 50 %
// black, and a mix. Adobe's programs store 255 minus the ink and say so with
// their marker; YCCK is stored that way too.
TEST(Jpeg, CmykAndYcckShowTheirTrueColours)
{
    struct Patch {
        std::array<unsigned char, 4> ink;
        QRgb rgb;  // (255 - C) * (255 - K) / 255 and so on, rounded
    };
    // The last patch traced: red is 204 * 204 / 255 = 163.2, green 153 * 204 / 255 = 122.4, blue
    // 255 * 204 / 255 = 204.
    const Patch patches[] = {
        {{255, 0, 0, 0}, qRgb(0, 255, 255)},
        {{0, 255, 255, 0}, qRgb(255, 0, 0)},
        {{0, 0, 0, 128}, qRgb(127, 127, 127)},
        {{51, 102, 0, 51}, qRgb(163, 122, 204)},
    };
    const int side = 16;
    struct Case {
        const char* what;
        J_COLOR_SPACE space;
        bool adobe;
    };
    const Case cases[] = {{"CMYK, Adobe", JCS_CMYK, true}, {"CMYK, plain", JCS_CMYK, false}, {"YCCK", JCS_YCCK, true}};
    for (const Case& c : cases) {
        // Each row holds the four patches side by side, 16 pixels each, giving a picture of 64 x
        // 16.
        std::vector<std::array<unsigned char, 4>> pixels;
        for (int y = 0; y < side; ++y)
            for (const Patch& p : patches)
                for (int x = 0; x < side; ++x) {
                    std::array<unsigned char, 4> v = p.ink;
                    if (c.adobe)
                        for (unsigned char& k : v) k = static_cast<unsigned char>(255 - k);
                    pixels.push_back(v);
                }
        const Bytes bytes = testsupport::encodeCmyk(pixels, side * 4, side, c.space, c.adobe);
        for (bool fewColours : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (fewColours ? ", 8-bit display" : ""));
            const pictures::Decoded jpeg = decode(bytes, fewColours);
            ASSERT_EQ(jpeg.decodeError, "");
            ASSERT_EQ(jpeg.image.size(), QSize(side * 4, side));
            EXPECT_EQ(jpeg.image.format(), fewColours ? QImage::Format_Indexed8 : QImage::Format_RGB32);
            if (fewColours) {
                EXPECT_LE(jpeg.image.colorCount(), 236);
            }
            for (int i = 0; i < 4; ++i) {
                // A palette picture is dithered: its average is the colour.
                long sum[3] = {0, 0, 0};
                int worst = 0;
                // Two pixels are left out along each edge of a patch, where compression may mix in
                // the neighbouring colour. That leaves 12 x 12 = 144 pixels, the n used for the
                // mean.
                for (int y = 2; y < side - 2; ++y)
                    for (int x = i * side + 2; x < (i + 1) * side - 2; ++x) {
                        const QRgb px = jpeg.image.pixel(x, y);
                        sum[0] += qRed(px);
                        sum[1] += qGreen(px);
                        sum[2] += qBlue(px);
                        worst = std::max(worst, colourDistance(px, patches[i].rgb));
                    }
                const long n = (side - 4) * (side - 4);
                const QRgb mean = qRgb(static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n),
                                       static_cast<int>(sum[2] / n));
                if (fewColours) {
                    EXPECT_LE(colourDistance(mean, patches[i].rgb), 12) << "patch " << i;
                } else {
                    EXPECT_LE(worst, 3) << "patch " << i;
                }
            }
        }
    }
}

// Each EXIF orientation, in either byte order, on the corner cells: the
// upright size and where the corners went tell all eight apart.
TEST(Jpeg, ExifOrientationTurnsThePictureUpright)
{
    const Bytes plain = testsupport::encodeJpeg(testsupport::cornerCells(), false, false, 100, true);
    for (bool bigEndian : {false, true})
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << (bigEndian ? " MM" : " II"));
            const testsupport::Upright want = testsupport::uprightCells(orientation);
            const pictures::Decoded jpeg =
                decode(testsupport::withApp1(plain, testsupport::exifBlock(orientation, bigEndian)));
            EXPECT_EQ(QSize(jpeg.width, jpeg.height), want.size);
            ASSERT_EQ(jpeg.image.size(), want.size);
            const int w = want.size.width(), h = want.size.height();
            // The points lie four pixels in from each corner, clear of the edges, and in the same
            // order as the expected corners: top left, top right, bottom left, bottom right.
            const QPoint at[4] = {{4, 4}, {w - 5, 4}, {4, h - 5}, {w - 5, h - 5}};
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_LE(colourDistance(jpeg.image.pixel(at[i]), want.corners[i]), 8) << "corner " << i;
        }
}

// Overwrites bytes without changing the length; the offset plus the new bytes must stay inside the
// block.
Bytes damaged(Bytes block, std::size_t at, std::initializer_list<unsigned char> bytes)
{
    std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    return block;
}

Bytes cut(Bytes block, std::size_t n)
{
    block.resize(n);
    return block;
}

// Offsets into exifBlock(6): TIFF header at 6, IFD0 at 14 with 2 entries;
// the orientation entry at 28 (type at 30, count at 32, value at 36).
TEST(Exif, DamagedBlocksMeanAsStored)
{
    const Bytes good = testsupport::exifBlock(6);
    // The undamaged block has to give 6 first; otherwise the 1 expected below could come from a
    // block that was never readable.
    ASSERT_EQ(pictures::exifOrientation(good.data(), good.size()), 6);
    struct Case {
        const char* what;
        Bytes block;
    };
    // The block stores low bytes first, so 0xF0, 0xFF puts the IFD at 65520 and 0xFF, 0x0F claims
    // 4095 entries. The orientation entry covers bytes 28 to 39, so a cut at 35 ends before its
    // value; a cut at 9 ends inside the eight-byte TIFF header.
    const Case cases[] = {
        {"no Exif name", damaged(good, 0, {'E', 'x', 'i', 'x'})},
        {"unknown byte order", damaged(good, 6, {'I', 'M'})},
        {"not 42", damaged(good, 8, {43})},
        {"IFD beyond the end", damaged(good, 10, {0xF0, 0xFF})},
        {"more entries than fit", damaged(good, 14, {0xFF, 0x0F})},
        {"orientation as LONG", damaged(good, 30, {4})},
        {"two values", damaged(good, 32, {2})},
        {"value 0", damaged(good, 36, {0})},
        {"value 9", damaged(good, 36, {9})},
        {"cut inside the entries", cut(good, 35)},
        {"cut inside the header", cut(good, 9)},
        {"name only", cut(good, 6)},
    };
    for (const Case& c : cases) EXPECT_EQ(pictures::exifOrientation(c.block.data(), c.block.size()), 1) << c.what;

    // In a file: the picture is still shown, as stored.
    const Bytes plain = testsupport::encodeJpeg(picturetest::pattern(48, 16), false);
    // Had orientation 6 still been applied, the quarter turn would have made the picture 16 x 48.
    const pictures::Decoded jpeg = decode(testsupport::withApp1(plain, damaged(good, 14, {0xFF, 0x0F})));
    EXPECT_EQ(jpeg.decodeError, "");
    EXPECT_EQ(jpeg.image.size(), QSize(48, 16));
}

}  // namespace
