#pragma once
// Pictures made on the fly for the reader and image-control tests.
#include "pictures/loader.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace picturetest {

// A smooth test pattern: red grows to the right, green downwards, blue stays
// low, so swapped channels or rows show at once.
inline QImage pattern(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 255 / (w > 1 ? w - 1 : 1), y * 255 / (h > 1 ? h - 1 : 1),
                                    60));
    return img;
}

// libjpeg's compressor over w x h pixels of the given colour space; configure
// adjusts the defaults, and row(y, buffer) fills each row in turn.
template <class Configure, class Row>
std::vector<unsigned char> compress(int w, int h, int components, J_COLOR_SPACE space, Configure configure, Row row)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    configure(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> line(static_cast<std::size_t>(w) * static_cast<std::size_t>(components));
    while (cinfo.next_scanline < cinfo.image_height) {
        row(static_cast<int>(cinfo.next_scanline), line.data());
        JSAMPROW r = line.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<unsigned char> out(buf, buf + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buf);
    return out;
}

// Compresses img with libjpeg: colour or greyscale, baseline or progressive;
// colour with chroma halved both ways (libjpeg's default) or, with
// fullChroma, at full resolution.
inline std::vector<unsigned char> encodeJpeg(const QImage& img, bool grey, bool progressive = false,
                                             int quality = 95, bool fullChroma = false)
{
    return compress(
        img.width(), img.height(), grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB,
        [&](jpeg_compress_struct& cinfo) {
            jpeg_set_quality(&cinfo, quality, TRUE);
            if (fullChroma) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
            if (progressive) jpeg_simple_progression(&cinfo);
        },
        [&](int y, unsigned char* row) {
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (grey) {
                    row[x] = static_cast<unsigned char>(qGray(c));
                } else {
                    row[3 * x] = static_cast<unsigned char>(qRed(c));
                    row[3 * x + 1] = static_cast<unsigned char>(qGreen(c));
                    row[3 * x + 2] = static_cast<unsigned char>(qBlue(c));
                }
            }
        });
}

// A CMYK picture (4 bytes a pixel, w * h of them) compressed by libjpeg as
// CMYK or YCCK. libjpeg marks both with an Adobe marker, which says the
// values are inverted; adobe = false leaves the marker out (CMYK only).
inline std::vector<unsigned char> encodeCmyk(const std::vector<std::array<unsigned char, 4>>& pixels, int w,
                                             int h, J_COLOR_SPACE space, bool adobe)
{
    return compress(
        w, h, 4, JCS_CMYK,
        [&](jpeg_compress_struct& cinfo) {
            jpeg_set_colorspace(&cinfo, space);
            cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
            jpeg_set_quality(&cinfo, 100, TRUE);
        },
        [&](int y, unsigned char* row) {
            std::memcpy(row, pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)].data(),
                        static_cast<std::size_t>(w) * 4);
        });
}

// The JPEG with an APP1 segment of the given body right after its start.
inline std::vector<unsigned char> withApp1(const std::vector<unsigned char>& jpeg,
                                           const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t len = body.size() + 2;
    out.insert(out.end(), {0xFF, 0xE1, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)});
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// An ICC profile cut into the chunks of a JPEG's APP2 segments, of at most
// chunkBytes each.
struct Chunk {
    int seq;
    int count;
    std::vector<unsigned char> data;
};

inline std::vector<Chunk> chunksOf(const std::vector<unsigned char>& icc, std::size_t chunkBytes = 65519)
{
    std::vector<Chunk> out;
    const int count = static_cast<int>((icc.size() + chunkBytes - 1) / chunkBytes);
    for (int i = 0; i < count; ++i) {
        const std::size_t from = static_cast<std::size_t>(i) * chunkBytes;
        const std::size_t to = std::min(icc.size(), from + chunkBytes);
        out.push_back({i + 1, count, std::vector<unsigned char>(icc.begin() + static_cast<std::ptrdiff_t>(from),
                                           icc.begin() + static_cast<std::ptrdiff_t>(to))});
    }
    return out;
}

