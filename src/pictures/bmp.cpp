#include "pictures/bmp.h"

#include "platform/errors.h"
#include "pictures/picture.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pictures {

using platform::Error;

namespace {

const char* const kInvalid = "Bitmap ist ungültig";
const char* const kReadError = "Stream-Read-Fehler";

[[noreturn]] void invalid() { throw Error(kInvalid); }
[[noreturn]] void readError() { throw Error(kReadError); }

enum Compression : std::uint32_t { BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3 };

// Little-endian reads that fail with the read error past the end.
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

// One colour channel of a bit-field pixel, widened or narrowed to 8 bits.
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
        const std::uint32_t v = (px & mask) >> shift;
        if (bits >= 8) return static_cast<int>(v >> (bits - 8));
        return static_cast<int>(v * 255u / ((1u << bits) - 1u));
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
    std::size_t dataPos = 0;
};

Header readHeader(const Bytes& in)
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
    if (h.dataPos > in.n) readError();
    return h;
}

QImage allocate(const Header& h)
{
    const bool indexed = h.bits <= 8;
    QImage img(static_cast<int>(h.width), static_cast<int>(h.height),
               indexed ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (img.isNull()) invalid();  // out of memory below our own limit
    if (indexed) img.setColorTable(h.palette);
    return img;
}

QImage readUncompressed(const Bytes& in, const Header& h)
{
    const std::int64_t stride = (h.width * h.bits + 31) / 32 * 4;
    // Checked before allocating: a header cannot make us reserve memory the
    // file does not back.
    in.need(h.dataPos, static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(h.height));
    QImage img = allocate(h);
    const Channel r(h.masks[0]), g(h.masks[1]), b(h.masks[2]);
    const int w = static_cast<int>(h.width);
    for (std::int64_t y = 0; y < h.height; ++y) {
        const unsigned char* src = in.d + h.dataPos + y * stride;
        const int row = static_cast<int>(h.topDown ? y : h.height - 1 - y);
        uchar* line = img.scanLine(row);
        auto* rgb = reinterpret_cast<QRgb*>(line);
        switch (h.bits) {
        case 1:
            for (int x = 0; x < w; ++x) line[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
            break;
        case 4:
            for (int x = 0; x < w; ++x) line[x] = (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4;
            break;
        case 8:
            std::memcpy(line, src, static_cast<std::size_t>(w));
            break;
        case 16:
            for (int x = 0; x < w; ++x) {
                const std::uint32_t px = src[2 * x] | src[2 * x + 1] << 8;
                rgb[x] = qRgb(r.value(px), g.value(px), b.value(px));
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x) rgb[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            break;
        case 32:
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = src + 4 * x;
                const std::uint32_t px = static_cast<std::uint32_t>(p[0]) |
                                         static_cast<std::uint32_t>(p[1]) << 8 |
                                         static_cast<std::uint32_t>(p[2]) << 16 |
                                         static_cast<std::uint32_t>(p[3]) << 24;
                rgb[x] = qRgb(r.value(px), g.value(px), b.value(px));
            }
            break;
        }
    }
    return img;
}

// RLE8 and RLE4: runs, end of line, end of bitmap, delta and absolute runs.
// Pixels the codes never reach keep palette index 0; pixels beyond the
// right or top edge are dropped.
QImage readRle(const Bytes& in, const Header& h)
{
    QImage img = allocate(h);
    img.fill(0);
    const bool rle8 = h.compression == BiRle8;
    std::size_t p = h.dataPos;
    std::int64_t x = 0, y = 0;
    auto put = [&](std::int64_t px, int index) {
        if (px < h.width && y < h.height)
            img.scanLine(static_cast<int>(h.height - 1 - y))[px] = static_cast<uchar>(index);
    };
    while (y < h.height) {
        in.need(p, 2);
        const int count = in.d[p];
        const int value = in.d[p + 1];
        p += 2;
        if (count > 0) {
            const int n = static_cast<int>(std::min<std::int64_t>(count, std::max<std::int64_t>(0, h.width - x)));
            for (int i = 0; i < n; ++i)
                put(x + i, rle8 ? value : ((i & 1) ? value & 0x0F : value >> 4));
            x += count;
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            in.need(p, 2);
            x += in.d[p];
            y += in.d[p + 1];
            p += 2;
        } else {
            const std::size_t bytes = rle8 ? value : (value + 1) / 2;
            in.need(p, bytes);
            for (int i = 0; i < value; ++i) {
                const int index = rle8 ? in.d[p + i]
                                       : ((i & 1) ? in.d[p + i / 2] & 0x0F : in.d[p + i / 2] >> 4);
                put(x + i, index);
            }
            x += value;
            p += (bytes + 1) & ~std::size_t{1};  // absolute runs are padded to 16 bits
        }
    }
    return img;
}

}  // namespace

void Bitmap::loadFromFile(const std::string& path)
{
    std::vector<unsigned char> data;
    try {
        data = readWholeFile(path);
    } catch (const FileTooLarge&) {
        invalid();
    }
    loadFromMemory(data.data(), data.size());
}

void Bitmap::loadFromMemory(const unsigned char* data, std::size_t size)
{
    image_ = QImage();
    if (size == 0) return;
    const Bytes in{data, size};
    const Header h = readHeader(in);
    image_ = h.compression == BiRle8 || h.compression == BiRle4 ? readRle(in, h)
                                                                 : readUncompressed(in, h);
}

}  // namespace pictures
