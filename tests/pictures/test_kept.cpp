// A picture kept at its display size looks on the screen pixel for pixel as
// the whole picture looked when the screen stretched it.
#include "bmptestdata.h"
#include "pictures/bmp.h"
#include "bmpwriter.h"
#include "pictures/jpeg.h"
#include "picturetestdata.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using picturetest::onScreen;

// Every pixel differs from its neighbours, so a row or column picked one
// off shows.
QImage busy(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * x + 3 * y) % 256, ((x ^ y) * 5) % 256));
    return img;
}

// The same with a palette: 256 colours, or 16 for 4 bits.
QImage busyIndexed(int w, int h, int colours)
{
    QImage img(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < colours; ++i) table.append(qRgb(i * 255 / (colours - 1), (i * 97) % 256, 255 - i * 255 / (colours - 1)));
    img.setColorTable(table);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, static_cast<uint>((x * 7 + y * 3 + (x / 5) * (y / 3)) % colours));
    return img;
}

// Pixels 4 bits each, two to a byte, rows padded to 4 bytes, bottom up.
Bytes packed4(const QImage& indexed)
{
    Bytes out;
    for (int y = indexed.height() - 1; y >= 0; --y) {
        const std::size_t start = out.size();
        for (int x = 0; x < indexed.width(); x += 2) {
            const int hi = indexed.pixelIndex(x, y);
            const int lo = x + 1 < indexed.width() ? indexed.pixelIndex(x + 1, y) : 0;
            out.push_back(static_cast<unsigned char>(hi << 4 | lo));
        }
        while ((out.size() - start) % 4) out.push_back(0);
    }
    return out;
}

// 5-6-5 bit fields, rows padded to 4 bytes, bottom up.
Bytes packed565(const QImage& img)
{
    Bytes out;
    for (int y = img.height() - 1; y >= 0; --y) {
        const std::size_t start = out.size();
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            const unsigned v = static_cast<unsigned>((qRed(c) >> 3) << 11 | (qGreen(c) >> 2) << 5 | qBlue(c) >> 3);
            out.insert(out.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
        }
        while ((out.size() - start) % 4) out.push_back(0);
    }
    return out;
}

std::vector<QRgb> tableOf(const QImage& img)
{
    const QList<QRgb> t = img.colorTable();
    return {t.begin(), t.end()};
}

constexpr int W = 301, H = 203;

struct Picture {
    const char* name;
    bool jpeg;
    Bytes bytes;
    int orientation = 1;  // of the EXIF block in the file
};

std::vector<Picture> pictureTable()
{
    using testsupport::encodeJpeg;
    const QImage colour = busy(W, H);
    const QImage palette = busyIndexed(W, H, 256);
    const QImage sixteen = busyIndexed(W, H, 16);
    return {
        {"jpeg_colour_420", true, encodeJpeg(colour, false, false, 90)},
        {"jpeg_colour_444", true, encodeJpeg(colour, false, false, 90, true)},
        {"jpeg_grey", true, encodeJpeg(colour, true, false, 90)},
        {"jpeg_progressive", true, encodeJpeg(colour, false, true, 90)},
        {"jpeg_turned_6", true, testsupport::withApp1(encodeJpeg(colour, false, false, 90), testsupport::exifBlock(6)), 6},
        {"jpeg_mirrored_7", true, testsupport::withApp1(encodeJpeg(colour, false, false, 90), testsupport::exifBlock(7)), 7},
        {"bmp_24", false, testsupport::encodeBmp(colour)},
        {"bmp_8", false, testsupport::encodeBmp(palette)},
        {"bmp_rle8", false,
         bmptest::bmpFile({.width = W, .height = H, .bits = 8, .compression = 1, .palette = tableOf(palette),
                           .pixels = bmptest::rle8Pixels(palette)})},
        {"bmp_4", false,
         bmptest::bmpFile({.width = W, .height = H, .bits = 4, .palette = tableOf(sixteen), .pixels = packed4(sixteen)})},
        {"bmp_16_565", false,
         bmptest::bmpFile({.width = W, .height = H, .bits = 16, .compression = 3,
                           .masks = {0xF800, 0x07E0, 0x001F}, .pixels = packed565(colour)})},
    };
}

// How the stored picture was turned upright on the screen.
QImage turned(const QImage& stored, int orientation)
{
    switch (orientation) {
    case 6: return stored.transformed(QTransform().rotate(90));
    case 7: return stored.transformed(QTransform().rotate(270)).mirrored(true, false);
    default: return stored;
    }
}

// Display sizes of the upright 301 x 203 picture (turned: 203 x 301) and the
// size it is kept at: shrunk by odd ratios, just below 1, by half and to a
// few pixels; natural; doubled (kept at natural size).
struct Size {
    const char* name;
    QSize display;
    bool natural;  // kept at its own size
};

const Size sizes[] = {
    {"shrunk", {157, 106}, false}, {"just_below_1", {300, 202}, false}, {"half", {150, 101}, false},
    {"tiny", {13, 9}, false},      {"natural", {W, H}, true},           {"doubled", {2 * W, 2 * H}, true},
};

TEST(KeptPicture, LooksAsTheWholePictureStretched)
{
    for (const Picture& pic : pictureTable())
        for (bool fewColours : {false, true}) {
            if (!pic.jpeg && fewColours) continue;  // BMP pictures look the same on every display
            // The reference: the whole picture decoded at its own size, turned upright.
            const QImage whole =
                pic.jpeg ? picturetest::fullDecode(pic.bytes, fewColours)
                         : pictures::readBmp(testsupport::MemorySource(pic.bytes), picturetest::natural).image;
            ASSERT_FALSE(whole.isNull()) << pic.name;
            const QImage upright = turned(whole, pic.orientation);
            for (const Size& s : sizes) {
                const bool swap = upright.width() < upright.height();
                const QSize display = swap ? s.display.transposed() : s.display;
                const QSize kept = s.natural ? upright.size() : display;
                SCOPED_TRACE(testing::Message() << pic.name << (fewColours ? " 8-bit" : " 24-bit") << ", " << s.name);
                const pictures::Sizing sizing = [&](QSize size) {
                    EXPECT_EQ(size, upright.size());
                    return kept;
                };
                const pictures::Decoded got =
                    pic.jpeg ? pictures::readJpeg(testsupport::MemorySource(pic.bytes), sizing, fewColours)
                             : pictures::readBmp(testsupport::MemorySource(pic.bytes), sizing);
                ASSERT_EQ(got.decodeError, "");
                ASSERT_EQ(got.image.size(), kept);
                EXPECT_EQ(got.image.format(), whole.format());
                EXPECT_TRUE(onScreen(got.image, display) == onScreen(upright, display));
            }
        }
}

}  // namespace
