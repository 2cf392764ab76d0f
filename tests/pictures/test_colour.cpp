// Embedded colour profiles: JPEG and BMP pictures converted to the screen's
// profile, checked against Little CMS's own transform of the decoded pixels.
#include "bmptestdata.h"
#include "pictures/bmp.h"
#include "pictures/colour.h"
#include "pictures/jpeg.h"
#include "pictures/loader.h"
#include "picturetestdata.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using pictures::colour::ScreenProfile;
using picturetest::colourDistance;

// Where scripts/setup.sh installs them (icc-profiles-free, colord-data,
// libgs-common).
const std::string iccDir = "/usr/share/color/icc/";

// Reads an installed profile whole. A missing one is recorded as a failure but the test goes on
// with empty bytes, which reference() takes for sRGB.
Bytes profile(const std::string& name)
{
    std::ifstream in(iccDir + name, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.empty()) ADD_FAILURE() << "missing profile " << iccDir + name << " (scripts/setup.sh installs it)";
    return b;
}

using picturetest::Chunk;
using picturetest::chunksOf;
using picturetest::withChunks;
using picturetest::withProfile;

// Little CMS's own transform of n pixels to the screen. Its 8-bit
// matrix-shaper path (the one for nearly all photo profiles) differs from the
// unoptimised pipeline by up to 3 levels near black, so the reference is the
// transform Little CMS gives for 8-bit pixels.
void reference(const Bytes& from, cmsUInt32Number inType, const Bytes& to, const void* in, QRgb* out,
               std::size_t n)
{
    // Empty bytes stand for sRGB on either side, so callers can pass {} for an untagged picture or
    // the default screen.
    cmsHPROFILE src = from.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromMem(from.data(), static_cast<cmsUInt32Number>(from.size()));
    cmsHPROFILE dst = to.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromMem(to.data(), static_cast<cmsUInt32Number>(to.size()));
    // The ASSERT macros return from the function they are in, which must be void; that is why the
    // pixels come back through out. The caller goes on after such a failure.
    ASSERT_TRUE(src && dst);
    // TYPE_BGRA_8 is the byte order of a QRgb in memory on a little-endian machine. With flags 0
    // Little CMS does not carry alpha over, so the callers set the top byte themselves.
    cmsHTRANSFORM t = cmsCreateTransform(src, inType, dst, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    ASSERT_TRUE(t);
    cmsDoTransform(t, in, out, static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(t);
    cmsCloseProfile(src);
    cmsCloseProfile(dst);
}

// An RGB32 picture converted pixel by pixel from one profile to another.
QImage converted(const QImage& decoded, const Bytes& from, const Bytes& to)
{
    // Turns palette pictures into plain colours too, so an Indexed8 picture can be compared with
    // its conversion.
    QImage out = decoded.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        // A copy of the row serves as input, because the result is written over the line it came
        // from.
        std::vector<QRgb> row(line, line + out.width());
        reference(from, TYPE_BGRA_8, to, row.data(), line, row.size());
        for (int x = 0; x < out.width(); ++x) line[x] |= 0xFF000000u;
    }
    return out;
}

// The largest difference of any channel, and where.
int worstDistance(const QImage& a, const QImage& b, QPoint* at = nullptr)
{
    // A size mismatch is recorded as a failure, and the loops then stay within the area both
    // pictures have. If no pixel differs, the result is 0 and the point at is left as it was.
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const int d = colourDistance(a.pixel(x, y), b.pixel(x, y));
            // Strictly greater, so the point reported is the first with the largest difference,
            // counted row by row from the top.
            if (d > worst) {
                worst = d;
                if (at) *at = {x, y};
            }
        }
    return worst;
}

// Saturated and dark colours as well as the smooth pattern, so a missed
// gamut or tone curve shows.
QImage colourful(int w, int h)
{
    // The smooth pattern stays outside the top left quarter. Inside it the masks make the channels
    // jump: red is 222 at x = 6, and at x = 7 it is 259 & 255 = 3.
    QImage img = picturetest::pattern(w, h);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) img.setPixel(x, y, qRgb((x * 37) & 255, 255 - (y * 11 & 255), (x * y) & 255));
    return img;
}

