#pragma once
// Loading a picture file for display in one go: header, size, and the
// pixels kept at the size the display needs. Runs on any thread; touches no
// widget.
#include "pictures/picture.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <string>

namespace pictures {

enum class Kind { Bmp, Jpeg };

// What tells a file's content apart without reading it: taken before the
// file is opened, so a change while it is read shows as a difference later.
struct FileStamp {
    bool valid = false;  // false: stat failed; never equal to anything
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    std::int64_t ctimeSeconds = 0;
    std::int64_t ctimeNanoseconds = 0;
    bool operator==(const FileStamp& o) const;
};

FileStamp stampOf(const std::string& path);

// A picture as the viewer shows it.
struct Picture {
    // The text of the warning box when loading failed; then nothing else counts.
    std::string loadError;
    // Upright size.
    int width = 0;
    int height = 0;
    // The kept picture; null for a 0 x 0 picture, an empty kept size or a
    // failed decode.
    QImage image;
    // For the general error box at the picture's first paint.
    std::string decodeError;
    FileStamp stamp;
};

// Whether the file at path is still the one p was read from.
bool unchanged(const Picture& p, const std::string& path);

// Loads path as a picture of the given kind. Every failure of the file or
// the header becomes loadError, with the reader's text (BMP: every failure;
// JPEG: a failure while decoding the pixels becomes decodeError instead).
// Pictures are converted to the current screen profile (colour.h) except
// with fewColours. Throws Cancelled once cancel is raised.
Picture load(const std::string& path, Kind kind, const Sizing& sizing, bool fewColours,
             const std::atomic<bool>* cancel = nullptr);

}  // namespace pictures
