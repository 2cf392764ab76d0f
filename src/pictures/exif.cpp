/*
 * Finds the orientation by walking the first TIFF directory entry by entry. Tiff supplies the byte
 * order and offsets counted from the byte-order mark; its u16 and u32 check no bounds, so a size
 * test or has() must cover the bytes first.
 */
#include "pictures/exif.h"

#include <cstdint>
#include <cstring>

namespace pictures {

namespace {

constexpr int asStored = 1;
constexpr std::uint16_t orientationTag = 0x0112;
constexpr std::uint16_t typeShort = 3;

// The TIFF structure behind "Exif\0\0", in its own byte order.
struct Tiff {
    const unsigned char* d;
    std::size_t n;
    bool bigEndian;

    // Testing at first keeps n - at from wrapping below zero.
    bool has(std::uint64_t at, std::uint64_t len) const { return at <= n && len <= n - at; }
    std::uint32_t u16(std::size_t at) const
    {
        return bigEndian ? std::uint32_t{d[at]} << 8 | d[at + 1] : std::uint32_t{d[at + 1]} << 8 | d[at];
    }
    std::uint32_t u32(std::size_t at) const
    {
        return bigEndian ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
    }
};

}  // namespace

int exifOrientation(const unsigned char* data, std::size_t size)
{
    static const unsigned char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    // The 8 extra bytes cover the TIFF header, read below without has().
    if (size < sizeof kExif + 8 || std::memcmp(data, kExif, sizeof kExif) != 0) return asStored;
    Tiff t{data + sizeof kExif, size - sizeof kExif, false};
    if (t.d[0] == 'M' && t.d[1] == 'M')
        t.bigEndian = true;
    else if (!(t.d[0] == 'I' && t.d[1] == 'I'))
        return asStored;
    if (t.u16(2) != 42) return asStored;

    const std::uint32_t ifd = t.u32(4);
    if (!t.has(ifd, 2)) return asStored;
    const std::uint32_t entries = t.u16(ifd);
    // Widened to 64 bits, since an offset near 2^32 plus 2 would wrap to a small one and pass.
    if (!t.has(std::uint64_t{ifd} + 2, std::uint64_t{entries} * 12)) return asStored;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if (t.u16(e) != orientationTag) continue;
        if (t.u16(e + 2) != typeShort || t.u32(e + 4) != 1) return asStored;
        // A short fills the first two bytes of the four-byte value field: big-endian 00 06 00 00
        // gives 6 here, where u32 would give 0x00060000.
        const std::uint32_t v = t.u16(e + 8);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : asStored;
    }
    return asStored;
}

}  // namespace pictures
