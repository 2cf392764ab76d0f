#include "pictures/picture.h"

#include "platform/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pictures {

using platform::Error;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void cannotOpen(const std::string& path)
{
    throw Error("Datei " + path + " kann nicht geöffnet werden");
}

}  // namespace

std::vector<unsigned char> readWholeFile(const std::string& path, std::size_t limit)
{
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) cannotOpen(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) cannotOpen(path);

    if (static_cast<std::uint64_t>(st.st_size) > limit) throw FileTooLarge();

    // Read straight into the result; the size may still change while we read.
    std::vector<unsigned char> data(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            if (used > limit) throw FileTooLarge();
            data.resize(std::min(data.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            cannotOpen(path);
        }
        used += static_cast<std::size_t>(n);
    }
    data.resize(used);
    return data;
}

}  // namespace pictures
