/*
 * Reads picture bytes from regular files, stamps files so that a later change shows, and times
 * file-system calls. Each FileCall writes its start time to the watch its thread registered
 * through WatchedFileCalls, and another thread can read the time elapsed from that watch. stampOf
 * goes by path, while FileSource keeps one open descriptor and the size it had at opening.
 */
#include "pictures/picture.h"

#include "platform/base/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pictures {

// An invalid stamp is unequal even to itself, so two failed stats do not pass for an unchanged
// file.
bool FileStamp::operator==(const FileStamp& o) const
{
    return valid && o.valid && device == o.device && inode == o.inode && size == o.size &&
           mtimeSeconds == o.mtimeSeconds && mtimeNanoseconds == o.mtimeNanoseconds &&
           ctimeSeconds == o.ctimeSeconds && ctimeNanoseconds == o.ctimeNanoseconds;
}

namespace {

thread_local FileCallWatch* watched = nullptr;

}  // namespace

std::chrono::steady_clock::duration FileCallWatch::inCall() const
{
    // Loaded once: a second load could find 0 after the call ended, and the result would be the
    // whole time since the clock's epoch.
    const auto since = since_.load();
    if (since == 0) return {};
    return std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(since);
}

WatchedFileCalls::WatchedFileCalls(FileCallWatch* watch) { watched = watch; }

WatchedFileCalls::~WatchedFileCalls() { watched = nullptr; }

FileCall::FileCall()
{
    if (watched) watched->since_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

FileCall::~FileCall()
{
    // Clears the mark outright, so FileCall objects must not nest on a thread: the end of the
    // inner one would hide the rest of the outer call.
    if (watched) watched->since_ = 0;
}

FileStamp stampOf(const std::string& path)
{
    struct stat st {};
    FileStamp s;
    const int rc = [&] {
        const FileCall call;
        return ::stat(path.c_str(), &st);
    }();
    if (rc != 0) return s;
    s.valid = true;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    s.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    s.ctimeSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    s.ctimeNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return s;
}

bool sameTarget(const Key& a, const Key& b)
{
    return a.path == b.path && a.kind == b.kind && a.area == b.area && a.pixelRatio == b.pixelRatio &&
           a.fewColours == b.fewColours;
}

bool mayUse(const Key& kept, const Key& wanted) { return sameTarget(kept, wanted) && kept.stamp == wanted.stamp; }

FileSource::FileSource(const std::string& path, std::size_t limit)
{
    // The destructor does not run when the constructor throws, so the descriptor must be closed
    // here.
    auto cannotOpen = [&] {
        if (fd_ >= 0) ::close(fd_);
        return platform::Error("Datei " + path + " kann nicht geöffnet werden");
    };
    const FileCall call;
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw cannotOpen();
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw cannotOpen();
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd_);
        throw FileTooLarge();
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

FileSource::~FileSource()
{
    const FileCall call;
    ::close(fd_);
}

std::size_t FileSource::read(std::uint64_t at, void* into, std::size_t n) const
{
    // Never past the size we started with: a growing file cannot keep us reading.
    if (at >= size_) return 0;
    // at is below size_ here, so the subtraction cannot wrap: with size_ 1000 and at 990, a
    // request for 64 bytes becomes 10.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at));
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = [&] {
            const FileCall call;
            return ::pread(fd_, static_cast<char*>(into) + done, n - done, static_cast<off_t>(at + done));
        }();
        if (got < 0 && errno == EINTR) continue;
        // A share that fails mid-file must not pass for a short file.
        if (got < 0) throw ReadFailed();
        // The file shrank since it was opened; the caller gets the bytes so far and sees the short
        // count.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace pictures
