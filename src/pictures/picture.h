#pragma once
// What the picture readers share: the size limits, where the bytes come
// from, how big a picture is kept, and what a reader hands back; and the
// picture the viewer keeps, with what it was made from.
#include <QImage>
#include <QSize>

#include <atomic>
#include <chrono>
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

// How long a thread has been inside one file-system call: a share that
// stopped answering does not return from it, while a picture that only
// takes long to decode is never long in one. A thread opts in with
// WatchedFileCalls; stampOf and FileSource mark their calls with FileCall.
class FileCallWatch {
public:
    // Zero while no call is in flight.
    std::chrono::steady_clock::duration inCall() const;

private:
    friend class FileCall;
    // When the call in flight began; 0 while there is none.
    std::atomic<std::chrono::steady_clock::rep> since_{0};
};

// While it lives, the file calls of this thread are marked on watch.
class WatchedFileCalls {
public:
    explicit WatchedFileCalls(FileCallWatch* watch);
    ~WatchedFileCalls();
    WatchedFileCalls(const WatchedFileCalls&) = delete;
    WatchedFileCalls& operator=(const WatchedFileCalls&) = delete;
};

// One file call of this thread, marked on its watch (if any) while it lasts.
class FileCall {
public:
    FileCall();
    ~FileCall();
    FileCall(const FileCall&) = delete;
    FileCall& operator=(const FileCall&) = delete;
};

// This file, at this stamp, for this display: what a kept picture was made
// from, and what a step asks for. The kept size depends on the display area
// and its pixel ratio, the colours on whether the display has a palette.
struct Key {
    std::string path;
    Kind kind = Kind::Jpeg;
    FileStamp stamp;
    QSize area;
    double pixelRatio = 1.0;
    bool fewColours = false;
};

// The same file for the same display, whatever the stamps: work on one is
// work on the other.
bool sameTarget(const Key& a, const Key& b);

// Whether a picture kept under `kept` may be shown for `wanted`, which
// carries the file's stamp of now: the same file for the same display,
// unchanged since it was read. A stamp that could not be taken matches
// nothing, so such a file is read again.
bool mayUse(const Key& kept, const Key& wanted);

// A picture as the viewer shows it.
struct Picture {
    // What it was made from, with the file's stamp from before the read.
    Key key;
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
};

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

// The text of a read that failed, the same for every kind of picture.
inline constexpr const char* readErrorText = "Stream-Read-Fehler";

// Thrown by a ByteSource whose read failed (EIO, ETIMEDOUT, ESTALE, any
// error): the bytes are not to be had, which is not the end of the file.
class ReadFailed : public std::runtime_error {
public:
    ReadFailed() : std::runtime_error(readErrorText) {}
};

// Random access to a picture's bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies up to n bytes from offset `at`; fewer at the end (or when the
    // file shrank meanwhile). Throws ReadFailed when the read fails, and
    // nothing else.
    virtual std::size_t read(std::uint64_t at, void* into, std::size_t n) const = 0;
};

// Thrown by FileSource for a file over its limit; the loader turns it into
// the failure text of the picture's kind.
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
