#pragma once
// Pictures made on the fly for the reader and image-control tests.
#include "jpegwriter.h"
#include "memorysource.h"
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

// libjpeg's decompressor over bytes, with their header read.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};

    explicit Decompressor(const std::vector<unsigned char>& bytes)
    {
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// The whole picture decoded at full size, the reference for what the viewer
// keeps of it: libjpeg's defaults, colour to RGB32, greyscale and fewColours to at
// most 236 palette entries.
inline QImage fullDecode(const std::vector<unsigned char>& bytes, bool fewColours)
{
    Decompressor d(bytes);
    jpeg_decompress_struct& cinfo = d.cinfo;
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