// With a null screen the picture comes back as decoded, without conversion, which gives the tests
// their baseline. The sizing function answers the picture's own size with the size to keep; by
// default that is the same.
pictures::Decoded decodeJpeg(const Bytes& b, const ScreenProfile* screen, bool fewColours = false,
                             const pictures::Sizing& sizing = picturetest::natural)
{
    return pictures::readJpeg(testsupport::MemorySource(b), sizing, fewColours, nullptr, screen);
}

// Holds no profile bytes, and the tests expect it to act as an sRGB screen, just as empty bytes do
// in reference().
const ScreenProfile srgbScreen{};

TEST(Colour, EmbeddedRgbAndGreyProfilesAreConvertedToTheScreen)
{
    struct Case {
        const char* what;
        const char* icc;
        bool grey;
        // 65519 is the most one segment can carry: the 16-bit length counts itself (2), the tag
        // (12), the two numbering bytes (2) and the data, 65535 together. Smaller values force the
        // reader to join several segments.
        std::size_t chunkBytes;
    };
    const Case cases[] = {
        {"Adobe RGB compatible", "compatibleWithAdobeRGB1998.icc", false, 65519},
        {"Adobe RGB in 5 chunks", "colord/AdobeRGB1998.icc", false, 4000},
        {"wide gamut", "colord/WideGamutRGB.icc", false, 65519},
        {"ProPhoto", "colord/ProPhotoRGB.icc", false, 7000},
        {"gamma 1.8", "colord/AppleRGB.icc", false, 65519},
        {"greyscale, gamma 2.2", "Gray.icc", true, 65519},
    };
    const QImage img = colourful(48, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes icc = profile(c.icc);
        const Bytes plain = testsupport::encodeJpeg(img, c.grey, false, 95, true);
        const QImage decoded = picturetest::fullDecode(plain, false);
        // Little CMS refuses a grey profile with BGRA input, so the grey case passes an empty
        // profile here and is compared with wantGrey further down.
        const QImage want = converted(decoded, c.grey ? Bytes() : icc, {});
        QImage wantGrey;
        if (c.grey) {
            // Through the grey profile, entry by entry of the palette.
            wantGrey = decoded.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < wantGrey.height(); ++y)
                for (int x = 0; x < wantGrey.width(); ++x) {
                    // The decoded picture is grey, with its three channels equal, so red alone
                    // gives the sample.
                    const unsigned char g = static_cast<unsigned char>(qRed(wantGrey.pixel(x, y)));
                    QRgb o = 0;
                    // Sets up a new transform for one pixel, which is slow but bearable at 48 x
                    // 40.
                    reference(icc, TYPE_GRAY_8, {}, &g, &o, 1);
                    wantGrey.setPixel(x, y, o | 0xFF000000u);
                }
        }
        // withProfile() only adds segments after the two start bytes. The compressed data stays
        // the same, so the decode of the plain file is a fair starting point for the reference.
        const pictures::Decoded got = decodeJpeg(withProfile(plain, icc, c.chunkBytes), &srgbScreen);
        ASSERT_FALSE(got.image.isNull());
        QPoint at;
        // One level of tolerance leaves room for rounding. The lower bound after it catches a
        // reader that skips the conversion, which a profile close to sRGB might otherwise hide.
        EXPECT_LE(worstDistance(got.image, c.grey ? wantGrey : want, &at), 1) << "at " << at.x() << "," << at.y();
        // And the conversion made a difference a user sees.
        EXPECT_GT(worstDistance(got.image, decoded), 8);
    }
}

