#pragma once
// What the picture readers share: the size limit and reading a whole file.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pictures {

// No picture may have more pixels than this (2^27, about 134 megapixels) or
// be wider or higher than maxPictureSide. A 100-megapixel photo still loads,
// and a decoded picture stays below 512 MiB even at 32 bits per pixel, so a
// lying header cannot make us allocate without bound.
constexpr std::int64_t maxPicturePixels = std::int64_t{1} << 27;
constexpr std::int64_t maxPictureSide = 65535;

inline bool pictureSizeAllowed(std::int64_t w, std::int64_t h)
{
    return w >= 0 && h >= 0 && w <= maxPictureSide && h <= maxPictureSide &&
           w * h <= maxPicturePixels;
}

// No picture file may be larger than this: every picture within the pixel
// limit fits (a 32-bit BMP at the limit is 512 MiB), and a huge or endlessly
// growing file cannot make us read without bound.
constexpr std::size_t maxPictureFileBytes = std::size_t{1} << 30;

// Thrown by readWholeFile for a file over its limit; each reader turns it into
// its own failure text.
class FileTooLarge : public std::runtime_error {
public:
    FileTooLarge() : std::runtime_error("file too large") {}
};

// The whole content of a regular file. Throws platform::Error("Datei <path>
// kann nicht geöffnet werden") when it cannot be opened for reading or is no
// regular file (a FIFO or device is never read, so it cannot block us).
// A file of more than limit bytes throws FileTooLarge.
std::vector<unsigned char> readWholeFile(const std::string& path, std::size_t limit = maxPictureFileBytes);

}  // namespace pictures
