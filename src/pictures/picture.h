#pragma once
// What the picture readers share: the size limits, where the bytes come
// from, how big a picture is kept, and what a reader hands back.
#include <QImage>
#include <QSize>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pictures {

// No picture may have more pixels than this (2^29, a 500-megapixel
// panorama) or be wider or higher than maxPictureSide. Only the kept picture
// is held in memory, so the limit bounds decoding time, not memory.
constexpr std::int64_t maxPicturePixels = std::int64_t{1} << 29;
constexpr std::int64_t maxPictureSide = 65535;

inline bool pictureSizeAllowed(std::int64_t w, std::int64_t h)
{
    return w >= 0 && h >= 0 && w <= maxPictureSide && h <= maxPictureSide &&
           w * h <= maxPicturePixels;
}

// No picture file may be larger than this, so a huge or endlessly growing
// file cannot keep a reader busy without bound.
constexpr std::size_t maxPictureFileBytes = std::size_t{1} << 30;

// The size a picture is kept at, from its upright size: its display size
// when it is shrunk, its own size otherwise. Must not depend on anything
// but its argument: it may run on the look-ahead thread.
using Sizing = std::function<QSize(QSize upright)>;

// What a reader hands back. width and height are the upright size; image is
// the kept picture (null for a 0 x 0 picture or when decoding failed at the
// start); decodeError is the text of a failure while the pixels were
// decoded, with whatever was decoded before it in image.
struct Decoded {
    int width = 0;
    int height = 0;
    QImage image;
    std::string decodeError;
};

// Thrown when the caller's cancel flag was raised during a read.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline bool isCancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Random access to a picture's bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies up to n bytes from offset `at`; fewer at the end (or when the
    // file shrank meanwhile). Never throws.
    virtual std::size_t read(std::uint64_t at, void* into, std::size_t n) const = 0;
};

// Thrown by FileSource for a file over its limit; each reader turns it into
// its own failure text.
class FileTooLarge : public std::runtime_error {
public:
    FileTooLarge() : std::runtime_error("file too large") {}
};

// A regular file, read where needed. Throws platform::Error("Datei <path>
// kann nicht geöffnet werden") when it cannot be opened for reading or is no
// regular file (a FIFO or device is never read, so it cannot block us), and
// FileTooLarge for a file of more than limit bytes.
class FileSource : public ByteSource {
public:
    explicit FileSource(const std::string& path, std::size_t limit = maxPictureFileBytes);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t at, void* into, std::size_t n) const override;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace pictures