TEST(Colour, ShrunkPictureIsConvertedAfterTheSampling)
{
    // A wide gamut makes the shift in colour large enough to notice when the conversion is left
    // out.
    const Bytes icc = profile("colord/WideGamutRGB.icc");
    const QImage img = colourful(120, 90);
    const Bytes plain = testsupport::encodeJpeg(img, false);
    // No whole fraction of 120 x 90 (about 3.24 and 3.10 to one), so the sampling steps are
    // uneven.
    const QSize kept(37, 29);
    auto shrink = [&](QSize) { return kept; };
    // The same sizing without a screen yields the sampled but unconverted pixels. Converting those
    // by way of the reference must give what the reader returns for the tagged file.
    const pictures::Decoded raw = decodeJpeg(plain, nullptr, false, shrink);
    const pictures::Decoded got = decodeJpeg(withProfile(plain, icc), &srgbScreen, false, shrink);
    ASSERT_EQ(got.image.size(), kept);
    EXPECT_LE(worstDistance(got.image, converted(raw.image, icc, {})), 1);
}

// CMYK in patches of known inks through a CMYK press profile, with and
// without Adobe's inverted values; the profile takes three chunks.
TEST(Colour, CmykWithAProfileGoesThroughIt)
{
    const Bytes icc = profile("ghostscript/default_cmyk.icc");
    // More than two full segments, so withProfile() has to cut the profile into at least three and
    // the reader has to put them together.
    ASSERT_GT(icc.size(), 2u * 65519);
    const int side = 8;
    // Four inks per pixel in the order C, M, Y, K: one pure ink, two inks combined, black alone
    // and a mixture of all four.
    const std::array<std::array<unsigned char, 4>, 4> inks{{{255, 0, 0, 0}, {0, 255, 255, 0}, {0, 0, 0, 128}, {40, 80, 120, 20}}};
    std::vector<std::array<unsigned char, 4>> pixels;
    // Lays the patches side by side in a picture of 32 x 8 pixels. Each patch is 8 pixels wide,
    // the side of a JPEG block.
    for (int y = 0; y < side; ++y)
        for (int p = 0; p < 4; ++p)
            for (int x = 0; x < side; ++x) pixels.push_back(inks[static_cast<std::size_t>(p)]);
    for (const bool adobe : {true, false}) {
        SCOPED_TRACE(adobe ? "Adobe" : "plain");
        const Bytes plain = testsupport::encodeCmyk(pixels, side * 4, side, JCS_CMYK, adobe);
        // The same file without a profile shows what the reader makes of CMYK on its own. The last
        // distance check needs it to prove that the profile was used.
        const pictures::Decoded formula = decodeJpeg(plain, &srgbScreen);
        const pictures::Decoded got = decodeJpeg(withProfile(plain, icc), &srgbScreen);
        ASSERT_FALSE(got.image.isNull());
        // libjpeg's own CMYK, then the profile.
        picturetest::Decompressor d(plain);
        jpeg_decompress_struct& cinfo = d.cinfo;
        // Has to be set after the header was read, which the Decompressor's constructor does, and
        // before decompression starts; otherwise libjpeg uses its own default.
        cinfo.out_color_space = JCS_CMYK;
        jpeg_start_decompress(&cinfo);
        // 32 pixels of four bytes each, 128 bytes.
        Bytes row(static_cast<std::size_t>(side) * 16);
        QImage want(side * 4, side, QImage::Format_RGB32);
        while (cinfo.output_scanline < cinfo.output_height) {
            // Taken before the read, since jpeg_read_scanlines() advances output_scanline.
            const int y = static_cast<int>(cinfo.output_scanline);
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&cinfo, &r, 1);
            // libjpeg hands out the stored values without turning them round. Adobe files hold 255
            // for no ink, which is what the _REV format tells Little CMS; with the wrong one of
            // the two, the reference would be a negative.
            reference(icc, adobe ? TYPE_CMYK_8_REV : TYPE_CMYK_8, {}, row.data(),
                      reinterpret_cast<QRgb*>(want.scanLine(y)), static_cast<std::size_t>(side) * 4);
        }
        jpeg_finish_decompress(&cinfo);
        // reference() wrote straight into the scan lines without setting alpha, and RGB32 expects
        // 0xFF there.
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) want.setPixel(x, y, want.pixel(x, y) | 0xFF000000u);
        EXPECT_LE(worstDistance(got.image, want), 1);
        EXPECT_GT(worstDistance(got.image, formula.image), 8);
        // Opaque, as RGB32 wants.
        EXPECT_EQ(qAlpha(reinterpret_cast<const QRgb*>(got.image.constScanLine(0))[0]), 255);
    }
}

