// The bounds on decoding work: files that repeat their scans.
#include "fixtures.h"
#include "platform/base/errors.h"
#include "pictures/jpeg.h"
#include "picturetestdata.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

using Bytes = std::vector<unsigned char>;

const std::string refused = testsupport::jpegErrorText(JERR_BAD_PROGRESSION) + ".";

// A flat progressive picture in libjpeg's simple progression: colour has
// luma sampled 2 x 2 and 10 scans, grey 6 scans. Its scans cost the decoder
// nothing but the walk over their blocks.
Bytes flatProgressive(int w, int h, bool grey)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(128, 128, 128));
    return testsupport::encodeJpeg(img, grey, true, 75);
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
    const pictures::Decoded jpeg = pictures::readJpeg(testsupport::MemorySource(bytes), picturetest::natural, false);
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
// about half a minute without the bound; refused, it takes well under a
// second, so 20 s holds under the sanitizers too.
TEST(JpegLimits, SmallFileWithThousandsOfScansIsRefusedQuickly)
{
    const Bytes bytes = withRepeatedScan(flatProgressive(4096, 4096, true), 2000);
    ASSERT_LT(bytes.size(), 200'000u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(decodeError(bytes, {4096, 4096}), refused);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 20.0);
}

// The cap on libjpeg's memory: what a progressive picture's coefficients
// need decides, a baseline picture of the same size needs nothing of it.
TEST(JpegLimits, ProgressiveWithinTheMemoryCapIsShownAndBeyondItRefused)
{
    const std::string beyond = testsupport::jpegErrorText(JERR_NO_BACKING_STORE) + ".";
    // Colour with chroma halved both ways: 1.5 samples a pixel, 2 bytes each.
    const Bytes small = flatProgressive(1024, 1024, false);  // 3 MiB of coefficients
    const Bytes large = flatProgressive(2048, 2048, false);  // 12 MiB
    QImage flat(2048, 2048, QImage::Format_RGB32);
    flat.fill(qRgb(128, 128, 128));
    const Bytes baseline = testsupport::encodeJpeg(flat, false, false, 75);
    struct Case {
        std::int64_t cap;
        const Bytes* bytes;
        QSize size;
        std::string error;
    };
    const std::int64_t MiB = 1 << 20;
    const Case cases[] = {
        {8 * MiB, &small, {1024, 1024}, ""},
        {8 * MiB, &large, {2048, 2048}, beyond},
        {16 * MiB, &large, {2048, 2048}, ""},
        {8 * MiB, &baseline, {2048, 2048}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap / MiB << " MiB, " << c.size.width() << " x "
                                        << c.size.height() << (c.bytes == &baseline ? " baseline" : " progressive"));
        pictures::setDecoderMemoryCap(c.cap);
        EXPECT_EQ(decodeError(*c.bytes, c.size), c.error);
    }
    pictures::setDecoderMemoryCap(0);
}

TEST(JpegLimits, MemoryCapIsAQuarterOfTheMachineAndAtLeastOneGiB)
{
    const std::int64_t GiB = std::int64_t{1} << 30;
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, GiB}, {2 * GiB, GiB}, {4 * GiB, GiB}, {6 * GiB, 3 * GiB / 2}, {64 * GiB, 16 * GiB},
    };
    for (const auto& [machine, cap] : cases) EXPECT_EQ(pictures::decoderMemoryCapFor(machine), cap) << machine;
    const std::int64_t machine = std::int64_t{sysconf(_SC_PHYS_PAGES)} * sysconf(_SC_PAGESIZE);
    EXPECT_EQ(pictures::decoderMemoryCap(), std::max(GiB, machine / 4));
}

