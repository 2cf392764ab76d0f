#pragma once
// Reader for Windows BMP files.
//
// Headers: the 12-byte core header and the 40, 52, 56, 108 and 124-byte info
// headers. Pixels: 1, 4 and 8 bits with a palette (uncompressed, RLE8, RLE4),
// 16 and 32 bits (uncompressed or with bit-field masks), 24 bits; rows bottom
// up or, with a negative height, top down.
//
// Palette pictures become QImage::Format_Indexed8 (the colour table always has
// 2^bits entries, missing ones black); all others QImage::Format_RGB32.
//
// Errors (platform::Error): "Bitmap ist ungültig" for a header we cannot
// honour (no "BM", plane count not 1, unknown compression or bit count, zero
// or over-limit size, see picture.h), "Stream-Read-Fehler" when the data ends
// early, and the file-open text from readWholeFile. An empty file is a 0 x 0
// picture.
#include <QImage>

#include <cstddef>
#include <string>

namespace pictures {

class Bitmap {
public:
    void loadFromFile(const std::string& path);
    void loadFromMemory(const unsigned char* data, std::size_t size);

    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    // Null for a 0 x 0 picture.
    const QImage& image() const { return image_; }

private:
    QImage image_;
};

}  // namespace pictures
