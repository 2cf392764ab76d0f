/*
 * Builds BMP files in memory from a plain description, so a test can give a header field a valid
 * or an invalid value and get the bytes that follow from it. A test fills a BmpFile, and bmpFile()
 * lays out file header, info header, masks, palette and pixels with put16() and put32(). Values
 * are written unchecked. Pixels go out as given, so row padding and row order are up to the
 * caller; rle8Pixels() produces them for an RLE8 picture.
 */
#pragma once
// BMP files laid out byte by byte for the reader tests.
#include <QImage>

#include <cstdint>
#include <vector>

namespace bmptest {

using Bytes = std::vector<unsigned char>;


// Low byte first, as BMP wants; bits above the 16th are dropped.
inline void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Describes one BMP file byte by byte; bmpFile() lays it out.
struct BmpFile {
    // 12 selects the core layout with 16-bit sizes and 3-byte palette entries; a longer header
    // needs at least 52 bytes to hold the three masks.
    int headerSize = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bits = 8;
    std::uint32_t compression = 0;
    std::vector<QRgb> palette{};  // written as is (3 bytes per entry in a core file)
    std::uint32_t colorsUsed = 0;
    std::vector<std::uint32_t> masks{};  // R, G, B: behind a 40-byte header, inside longer ones
    Bytes pixels{};
    int planes = 1;
    const char* signature = "BM";
};

inline Bytes bmpFile(const BmpFile& f)
{
    Bytes header;
    put32(header, static_cast<std::uint32_t>(f.headerSize));
    if (f.headerSize == 12) {
        put16(header, static_cast<std::uint32_t>(f.width));
        put16(header, static_cast<std::uint32_t>(f.height));
        put16(header, static_cast<std::uint32_t>(f.planes));
        put16(header, static_cast<std::uint32_t>(f.bits));
    } else {
        put32(header, static_cast<std::uint32_t>(f.width));
        put32(header, static_cast<std::uint32_t>(f.height));
        put16(header, static_cast<std::uint32_t>(f.planes));
        put16(header, static_cast<std::uint32_t>(f.bits));
        put32(header, f.compression);
        put32(header, static_cast<std::uint32_t>(f.pixels.size()));
        put32(header, 2835);
        put32(header, 2835);
        put32(header, f.colorsUsed);
        put32(header, 0);
        if (f.headerSize > 40)
            for (int i = 0; i < 3; ++i)
                put32(header, i < static_cast<int>(f.masks.size()) ? f.masks[static_cast<std::size_t>(i)] : 0);
        // Zero-fills a long header behind its masks. This has to precede the masks of a 40-byte
        // header, which it would cut off again.
        header.resize(static_cast<std::size_t>(f.headerSize), 0);
        if (f.headerSize == 40)
            for (std::uint32_t m : f.masks) put32(header, m);
    }
    for (QRgb c : f.palette) {
        header.push_back(static_cast<unsigned char>(qBlue(c)));
        header.push_back(static_cast<unsigned char>(qGreen(c)));
        header.push_back(static_cast<unsigned char>(qRed(c)));
        if (f.headerSize != 12) header.push_back(0);
    }
    Bytes out{static_cast<unsigned char>(f.signature[0]), static_cast<unsigned char>(f.signature[1])};
    // Masks and palette are in header by now, so with 40 bytes and two colours the pixels start at
    // 14 + 40 + 8 = 62.
    const auto offBits = static_cast<std::uint32_t>(14 + header.size());
    put32(out, offBits + static_cast<std::uint32_t>(f.pixels.size()));
    put32(out, 0);
    put32(out, offBits);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), f.pixels.begin(), f.pixels.end());
    return out;
}

// An RLE8 picture's codes: runs of equal pixels and absolute runs of
// differing ones, row by row from the bottom, then the end of the bitmap.
inline Bytes rle8Pixels(const QImage& indexed)
{
    Bytes out;
    for (int y = indexed.height() - 1; y >= 0; --y) {
        const uchar* row = indexed.constScanLine(y);
        const int w = indexed.width();
        for (int x = 0; x < w;) {
            int run = 1;
            while (x + run < w && run < 255 && row[x + run] == row[x]) ++run;
            if (run >= 2) {
                out.insert(out.end(), {static_cast<unsigned char>(run), row[x]});
                x += run;
                continue;
            }
            int n = 1;
            while (x + n < w && n < 255 && row[x + n] != row[x + n - 1]) ++n;
            // After a 0 byte, counts 0, 1 and 2 mean end of line, end of bitmap and delta, so a
            // shorter stretch goes out as runs of one.
            if (n < 3) {
                out.insert(out.end(), {1, row[x]});
                ++x;
                continue;
            }
            out.insert(out.end(), {0, static_cast<unsigned char>(n)});
            out.insert(out.end(), row + x, row + x + n);
            // Absolute runs are padded to an even length: the row 5 5 5 7 8 9 becomes 3 5, 0 3 7 8
            // 9 0, then 0 0.
            if (n & 1) out.push_back(0);
            x += n;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

}  // namespace bmptest
