#include "pictures/bmp.h"

#include "pictures/sampling.h"
#include "platform/base/errors.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pictures {

using platform::Error;

namespace {

const char* const kInvalid = "Bitmap ist ungültig";
const char* const kReadError = readErrorText;

[[noreturn]] void invalid() { throw Error(kInvalid); }
[[noreturn]] void readError() { throw Error(kReadError); }

enum Compression : std::uint32_t { BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3 };

// The most the header, the masks and a 256-entry palette can take.
constexpr std::size_t kHeadBytes = 14 + 124 + 12 + 256 * 4;

// How often the decoding loops look at the cancel flag.
constexpr int kCancelPeriod = 4096;

// Little-endian reads from the start of the file that fail with the read
// error past its end.
struct Bytes {
    const unsigned char* d;
    std::size_t n;

    void need(std::uint64_t off, std::uint64_t len) const
    {
        if (off > n || len > n - off) readError();
    }
    std::uint16_t u16(std::size_t off) const
    {
        need(off, 2);
        return static_cast<std::uint16_t>(d[off] | d[off + 1] << 8);
    }
    std::uint32_t u32(std::size_t off) const
    {
        need(off, 4);
        return static_cast<std::uint32_t>(d[off]) | static_cast<std::uint32_t>(d[off + 1]) << 8 |
               static_cast<std::uint32_t>(d[off + 2]) << 16 |
               static_cast<std::uint32_t>(d[off + 3]) << 24;
    }
};

// One colour channel of a bit-field pixel, scaled to 8 bits and rounded to
// nearest both ways: a 5-bit 16 is 132, not 131.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(std::uint32_t m) : mask(m)
    {
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = std::bit_width(m >> shift);
    }
    int value(std::uint32_t px) const
    {
        if (bits == 0) return 0;
        const std::uint64_t v = (px & mask) >> shift;
        if (bits == 8) return static_cast<int>(v);
        const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
        return static_cast<int>((v * 255 + max / 2) / max);
    }
};

struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;  // always positive; topDown tells the row order
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = BiRgb;
    std::uint32_t masks[3] = {0, 0, 0};
    QList<QRgb> palette;
    std::uint64_t dataPos = 0;
    // An embedded profile (124-byte header): where it starts in the file and its size.
    std::uint64_t profilePos = 0;
    std::uint32_t profileSize = 0;
};

// bV5CSType of an embedded profile, 'MBED'.
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;

// `in` holds the start of the file (all of it when it is short); fileSize
// is its whole length.
Header readHeader(const Bytes& in, std::uint64_t fileSize)
{
    if (in.n < 14) readError();
    if (in.d[0] != 'B' || in.d[1] != 'M') invalid();
    const std::uint32_t offBits = in.u32(10);
    const std::uint32_t headerSize = in.u32(14);
    const bool core = headerSize == 12;
    if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
        invalid();
    in.need(14, headerSize);

    Header h;
    int planes = 0;
    std::uint32_t colorsUsed = 0;
    if (core) {
        h.width = in.u16(18);
        h.height = in.u16(20);
        planes = in.u16(22);
        h.bits = in.u16(24);
    } else {
        h.width = static_cast<std::int32_t>(in.u32(18));
        const std::int64_t height = static_cast<std::int32_t>(in.u32(22));
        h.topDown = height < 0;
        h.height = h.topDown ? -height : height;
        planes = in.u16(26);
        h.bits = in.u16(28);
        h.compression = in.u32(30);
        colorsUsed = in.u32(46);
    }
    if (planes != 1) invalid();

    switch (h.bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: invalid();
    }
    switch (h.compression) {
    case BiRgb: break;
    case BiRle8: if (h.bits != 8 || h.topDown) invalid(); break;
    case BiRle4: if (h.bits != 4 || h.topDown) invalid(); break;
    case BiBitfields: if (h.bits != 16 && h.bits != 32) invalid(); break;
    default: invalid();
    }
    if (h.width <= 0 || h.height <= 0 || !pictureSizeAllowed(h.width, h.height)) invalid();

    std::size_t pos = 14 + headerSize;
    if (h.compression == BiBitfields) {
        // The 40-byte header keeps its masks right behind it; later versions inside.
        const std::size_t at = headerSize == 40 ? pos : 54;
        for (int i = 0; i < 3; ++i) h.masks[i] = in.u32(at + 4 * static_cast<std::size_t>(i));
        if (headerSize == 40) pos += 12;
    } else if (h.bits == 16) {
        h.masks[0] = 0x7C00; h.masks[1] = 0x03E0; h.masks[2] = 0x001F;
    } else if (h.bits == 32) {
        h.masks[0] = 0xFF0000; h.masks[1] = 0x00FF00; h.masks[2] = 0x0000FF;
    }

    if (h.bits <= 8) {
        // Never more entries than the pixels can address, whatever the header says.
        const std::uint32_t maxEntries = 1u << h.bits;
        const std::uint32_t count =
            colorsUsed == 0 ? maxEntries : std::min(colorsUsed, maxEntries);
        const std::size_t entrySize = core ? 3 : 4;
        in.need(pos, std::uint64_t{count} * entrySize);
        h.palette = QList<QRgb>(maxEntries, qRgb(0, 0, 0));
        for (std::uint32_t i = 0; i < count; ++i) {
            const unsigned char* e = in.d + pos + i * entrySize;
            h.palette[i] = qRgb(e[2], e[1], e[0]);
        }
        pos += count * entrySize;
    }

    if (offBits == 0) {
        h.dataPos = pos;
    } else {
        if (offBits < 14 + headerSize) invalid();
        h.dataPos = offBits;
    }
    if (h.dataPos > fileSize) readError();
    // bV5CSType, bV5ProfileData (from the start of the info header), bV5ProfileSize.
    if (headerSize == 124 && in.u32(14 + 56) == kProfileEmbedded) {
        h.profilePos = 14 + std::uint64_t{in.u32(14 + 112)};
        h.profileSize = in.u32(14 + 116);
    }
    return h;
}