// The JPEG with the chunks as APP2 "ICC_PROFILE" segments right after its
// start, in the order given.
inline std::vector<unsigned char> withChunks(const std::vector<unsigned char>& jpeg, const std::vector<Chunk>& chunks)
{
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + 2);
    for (const Chunk& c : chunks) {
        const std::size_t len = 2 + 12 + 2 + c.data.size();
        out.insert(out.end(), {0xFF, 0xE2, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)});
        const char tag[] = "ICC_PROFILE";
        out.insert(out.end(), tag, tag + sizeof tag);
        out.push_back(static_cast<unsigned char>(c.seq));
        out.push_back(static_cast<unsigned char>(c.count));
        out.insert(out.end(), c.data.begin(), c.data.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

inline std::vector<unsigned char> withProfile(const std::vector<unsigned char>& jpeg, const std::vector<unsigned char>& icc, std::size_t chunkBytes = 65519)
{
    return withChunks(jpeg, chunksOf(icc, chunkBytes));
}

// An EXIF block whose IFD0 holds the orientation (and a tag before it), in
// either byte order.
inline std::vector<unsigned char> exifBlock(int orientation, bool bigEndian = false)
{
    std::vector<unsigned char> b{'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](unsigned v) {
        const unsigned char hi = static_cast<unsigned char>(v >> 8), lo = static_cast<unsigned char>(v);
        b.insert(b.end(), bigEndian ? std::initializer_list<unsigned char>{hi, lo}
                                    : std::initializer_list<unsigned char>{lo, hi});
    };
    auto u32 = [&](std::uint32_t v) {
        if (bigEndian) { u16(v >> 16); u16(v & 0xFFFF); } else { u16(v & 0xFFFF); u16(v >> 16); }
    };
    b.insert(b.end(), bigEndian ? std::initializer_list<unsigned char>{'M', 'M'}
                                : std::initializer_list<unsigned char>{'I', 'I'});
    u16(42);
    u32(8);
    u16(2);
    u16(0x010F); u16(2); u32(4); b.insert(b.end(), {'C', 'a', 'm', 0});  // Make, "Cam"
    u16(0x0112); u16(3); u32(1); u16(static_cast<unsigned>(orientation)); u16(0);
    u32(0);
    return b;
}

// Every size kept as it is.
inline QSize natural(QSize s) { return s; }

// A load of the file at path, kept at its own size.
inline pictures::Job naturalJob(const std::string& path, pictures::Kind kind, bool fewColours = false)
{
    pictures::Job job;
    job.key.path = path;
    job.key.kind = kind;
    job.key.fewColours = fewColours;
    job.sizing = natural;
    return job;
}

// The whole picture decoded as the viewer did before it kept only what it
// shows: libjpeg's defaults, colour to RGB32, greyscale and fewColours to at
// most 236 palette entries.
inline QImage fullDecode(const std::vector<unsigned char>& bytes, bool fewColours)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool indexed = grey || fewColours;
    if (indexed) {
        cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
    } else {
        cinfo.out_color_space = JCS_EXT_BGRA;
    }
    jpeg_start_decompress(&cinfo);
    QImage img(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
               indexed ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (indexed) {
        QList<QRgb> table;
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i)
            table.append(grey ? qRgb(cinfo.colormap[0][i], cinfo.colormap[0][i], cinfo.colormap[0][i])
                              : qRgb(cinfo.colormap[0][i], cinfo.colormap[1][i], cinfo.colormap[2][i]));
        img.setColorTable(table);
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = img.scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return img;
}

// What the screen shows of a picture drawn over a display area of the given
// size, as the image control draws it: pixels dropped or repeated by Qt.
inline QImage onScreen(const QImage& picture, QSize display)
{
    QImage screen(display, QImage::Format_RGB32);
    screen.fill(Qt::white);
    QPainter p(&screen);
    p.drawImage(QRect(QPoint(0, 0), display), picture);
    p.end();
    return screen;
}

// Largest difference of any channel between two colours.
inline int colourDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace picturetest