// What must look exactly as it did: no profile, an sRGB profile (two
// makers' versions), the 8-bit display's palette, no screen profile handed
// over, and every damaged or hostile profile.
TEST(Colour, PicturesThatStayAsDecoded)
{
    const Bytes wide = profile("colord/WideGamutRGB.icc");
    const QImage img = colourful(40, 32);
    const Bytes plain = testsupport::encodeJpeg(img, false);
    const Bytes plainGrey = testsupport::encodeJpeg(img, true);
    // The damage below works on pieces of 6000 bytes and touches the third one, so the profile
    // must be longer than 12000 bytes.
    auto chunks = [&](std::size_t size) { return chunksOf(wide, size); };
    auto bigger = wide;  // a header claiming more than there is
    // A profile begins with its size, high byte first, so this one claims at least 0x7F000000
    // bytes, about 2 GB.
    bigger[0] = 0x7F;
    auto garbage = wide;  // a tag table Little CMS rejects
    // The 128-byte header stays intact and what follows is overwritten. The tag count comes first:
    // 128 * 7 = 896 is cut to 0x80, the next bytes are 0x87, 0x8E and 0x95, so it reads 0x80878E95
    // tags.
    for (std::size_t i = 128; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 7);

    // The defaults describe a colour JPEG on an sRGB screen. The grey flag does not change how the
    // file is read; it picks the plain file to compare with and has to match the one used for
    // jpeg.
    struct Case {
        const char* what;
        Bytes jpeg;
        bool fewColours = false;
        const ScreenProfile* screen = &srgbScreen;
        bool grey = false;
    };
    std::vector<Case> cases;
    cases.push_back({"no profile", plain});
    // The check below is for equality, so even a conversion that is off by one level through
    // rounding would fail here.
    cases.push_back({"sRGB, icc-profiles-free", withProfile(plain, profile("sRGB.icc"))});
    cases.push_back({"sRGB, colord", withProfile(plain, profile("colord/sRGB.icc"), 9000)});
    // The plain file is decoded with fewColours as well, so this compares two palette pictures.
    cases.push_back({"8-bit display", withProfile(plain, wide), true});
    cases.push_back({"no screen profile handed over", withProfile(plain, wide), false, nullptr});
    {
        auto c = chunks(6000);
        // Leaves the numbers 1, 3 and so on, while each chunk still states the full count.
        c.erase(c.begin() + 1);
        cases.push_back({"a chunk missing", withChunks(plain, c)});
    }
    {
        auto c = chunks(6000);
        // The numbers run on from 1 without a gap, so just the stated count shows that something
        // is missing.
        c.pop_back();
        cases.push_back({"the last chunk missing", withChunks(plain, c)});
    }
    {
        auto c = chunks(6000);
        // Gives the numbers 1, 2, 2, 3 and so on: nothing is missing, yet there is one chunk more
        // than the count says.
        c.insert(c.begin() + 1, c[1]);
        cases.push_back({"a chunk repeated", withChunks(plain, c)});
    }
    {
        auto c = chunks(6000);
        // withChunks() writes the chunks in the order given, so number 2 now comes before number 1
        // in the file.
        std::swap(c[0], c[1]);
        cases.push_back({"chunks out of order", withChunks(plain, c)});
    }
    {
        auto c = chunks(6000);
        // The chunks agree with each other here, but the third one is numbered above the count.
        for (auto& k : c) k.count = 2;
        cases.push_back({"more chunks than counted", withChunks(plain, c)});
    }
    {
        auto c = chunks(6000);
        // One chunk disagrees with the rest, so the outcome must not depend on which count the
        // reader looks at first.
        c[2].count = 9;
        cases.push_back({"counts that differ", withChunks(plain, c)});
    }
    {
        auto c = chunks(6000);
        // Numbering starts at 1, so a reader that subtracts one to get an index would land at -1.
        c[0].seq = 0;
        cases.push_back({"sequence number 0", withChunks(plain, c)});
    }
    {
        auto c = chunks(65519);
        // withChunks() works out the segment length from the shortened data. The JPEG itself stays
        // well formed, and it is the profile that is shorter than its own header states.
        c[0].data.resize(c[0].data.size() / 2);
        cases.push_back({"truncated profile", withChunks(plain, c)});
    }
    cases.push_back({"header claims a huge size", withProfile(plain, bigger)});
    cases.push_back({"rejected by the engine", withProfile(plain, garbage)});
    // A sound profile, but for four channels where the picture has three.
    cases.push_back({"a CMYK profile on RGB", withProfile(plain, profile("ghostscript/default_cmyk.icc"))});
    // The reverse mismatch: three channels expected, one present. This file is made from
    // plainGrey, hence the flag at the end.
    cases.push_back({"an RGB profile on grey", withProfile(plainGrey, wide), false, &srgbScreen, true});
    cases.push_back({"a colour-space profile of Lab", withProfile(plain, profile("ghostscript/lab.icc"))});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The picture as the readers decoded it before profiles counted.
        const pictures::Decoded want = decodeJpeg(c.grey ? plainGrey : plain, nullptr, c.fewColours);
        const pictures::Decoded got = decodeJpeg(c.jpeg, c.screen, c.fewColours);
        ASSERT_FALSE(got.image.isNull());
        // A profile that cannot be used is no reason to report the picture as faulty.
        EXPECT_TRUE(got.decodeError.empty());
        EXPECT_EQ(got.image.format(), want.image.format());
        // Equal pixels could come from palettes with a different order or with extra entries, so
        // the tables are compared on their own. For RGB32 pictures both are empty.
        EXPECT_EQ(got.image.colorTable(), want.image.colorTable());
        EXPECT_EQ(got.image, want.image);
    }
}

