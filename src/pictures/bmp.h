#pragma once
// Reader for Windows BMP files.
//
// Headers: the 12-byte core header and the 40, 52, 56, 108 and 124-byte info
// headers. Pixels: 1, 4 and 8 bits with a palette (uncompressed, RLE8, RLE4),
// 16 and 32 bits (uncompressed or with bit-field masks), 24 bits; rows bottom
// up or, with a negative height, top down. Channels narrower or wider than 8
// bits are scaled to 8 bits, rounded to nearest.
//
// The header is read first; then only the rows and columns the kept size
// shows are read and converted (see sampling.h), so the file is never held
// whole. Palette pictures become QImage::Format_Indexed8 (the colour table
// always has 2^bits entries, missing ones black); all others
// QImage::Format_RGB32. Pixels that RLE codes never reach are palette
// index 0.
//
// Errors (platform::Error): "Bitmap ist ungültig" for a header we cannot
// honour (no "BM", plane count not 1, unknown compression or bit count, zero
// or over-limit size, see picture.h), "Stream-Read-Fehler" when the data
// ends early. An empty source is a 0 x 0 picture.
//
// With a screen profile the kept pixels (or the colour table) are converted
// from the profile a 124-byte header embeds to the screen's, see colour.h.
// A linked profile names another file; it is never opened.
#include "pictures/colour.h"
#include "pictures/picture.h"

#include <atomic>

namespace pictures {

Decoded readBmp(const ByteSource& in, const Sizing& sizing, const std::atomic<bool>* cancel = nullptr,
                const colour::ScreenProfile* screen = nullptr);

}  // namespace pictures