// A JPEG with a run of APP1 blocks after its start, put together as it is
// read, so the file itself takes no memory; it notes the most memory the
// process held while the decoder read it.
class App1Source : public pictures::ByteSource {
public:
    App1Source(const Bytes& jpeg, const std::vector<const Bytes*>& blocks)
    {
        heads_.reserve(blocks.size());
        add(jpeg.data(), 2);
        for (const Bytes* b : blocks) {
            const std::size_t len = b->size() + 2;
            heads_.push_back({0xFF, 0xE1, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)});
            add(heads_.back().data(), 4);
            add(b->data(), b->size());
        }
        add(jpeg.data() + 2, jpeg.size() - 2);
    }
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t at, void* into, std::size_t n) const override
    {
        peak_ = std::max(peak_, resident());
        if (at >= size_) return 0;
        auto* out = static_cast<unsigned char*>(into);
        std::size_t done = 0;
        auto it = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                   [](std::uint64_t pos, const Piece& p) { return pos < p.start; });
        for (--it; done < n && it != pieces_.end(); ++it) {
            const std::uint64_t from = at + done - it->start;
            const std::size_t k = std::min<std::uint64_t>(n - done, it->size - from);
            std::memcpy(out + done, it->data + from, k);
            done += k;
        }
        return done;
    }
    // Without allocating: under ASan every freed block stays resident a while.
    static std::int64_t resident()
    {
        char text[128] = {};
        const int fd = ::open("/proc/self/statm", O_RDONLY);
        if (fd < 0) return 0;
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) return 0;
        char* rest = nullptr;
        std::strtoll(text, &rest, 10);  // the whole size comes first
        return std::strtoll(rest, nullptr, 10) * sysconf(_SC_PAGESIZE);
    }
    std::int64_t peak() const { return peak_; }

private:
    struct Piece {
        std::uint64_t start;
        const unsigned char* data;
        std::size_t size;
    };
    void add(const unsigned char* data, std::size_t n)
    {
        pieces_.push_back({size_, data, n});
        size_ += n;
    }

    std::vector<std::array<unsigned char, 4>> heads_;
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
    mutable std::int64_t peak_ = 0;
};

// A block of APP1's largest size that starts with name.
Bytes fullBlock(const char* name)
{
    Bytes b(0xFFFF - 2, 'x');
    std::memcpy(b.data(), name, std::strlen(name) + 1);
    return b;
}

// 2,000 blocks of 64 KiB each were all kept before the pixels-per-byte check:
// 128 MiB for a picture that needs a few KiB. Only the first Exif block
// counts, also behind an XMP block, and the orientation comes from it.
TEST(JpegLimits, ManyApp1BlocksCostNoMemoryAndTheFirstExifCounts)
{
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(qRgb(40, 90, 160));
    const Bytes jpeg = testsupport::encodeJpeg(img, false, false, 90);
    const Bytes xmp = fullBlock("http://ns.adobe.com/xap/1.0/");
    Bytes laterExif = testsupport::exifBlock(3);
    laterExif.resize(0xFFFF - 2, 'x');

    const Bytes exif = testsupport::exifBlock(6);
    auto run = [&](std::vector<const Bytes*> blocks, int many, QSize expected) {
        for (int i = 0; i < many; ++i) blocks.push_back(i % 2 ? &xmp : &laterExif);
        App1Source source(jpeg, blocks);
        const std::int64_t before = App1Source::resident();
        const pictures::Decoded d = pictures::readJpeg(source, picturetest::natural, false);
        EXPECT_EQ(QSize(d.width, d.height), expected);
        EXPECT_EQ(d.image.size(), expected);
        EXPECT_TRUE(d.decodeError.empty()) << d.decodeError;
        return source.peak() - before;
    };
    const QSize lying(48, 64);  // orientation 6 of the first Exif block
    const std::int64_t plain = run({&exif}, 0, lying);
    const std::int64_t withMany = run({&exif}, 2000, lying);
    const std::int64_t xmpFirst = run({&xmp, &exif}, 2000, lying);
    run({&xmp}, 0, {64, 48});
    const std::int64_t MiB = 1 << 20;
    EXPECT_LT(withMany - plain, 4 * MiB) << "peak " << withMany / MiB << " MiB against " << plain / MiB;
    EXPECT_LT(xmpFirst - plain, 4 * MiB) << "peak " << xmpFirst / MiB << " MiB against " << plain / MiB;
}

}  // namespace