// The screen's profile is the target: an untagged picture counts as sRGB,
// a picture in the screen's own profile stays as it is.
TEST(Colour, ConversionTargetsTheScreenProfile)
{
    const Bytes adobe = profile("colord/AdobeRGB1998.icc");
    // The same bytes serve as the screen here and as an embedded profile further down.
    const ScreenProfile screen{adobe};
    const QImage img = colourful(40, 32);
    const Bytes plain = testsupport::encodeJpeg(img, false);
    const QImage decoded = picturetest::fullDecode(plain, false);

    const pictures::Decoded untagged = decodeJpeg(plain, &screen);
    // The empty source profile makes reference() start from sRGB, the meaning an untagged picture
    // is to have.
    EXPECT_LE(worstDistance(untagged.image, converted(decoded, {}, adobe)), 1);
    EXPECT_GT(worstDistance(untagged.image, decoded), 8);

    const pictures::Decoded own = decodeJpeg(withProfile(plain, adobe), &screen);
    // Equality, not a tolerance: from a profile to itself no pixel may move, not even by rounding.
    EXPECT_EQ(own.image, decoded);

    const Bytes wide = profile("colord/WideGamutRGB.icc");
    const pictures::Decoded other = decodeJpeg(withProfile(plain, wide), &screen);
    // Neither side is sRGB here, so a reader that assumed sRGB for the source or for the target
    // would be off.
    EXPECT_LE(worstDistance(other.image, converted(decoded, wide, adobe)), 1);

    // A screen "profile" that is none counts as sRGB.
    const ScreenProfile broken{Bytes(300, 0x41)};
    // 300 bytes are more than a profile header, so it is the content that rules this one out. An
    // untagged picture then goes from sRGB to sRGB and stays as decoded.
    EXPECT_EQ(decodeJpeg(plain, &broken).image, decoded);
}