Sampler samplerFor(const Header& h, const Sizing& sizing, Decoded* out)
{
    const QSize size(static_cast<int>(h.width), static_cast<int>(h.height));
    out->width = size.width();
    out->height = size.height();
    const bool indexed = h.bits <= 8;
    Sampler sampler(size, 1, sizing(size), indexed ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (indexed && !sampler.image().isNull()) sampler.image().setColorTable(h.palette);
    return sampler;
}

// Each stored row is padded to whole 32-bit words.
std::uint64_t strideOf(const Header& h)
{
    return (static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.bits) + 31) / 32 * 4;
}

// Only the rows the sampler wants are read, and of those only the picked
// pixels are converted.
void readUncompressed(const ByteSource& in, const Header& h, Sampler& sampler,
                      const std::atomic<bool>* cancel)
{
    const std::uint64_t stride = strideOf(h);
    if (sampler.image().isNull()) return;

    const auto used = static_cast<std::size_t>((static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.bits) + 7) / 8);
    std::vector<unsigned char> line(used);
    const bool indexed = h.bits <= 8;
    std::vector<uchar> picked(sampler.picks(0).size() * (indexed ? 1 : 4));
    auto* rgb = reinterpret_cast<QRgb*>(picked.data());
    const Channel r(h.masks[0]), g(h.masks[1]), b(h.masks[2]);

    for (std::int64_t row = 0; row < h.height; ++row) {
        const int stored = static_cast<int>(row);
        if (!sampler.wants(stored)) continue;
        if (isCancelled(cancel)) throw Cancelled();
        const std::uint64_t fileRow = h.topDown ? static_cast<std::uint64_t>(row)
                                                : static_cast<std::uint64_t>(h.height - 1 - row);
        if (in.read(h.dataPos + fileRow * stride, line.data(), used) != used) readError();
        const unsigned char* src = line.data();
        const std::vector<int>& picks = sampler.picks(stored);
        for (std::size_t k = 0; k < picks.size(); ++k) {
            const auto x = static_cast<std::size_t>(picks[k]);
            switch (h.bits) {
            case 1: picked[k] = (src[x >> 3] >> (7 - (x & 7))) & 1; break;
            case 4: picked[k] = (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4; break;
            case 8: picked[k] = src[x]; break;
            case 16: {
                const std::uint32_t px = src[2 * x] | src[2 * x + 1] << 8;
                rgb[k] = qRgb(r.value(px), g.value(px), b.value(px));
                break;
            }
            case 24: rgb[k] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]); break;
            case 32: {
                const unsigned char* p = src + 4 * x;
                const std::uint32_t px = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                         static_cast<std::uint32_t>(p[2]) << 16 |
                                         static_cast<std::uint32_t>(p[3]) << 24;
                rgb[k] = qRgb(r.value(px), g.value(px), b.value(px));
                break;
            }
            }
        }
        sampler.putPicked(stored, picked.data());
    }
}

// Reads a file front to back in chunks, for the RLE codes.
class Stream {
public:
    Stream(const ByteSource& in, std::uint64_t pos) : in_(in), pos_(pos), buf_(64 * 1024) {}

    // The next n bytes (n at most a few hundred), or the read error.
    const unsigned char* take(std::size_t n)
    {
        if (len_ - at_ < n) refill();
        if (len_ - at_ < n) readError();
        const unsigned char* p = buf_.data() + at_;
        at_ += n;
        return p;
    }
    // Moves on by n bytes that need not exist.
    void skip(std::size_t n)
    {
        const std::size_t here = std::min(n, len_ - at_);
        at_ += here;
        pos_ += n - here;
    }

private:
    void refill()
    {
        std::memmove(buf_.data(), buf_.data() + at_, len_ - at_);
        len_ -= at_;
        at_ = 0;
        const std::size_t got = in_.read(pos_, buf_.data() + len_, buf_.size() - len_);
        len_ += got;
        pos_ += got;
    }

