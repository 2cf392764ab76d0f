/*
 * Turns a QImage into the bytes of an uncompressed BMP and saves them to disk. The encoder builds
 * the whole file in one growing byte vector, appending headers, palette and pixel rows strictly in
 * file order through the little-endian helpers, so moving an append shifts everything after it.
 * The writer encodes first and opens the file afterwards.
 */
#include "bmpwriter.h"

#include "platform/base/errors.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace testsupport {

using platform::Error;

namespace {

void put16(std::vector<unsigned char>& out, std::uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    // Low half first keeps the value little-endian: 2835 (0x0B13) becomes 13 0B 00 00.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::vector<unsigned char> encodeBmp(const QImage& source)
{
    const bool indexed = source.format() == QImage::Format_Indexed8;
    // RGB32 gives one QRgb per pixel, which the cast in the row loop relies on.
    const QImage image = indexed ? source : source.convertToFormat(QImage::Format_RGB32);
    const auto w = static_cast<std::uint32_t>(image.width());
    const auto h = static_cast<std::uint32_t>(image.height());
    const std::uint32_t bits = indexed ? 8 : 24;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, giving 151 / 32
    // * 4 = 16 bytes for 15 of pixels.
    const std::uint32_t stride = (w * bits + 31) / 32 * 4;
    const QList<QRgb> palette = indexed ? image.colorTable() : QList<QRgb>();
    const auto colours = static_cast<std::uint32_t>(palette.size());
    const std::uint32_t offBits = 14 + 40 + 4 * colours;

    std::vector<unsigned char> out;
    out.reserve(offBits + stride * h);
    out.push_back('B');
    out.push_back('M');
    put32(out, offBits + stride * h);
    put32(out, 0);
    put32(out, offBits);
    put32(out, 40);
    put32(out, w);
    // A positive height means the bottom row comes first, matching the loop below.
    put32(out, h);
    put16(out, 1);
    put16(out, bits);
    put32(out, 0);  // uncompressed
    put32(out, stride * h);
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, colours);
    put32(out, 0);
    for (QRgb c : palette) {
        out.push_back(static_cast<unsigned char>(qBlue(c)));
        out.push_back(static_cast<unsigned char>(qGreen(c)));
        out.push_back(static_cast<unsigned char>(qRed(c)));
        out.push_back(0);
    }
    // The test decrements y, so the body sees h-1 down to 0, and nothing when h is 0.
    for (std::uint32_t y = h; y-- > 0;) {
        const std::size_t rowStart = out.size();
        const uchar* line = image.constScanLine(static_cast<int>(y));
        if (indexed) {
            out.insert(out.end(), line, line + w);
        } else {
            const auto* px = reinterpret_cast<const QRgb*>(line);
            for (std::uint32_t x = 0; x < w; ++x) {
                out.push_back(static_cast<unsigned char>(qBlue(px[x])));
                out.push_back(static_cast<unsigned char>(qGreen(px[x])));
                out.push_back(static_cast<unsigned char>(qRed(px[x])));
            }
        }
        out.resize(rowStart + stride, 0);
    }
    return out;
}

void writeBmp(const std::string& path, const QImage& image)
{
    const std::vector<unsigned char> bytes = encodeBmp(image);
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    // A failed open and a short write end in the same exception.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        throw Error("Datei " + path + " kann nicht geöffnet werden");
}

}  // namespace testsupport