// BMP: a 124-byte header with an embedded profile behind the pixels.
bmptest::Bytes bmpWithProfile(const QImage& img, int bits, std::uint32_t csType, const Bytes& icc,
                              std::uint32_t claimedSize = 0)
{
    // bmpFile() fills the header from size to masks and leaves the rest zero; the profile fields
    // are patched in afterwards, once the length of the file is known.
    bmptest::BmpFile f;
    f.headerSize = 124;
    f.width = img.width();
    // A negative height means the top row comes first, so the rows can be written in the order of
    // the loop.
    f.height = -img.height();
    f.bits = bits;
    // Rows are rounded up to whole groups of 4 bytes: 30 pixels at 24 bits are 720 bits, (720 +
    // 31) / 32 * 4 = 92 bytes, of which 90 hold pixels.
    const int stride = (img.width() * bits + 31) / 32 * 4;
    for (int y = 0; y < img.height(); ++y) {
        bmptest::Bytes row;
        for (int x = 0; x < img.width(); ++x) {
            if (bits == 8) {
                row.push_back(static_cast<unsigned char>(img.pixelIndex(x, y)));
            } else {
                const QRgb c = img.pixel(x, y);
                row.insert(row.end(), {static_cast<unsigned char>(qBlue(c)), static_cast<unsigned char>(qGreen(c)),
                                       static_cast<unsigned char>(qRed(c))});
            }
        }
        row.resize(static_cast<std::size_t>(stride), 0);
        f.pixels.insert(f.pixels.end(), row.begin(), row.end());
    }
    if (bits == 8) {
        const QList<QRgb> table = img.colorTable();
        f.palette = std::vector<QRgb>(table.begin(), table.end());
        f.colorsUsed = static_cast<std::uint32_t>(f.palette.size());
    }
    bmptest::Bytes b = bmptest::bmpFile(f);
    // Overwrites four bytes in place, low byte first. The range must already exist in b.
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    // Positions count from the info header, which begins 14 bytes into the file: 56 is the colour
    // space type, 112 the profile's offset and 116 its size.
    put(14 + 56, csType);
    // Must run before the profile is appended, while the end of b is still where the profile will
    // start. The offset counts from the info header: a 30 x 20 picture at 24 bits has 14 + 124 +
    // 1840 = 1978 bytes, so 1964 is stored.
    put(14 + 112, static_cast<std::uint32_t>(b.size() - 14));
    // 0 stands for the true size; another value lets a test claim more than the file holds.
    put(14 + 116, claimedSize ? claimedSize : static_cast<std::uint32_t>(icc.size()));
    b.insert(b.end(), icc.begin(), icc.end());
    return b;
}

TEST(Colour, BmpEmbeddedProfileIsConvertedAndALinkedOneNeverOpened)
{
    const std::uint32_t embedded = 0x4D424544, linked = 0x4C494E4B;  // 'MBED', 'LINK'
    const Bytes wide = profile("colord/WideGamutRGB.icc");
    const QImage img = colourful(30, 20);
    const QImage indexed = img.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    const std::string path = iccDir + "colord/WideGamutRGB.icc";
    // A linked profile is stored as a file name with its terminating zero, hence the + 1.
    const Bytes name(path.c_str(), path.c_str() + path.size() + 1);
    auto read = [](const bmptest::Bytes& b) {
        return pictures::readBmp(testsupport::MemorySource(b), picturetest::natural, nullptr, &srgbScreen).image;
    };
    EXPECT_LE(worstDistance(read(bmpWithProfile(img, 24, embedded, wide)), converted(img, wide, {})), 1);
    // For a palette picture the colour table is what gets converted, so the result has to stay
    // Indexed8.
    const QImage pal = read(bmpWithProfile(indexed, 8, embedded, wide));
    EXPECT_EQ(pal.format(), QImage::Format_Indexed8);
    EXPECT_LE(worstDistance(pal, converted(indexed, wide, {})), 1);

    // The name leads to a real wide-gamut profile. If the reader followed it, the colours would
    // shift and this comparison would fail.
    EXPECT_EQ(read(bmpWithProfile(img, 24, linked, name)), img);
    // One byte past the end of the file, the smallest claim that has to be turned down.
    EXPECT_EQ(read(bmpWithProfile(img, 24, embedded, wide, static_cast<std::uint32_t>(wide.size()) + 1)), img);
    // Added to the offset 1964 in 32 bits, this size wraps round to 1948, which looks like a place
    // inside the file. A bounds check done that way would let it pass.
    EXPECT_EQ(read(bmpWithProfile(img, 24, embedded, wide, 0xFFFFFFF0u)), img);
}