    const ByteSource& in_;
    std::uint64_t pos_;  // of the byte behind the buffer's content
    std::vector<unsigned char> buf_;
    std::size_t at_ = 0;
    std::size_t len_ = 0;
};

// RLE8 and RLE4: runs, end of line, end of bitmap, delta and absolute runs.
// Pixels the codes never reach keep palette index 0; pixels beyond the
// right or top edge are dropped. Every code costs a search among the kept
// columns and one write per kept pixel it covers, so the work is bounded by
// the file's length and the kept size, whatever the header claims.
void readRle(const ByteSource& in, const Header& h, Sampler& sampler, const std::atomic<bool>* cancel)
{
    const bool rle8 = h.compression == BiRle8;
    const std::vector<int>* picks = &sampler.picks(static_cast<int>(h.height - 1));
    std::vector<uchar> row(picks->size(), 0);
    Stream s(in, h.dataPos);
    std::int64_t x = 0, y = 0;
    bool wanted = sampler.wants(static_cast<int>(h.height - 1));
    bool dirty = false;

    auto nextRows = [&](std::int64_t rows) {
        if (rows == 0) return;
        if (dirty) {
            sampler.putPicked(static_cast<int>(h.height - 1 - y), row.data());
            std::fill(row.begin(), row.end(), 0);
            dirty = false;
        }
        y += rows;
        wanted = y < h.height && sampler.wants(static_cast<int>(h.height - 1 - y));
        if (wanted) picks = &sampler.picks(static_cast<int>(h.height - 1 - y));
    };
    // The kept columns among n pixels from x on; index(i) gives pixel i's value.
    auto put = [&](std::int64_t n, auto index) {
        if (!wanted || x >= h.width) return;
        const std::int64_t end = std::min(x + n, h.width);
        const std::vector<int>& at = *picks;
        auto k = static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), x) - at.begin());
        for (; k < at.size() && at[k] < end; ++k) {
            row[k] = static_cast<uchar>(index(at[k] - x));
            dirty = true;
        }
    };

    int untilCheck = kCancelPeriod;
    while (y < h.height) {
        if (--untilCheck == 0) {
            untilCheck = kCancelPeriod;
            if (isCancelled(cancel)) throw Cancelled();
        }
        const unsigned char* code = s.take(2);
        const int count = code[0];
        const int value = code[1];
        if (count > 0) {
            put(count, [&](std::int64_t i) { return rle8 ? value : ((i & 1) ? value & 0x0F : value >> 4); });
            x += count;
        } else if (value == 0) {
            nextRows(1);
            x = 0;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            const unsigned char* delta = s.take(2);
            const int dx = delta[0];
            nextRows(delta[1]);
            x += dx;
        } else {
            const std::size_t bytes = rle8 ? value : (value + 1) / 2;
            const unsigned char* d = s.take(bytes);
            put(value, [&](std::int64_t i) { return rle8 ? d[i] : ((i & 1) ? d[i / 2] & 0x0F : d[i / 2] >> 4); });
            x += value;
            s.skip(bytes & 1);  // absolute runs are padded to 16 bits
        }
    }
    nextRows(y < h.height ? 1 : 0);
}

}  // namespace

Decoded readBmp(const ByteSource& in, const Sizing& sizing, const std::atomic<bool>* cancel,
                const colour::ScreenProfile* screen)
{
    Decoded out;
    if (in.size() == 0) return out;
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), kHeadBytes)));
    if (in.read(0, head.data(), head.size()) != head.size()) readError();
    const Header h = readHeader(Bytes{head.data(), head.size()}, in.size());
    const bool rle = h.compression == BiRle8 || h.compression == BiRle4;
    // Checked before anything is kept or read: a header cannot make us
    // decode what the file does not back.
    if (!rle && h.dataPos + strideOf(h) * static_cast<std::uint64_t>(h.height) > in.size()) readError();
    Sampler sampler = samplerFor(h, sizing, &out);
    if (rle)
        readRle(in, h, sampler, cancel);
    else
        readUncompressed(in, h, sampler, cancel);
    out.image = std::move(sampler.image());
    if (screen) {
        // A profile that is not all there counts as none.
        std::vector<unsigned char> icc;
        if (h.profileSize > 0 && h.profileSize <= colour::maxProfileBytes && h.profilePos < in.size() &&
            h.profileSize <= in.size() - h.profilePos) {
            icc.resize(h.profileSize);
            if (in.read(h.profilePos, icc.data(), icc.size()) != icc.size()) icc.clear();
        }
        if (auto c = colour::conversionFor(icc, colour::Samples::Rgb32, *screen)) c->apply(out.image);
    }
    return out;
}

}  // namespace pictures
