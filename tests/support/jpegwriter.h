#pragma once
// JPEG files made with libjpeg's compressor, and EXIF blocks to put in them,
// for tests and the demo's pictures.
#include <QImage>

#include <array>
#include <cstdio>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

struct JpegOptions {
    int quality = 95;
    bool progressive = false;
    // Colour with chroma at full resolution instead of halved both ways.
    bool fullChroma = false;
    // The colour space stored; JCS_UNKNOWN: libjpeg's choice for the input.
    J_COLOR_SPACE stored = JCS_UNKNOWN;
    // With stored set: whether Adobe's marker (inverted CMYK) is written.
    bool adobe = true;
    // An APP1 segment written right after the JFIF header; none when empty.
    Bytes app1;
};

// Compresses w x h pixels of `components` bytes each in colour space
// `input`; row(y, buffer) fills each row in turn. Throws
// std::runtime_error with libjpeg's message when it fails.
Bytes compressJpeg(int w, int h, int components, J_COLOR_SPACE input, const JpegOptions& options,
                   const std::function<void(int y, unsigned char* row)>& row);

// img as colour (RGB) or greyscale.
Bytes encodeJpeg(const QImage& img, bool grey, bool progressive = false, int quality = 95, bool fullChroma = false);

// A CMYK picture (4 bytes a pixel, w * h of them) stored as CMYK or YCCK;
// adobe = false leaves out the marker that says the values are inverted.
Bytes encodeCmyk(const std::vector<std::array<unsigned char, 4>>& pixels, int w, int h, J_COLOR_SPACE stored,
                 bool adobe);

// An EXIF block whose IFD0 holds the orientation, in either byte order;
// withMake puts a tag before it (the camera's maker, "Cam").
Bytes exifBlock(int orientation, bool bigEndian = false, bool withMake = true);

// The JPEG with an APP1 segment of the given body right after its start.
Bytes withApp1(const Bytes& jpeg, const Bytes& body);

}  // namespace testsupport