// The loader converts to the screen profile set for the program, except on
// the 8-bit display's path.
TEST(Colour, LoadUsesTheProgramsScreenProfile)
{
    testsupport::TempDir dir;
    const Bytes adobe = profile("colord/AdobeRGB1998.icc");
    const QImage img = colourful(24, 16);
    const Bytes plain = testsupport::encodeJpeg(img, false);
    const std::string path = dir.path() + "a.jpg";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before load() opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()),
                                                static_cast<std::streamsize>(plain.size()));
    const QImage decoded = picturetest::fullDecode(plain, false);

    // Run before a profile is set, this also pins down the default: an untagged picture is left
    // alone.
    EXPECT_EQ(pictures::load(picturetest::naturalJob(path, pictures::Kind::Jpeg)).image, decoded);
    // This setting holds for the whole program, so the loads that depend on it are done before it
    // is put back and the checks come after. Left in place, it would change the colours in tests
    // that run later in the same process.
    pictures::colour::setScreenProfile(adobe);
    const QImage onAdobe = pictures::load(picturetest::naturalJob(path, pictures::Kind::Jpeg)).image;
    const QImage fewColours = pictures::load(picturetest::naturalJob(path, pictures::Kind::Jpeg, true)).image;
    pictures::colour::setScreenProfile({});
    EXPECT_LE(worstDistance(onAdobe, converted(decoded, {}, adobe)), 1);
    EXPECT_GT(worstDistance(onAdobe, decoded), 8);
    // Loaded while the Adobe RGB screen was set, and still equal to the plain palette decode.
    EXPECT_EQ(fewColours, picturetest::fullDecode(plain, true));
}

// Several threads asking for conversions of more profile pairs than the
// cache keeps get the right pixels each time.
TEST(Colour, CacheServesManyThreadsAndPairs)
{
    const char* names[] = {"colord/AdobeRGB1998.icc", "colord/WideGamutRGB.icc", "colord/AppleRGB.icc",
                           "colord/ProPhotoRGB.icc", "colord/BestRGB.icc", "colord/BetaRGB.icc",
                           "colord/BruceRGB.icc", "colord/ColorMatchRGB.icc", "colord/DonRGB4.icc",
                           "colord/ECI-RGBv2.icc"};
    std::vector<Bytes> icc;
    for (const char* n : names) icc.push_back(profile(n));
    const std::vector<QRgb> colours{qRgb(200, 30, 40), qRgb(10, 220, 90), qRgb(128, 128, 128)};
    std::vector<std::vector<QRgb>> want;
    // The expected colours are worked out before the threads start; from then on icc, want and
    // colours are just read, so they need no lock.
    for (const Bytes& p : icc) {
        std::vector<QRgb> w(colours.size());
        reference(p, TYPE_BGRA_8, {}, colours.data(), w.data(), w.size());
        want.push_back(w);
    }
    // Counted by three threads at once, so it has to be atomic.
    std::atomic<int> wrong{0};
    auto work = [&](int first) {
        for (int round = 0; round < 30; ++round) {
            // 30 rounds take a thread through the ten profiles three times. The starting points 0,
            // 5 and 3 keep the threads on different profiles as long as they run in step, which
            // makes them compete for places in the cache.
            const std::size_t i = static_cast<std::size_t>(first + round) % icc.size();
            // The conversion is used after the call returns, while the other threads ask for
            // further pairs, so it has to stay usable even if its pair has been displaced.
            auto c = pictures::colour::conversionFor(icc[i], pictures::colour::Samples::Rgb32, srgbScreen);
            if (!c) {
                ++wrong;
                continue;
            }
            std::vector<QRgb> got = colours;
            // Converts in place, with the same buffer as source and target, unlike reference(),
            // which gets separate ones.
            c->toRgb32(got.data(), got.data(), got.size());
            for (std::size_t k = 0; k < got.size(); ++k)
                if (colourDistance(got[k], want[i][k]) > 1) ++wrong;
        }
    };
    std::thread a(work, 0), b(work, 5);
    // The test's own thread takes part as the third worker.
    work(3);
    // Both threads must have ended before the count is read and before the locals they refer to go
    // away.
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
