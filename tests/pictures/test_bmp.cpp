#include "pictures/bmp.h"
#include "bmpwriter.h"
#include "pictures/loader.h"
#include "platform/base/errors.h"
#include "bmptestdata.h"
#include "picturetestdata.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using bmptest::BmpFile;
using bmptest::bmpFile;

// The whole picture at its own size.
pictures::Decoded decode(const Bytes& bytes)
{
    return pictures::readBmp(testsupport::MemorySource(bytes), picturetest::natural);
}

const QRgb R = qRgb(255, 0, 0), G = qRgb(0, 255, 0), B = qRgb(0, 0, 255), K = qRgb(0, 0, 0),
           W = qRgb(255, 255, 255), Y = qRgb(255, 255, 0), C = qRgb(0, 255, 255),
           M = qRgb(255, 0, 255);

std::vector<QRgb> sixteen(std::vector<QRgb> first)
{
    first.resize(16, qRgb(1, 2, 3));
    return first;
}

struct GoodCase {
    const char* name;
    BmpFile file;
    std::vector<std::vector<QRgb>> rows;  // expected picture, top row first
};

const GoodCase goodCases[] = {
    {"bits1_bottom_up",
     {.width = 3, .height = 2, .bits = 1, .palette = {R, B},
      .pixels = {0xA0, 0, 0, 0, /* top: */ 0x60, 0, 0, 0}},
     {{R, B, B}, {B, R, B}}},
    {"bits4_core_header",
     {.headerSize = 12, .width = 3, .height = 2, .bits = 4, .palette = sixteen({K, R, G, B}),
      .pixels = {0x30, 0x10, 0, 0, /* top: */ 0x12, 0x30, 0, 0}},
     {{R, G, B}, {B, K, R}}},
    {"bits8_top_down_colors_used",
     {.width = 3, .height = -2, .bits = 8, .palette = {Y, C, M}, .colorsUsed = 3,
      .pixels = {0, 1, 2, 0, 2, 2, 0, 0}},
     {{Y, C, M}, {M, M, Y}}},
    {"bits24_header52",
     {.headerSize = 52, .width = 2, .height = 2, .bits = 24,
      .pixels = {0, 0, 255, 0, 255, 0, 0, 0, /* top: */ 255, 0, 0, 255, 255, 255, 0, 0}},
     {{B, W}, {R, G}}},
    // Narrow channels widen to round(v * 255 / max): 5-bit 16 is 131.6, so 132.
    {"bits16_default_555_header56",
     {.headerSize = 56, .width = 2, .height = 2, .bits = 16,
      .pixels = {0x00, 0x7C, 0xE0, 0x03, /* top: */ 0x1F, 0x00, 0x10, 0x42}},
     {{B, qRgb(132, 132, 132)}, {R, G}}},
    // 6-bit green 32 is 129.5 and 1 is 4.05; 5-bit 1 is 8.2 and 30 is 246.8.
    {"bits16_bitfields_565",
     {.width = 3, .height = 2, .bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
      .pixels = {0x00, 0xF8, 0xE0, 0x07, 0x3E, 0x08, 0, 0, /* top: */ 0x1F, 0x00, 0xFF, 0xFF, 0x01, 0xF4, 0, 0}},
     {{B, W, qRgb(247, 130, 8)}, {R, G, qRgb(8, 4, 247)}}},
    // Wide channels narrow with rounding too: 10-bit 7 is 1.74, 513 is 127.9.
    {"bits32_bitfields_10bit",
     {.headerSize = 124, .width = 1, .height = 1, .bits = 32, .compression = 3,
      .masks = {0x3FF00000, 0x000FFC00, 0x000003FF}, .pixels = {0xFF, 0x07, 0x78, 0x00}},
     {{qRgb(2, 128, 255)}}},
    {"bits32_header108",
     {.headerSize = 108, .width = 2, .height = 1, .bits = 32,
      .pixels = {255, 0, 0, 0, 0, 128, 255, 0x55}},
     {{B, qRgb(255, 128, 0)}}},
    {"bits32_bitfields_rgbx_header124",
     {.headerSize = 124, .width = 2, .height = 1, .bits = 32, .compression = 3,
      .masks = {0x000000FF, 0x0000FF00, 0x00FF0000}, .pixels = {255, 0, 0, 0, 0, 128, 255, 0}},
     {{R, qRgb(0, 128, 255)}}},
    // Bottom row: two runs; middle: an absolute run, then end of line; then a
    // delta one pixel to the right, one pixel and the end of the bitmap.
    {"rle8",
     {.width = 4, .height = 3, .bits = 8, .compression = 1, .palette = {K, R, G, B},
      .colorsUsed = 4,
      .pixels = {2, 1, 2, 2, 0, 0, 0, 3, 3, 2, 1, 0, 0, 0, 0, 2, 1, 0, 1, 3, 0, 1}},
     {{K, B, K, K}, {B, G, R, K}, {R, R, G, G}}},
    // Bottom row: a run of alternating nibbles; top row: an odd absolute run
    // and a run of two.
    {"rle4",
     {.width = 5, .height = 2, .bits = 4, .compression = 2,
      .palette = {K, R, G, B, Y, C, M, W}, .colorsUsed = 8,
      .pixels = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0x67, 0, 1}},
     {{B, Y, C, M, W}, {R, G, R, G, R}}},
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class BmpGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(BmpGood, DecodesEveryPixel)
{
    const GoodCase& c = GetParam();
    const pictures::Decoded bmp = decode(bmpFile(c.file));
    ASSERT_EQ(bmp.height, static_cast<int>(c.rows.size()));
    ASSERT_EQ(bmp.width, static_cast<int>(c.rows[0].size()));
    ASSERT_EQ(bmp.image.size(), QSize(bmp.width, bmp.height));
    for (int y = 0; y < bmp.height; ++y)
        for (int x = 0; x < bmp.width; ++x)
            EXPECT_EQ(bmp.image.pixel(x, y), c.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Bmp, BmpGood, ::testing::ValuesIn(goodCases),
                         [](const auto& info) { return std::string(info.param.name); });

const char* const kInvalid = "Bitmap ist ungültig";
const char* const kRead = "Stream-Read-Fehler";

BmpFile valid24() { return {.width = 2, .height = 1, .bits = 24, .pixels = {1, 2, 3, 4, 5, 6, 0, 0}}; }

Bytes cut(Bytes b, std::size_t n)
{
    b.resize(n);
    return b;
}

Bytes withSignature(const char* s)
{
    BmpFile f = valid24();
    f.signature = s;
    return bmpFile(f);
}

template <class Change>
Bytes changed(BmpFile f, Change change)
{
    change(f);
    return bmpFile(f);
}

struct BadCase {
    const char* name;
    Bytes bytes;
    const char* text;
};

const BadCase badCases[] = {
    {"jpeg_signature", withSignature("\xFF\xD8"), kInvalid},
    {"two_planes", changed(valid24(), [](BmpFile& f) { f.planes = 2; }), kInvalid},
    {"bit_count_7", changed(valid24(), [](BmpFile& f) { f.bits = 7; }), kInvalid},
    {"jpeg_compression", changed(valid24(), [](BmpFile& f) { f.compression = 4; }), kInvalid},
    {"rle8_at_24_bits", changed(valid24(), [](BmpFile& f) { f.compression = 1; }), kInvalid},
    {"bitfields_at_24_bits", changed(valid24(), [](BmpFile& f) { f.compression = 3; f.masks = {1, 2, 4}; }), kInvalid},
    {"header_size_64", changed(valid24(), [](BmpFile& f) { f.headerSize = 64; }), kInvalid},
    {"zero_width", changed(valid24(), [](BmpFile& f) { f.width = 0; }), kInvalid},
    {"wider_than_limit", changed(valid24(), [](BmpFile& f) { f.width = 70000; }), kInvalid},
    // 40000 x 40000 would be 1.6 gigapixels from a file of a few bytes: over
    // the 2^29 pixels anything may have.
    {"rle_over_pixel_limit",
     bmpFile({.width = 40000, .height = 40000, .bits = 8, .compression = 1, .palette = {K},
              .colorsUsed = 1, .pixels = {0, 1}}),
     kInvalid},
    {"rle_top_down",
     bmpFile({.width = 1, .height = -1, .bits = 8, .compression = 1, .palette = {K},
              .colorsUsed = 1, .pixels = {1, 0, 0, 1}}),
     kInvalid},
    {"shorter_than_file_header", cut(bmpFile(valid24()), 10), kRead},
    {"ends_inside_info_header", cut(bmpFile(valid24()), 14 + 20), kRead},
    {"ends_inside_colour_table",
     cut(bmpFile({.width = 1, .height = 1, .bits = 8, .palette = {K, R, G}, .colorsUsed = 3,
                  .pixels = {0, 0, 0, 0}}),
         14 + 40 + 6),
     kRead},
    {"pixel_rows_cut_short", cut(bmpFile(valid24()), 14 + 40 + 5), kRead},
    // 60000 x 2000 at 24 bits claims 360 MB of rows that the file does not have.
    {"huge_rows_in_small_file", changed(valid24(), [](BmpFile& f) { f.width = 60000; f.height = 2000; }), kRead},
    {"rle_without_end",
     bmpFile({.width = 2, .height = 2, .bits = 8, .compression = 1, .palette = {K},
              .colorsUsed = 1, .pixels = {2, 0, 0, 0}}),
     kRead},
    {"rle_absolute_run_cut_short",
     bmpFile({.width = 8, .height = 1, .bits = 8, .compression = 1, .palette = {K},
              .colorsUsed = 1, .pixels = {0, 6, 0, 0}}),
     kRead},
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BmpBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(BmpBad, ThrowsItsText)
{
    const BadCase& c = GetParam();
    try {
        decode(c.bytes);
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_STREQ(e.what(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Bmp, BmpBad, ::testing::ValuesIn(badCases),
                         [](const auto& info) { return std::string(info.param.name); });

pictures::Picture loadBmp(const std::string& path)
{
    return pictures::load(picturetest::naturalJob(path, pictures::Kind::Bmp));
}

TEST(BmpFile, EmptyFileIsZeroByZero)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "leer.bmp";
    testsupport::writeFile(path, {});
    const pictures::Picture bmp = loadBmp(path);
    EXPECT_EQ(bmp.loadError, "");
    EXPECT_EQ(bmp.width, 0);
    EXPECT_EQ(bmp.height, 0);
    EXPECT_TRUE(bmp.image.isNull());
}

TEST(BmpFile, UnopenablePathsGiveTheOpenError)
{
    testsupport::TempDir dir;
    const std::string fifo = dir.path() + "pipe.bmp";
    testsupport::makeFifo(fifo);
    for (const std::string& path : {dir.path() + "fehlt.bmp", dir.path(), fifo})
        EXPECT_EQ(loadBmp(path).loadError, "Datei " + path + " kann nicht geöffnet werden");
}

TEST(BmpFile, WriterOutputReadsBack)
{
    testsupport::TempDir dir;
    QImage colour(5, 3, QImage::Format_RGB32);  // 5 * 3 bytes per row: needs padding
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) colour.setPixel(x, y, qRgb(x * 50, y * 100, 7));
    QImage indexed(3, 2, QImage::Format_Indexed8);
    indexed.setColorTable({R, G, B, W});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) indexed.setPixel(x, y, static_cast<uint>((x + y) % 4));

    for (const QImage& img : {colour, indexed}) {
        const std::string path = dir.path() + "bild.bmp";
        testsupport::writeBmp(path, img);
        const pictures::Picture bmp = loadBmp(path);
        ASSERT_EQ(bmp.loadError, "");
        EXPECT_EQ(bmp.image.format(),
                  img.format() == QImage::Format_Indexed8 ? QImage::Format_Indexed8 : QImage::Format_RGB32);
        ASSERT_EQ(bmp.image.size(), img.size());
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) EXPECT_EQ(bmp.image.pixel(x, y), img.pixel(x, y));
    }
}

// Counts what is read, so a test can tell the file was not read whole.
class CountingSource : public pictures::ByteSource {
public:
    explicit CountingSource(const Bytes& bytes) : inner_(bytes) {}
    std::uint64_t size() const override { return inner_.size(); }
    std::size_t read(std::uint64_t at, void* into, std::size_t n) const override
    {
        const std::size_t got = inner_.read(at, into, n);
        bytesRead += got;
        return got;
    }
    mutable std::uint64_t bytesRead = 0;

private:
    testsupport::MemorySource inner_;
};

// A 600 x 400 picture shown at 100 x 67 reads the header and 67 of its
// 400 rows, and converts no more pixels than it keeps.
TEST(BmpFile, ShrunkPictureReadsOnlyTheRowsItShows)
{
    QImage img(600, 400, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    const Bytes bytes = testsupport::encodeBmp(img);
    CountingSource source(bytes);
    const QSize kept(100, 67);
    const pictures::Decoded shown = pictures::readBmp(source, [&](QSize) { return kept; });
    EXPECT_EQ(shown.width, 600);
    EXPECT_EQ(shown.height, 400);
    EXPECT_EQ(picturetest::onScreen(shown.image, kept), picturetest::onScreen(img, kept));
    EXPECT_LE(source.bytesRead, 2000 + 67u * 600 * 3);
}

// 76 bytes whose header claims 16132 x 4099 pixels (64 MiB at full size):
// one row with two runs, then the end. Shown in 1016 x 258 on a 1024 x 718
// area, it is kept at that size, so it costs a few hundred KiB.
TEST(BmpFile, TinyRleFileWithHugeHeaderIsKeptAtItsDisplaySize)
{
    const Bytes file = testsupport::hugeRleBmp();
    ASSERT_EQ(file.size(), 76u);
    // Index 0 (yellow) where no code reaches. The runs (indexes 255 and
    // 160, beyond the 4 colours: black) fill the first 46 pixels of the
    // bottom row; of 16132 columns kept in 1016, columns 0 to 2 show them.
    struct Case {
        QSize kept;
        int blackRow;  // -1: none
    };
    const Case cases[] = {
        {{1016, 258}, -1},  // Qt's stretch shows source row 4091 last
        {{1016, 4099}, 4098},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept.height());
        const pictures::Decoded shown =
            pictures::readBmp(testsupport::MemorySource(file), [&](QSize) { return c.kept; });
        EXPECT_EQ(QSize(shown.width, shown.height), QSize(16132, 4099));
        ASSERT_EQ(shown.image.size(), c.kept);
        int wrong = 0;
        for (int y = 0; y < c.kept.height(); ++y)
            for (int x = 0; x < c.kept.width(); ++x)
                wrong += shown.image.pixel(x, y) != (y == c.blackRow && x <= 2 ? K : Y);
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
