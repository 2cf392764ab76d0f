#pragma once
// The one EXIF field a viewer needs: which way up the camera was held.
#include <cstddef>

namespace pictures {

// The Orientation tag (0x0112) of IFD0 in the body of a JPEG APP1 segment
// that starts with "Exif\0\0", as 1 to 8. Anything else, a damaged block,
// or a value out of range gives 1: shown as stored. Reads only within
// [data, data + size).
int exifOrientation(const unsigned char* data, std::size_t size);

}  // namespace pictures
