#include "platform/fs/dirlist.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int errorCode(int errnum)
{
    switch (errnum) {
    case ENOENT:
    case ENOTDIR:
        return errPathNotFound;
    case EACCES:
    case EPERM:
        return errAccessDenied;
    case EMFILE:
    case ENFILE:
        return errTooManyOpenFiles;
    case ENOMEM:
        return errNotEnoughMemory;
    case ENAMETOOLONG:
        return errNameTooLong;
    case EIO:
        return errIoDevice;
    case ELOOP:
        return errCantResolveName;
    default:
        return errOtherBase + errnum;
    }
}

bool passesMask(int attr, int mask)
{
    const int special = faHidden | faSysFile | faVolumeID | faDirectory;
    return (attr & special & ~mask) == 0;
}

namespace {

char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool nameLess(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    // Equal bytes fold alike: only where the raw bytes differ is folding asked.
    // A camera's names share long prefixes, and folders are sorted on every listing.
    for (std::size_t i = 0;; ++i) {
        i = static_cast<std::size_t>(std::mismatch(a.begin() + i, a.begin() + n, b.begin() + i).first - a.begin());
        if (i == n) break;
        const auto x = static_cast<unsigned char>(foldAscii(a[i]));
        const auto y = static_cast<unsigned char>(foldAscii(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Same name but for letter case: the raw bytes decide, so the order is total.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// The bytes at..at+7 of name as a number, the first the highest, ASCII
// letters folded as by foldAscii. Bytes past the end count as 0, below any
// byte of a name: a name that is the start of another comes first, as with
// nameLess. All eight bytes are folded at once: this runs for every entry
// of every folder.
std::uint64_t foldedWord(const std::string& name, std::size_t at)
{
    std::uint64_t w = 0;
    if (at < name.size()) std::memcpy(&w, name.data() + at, std::min<std::size_t>(8, name.size() - at));
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    constexpr std::uint64_t ones = 0x0101010101010101, tops = 0x8080808080808080;
    const std::uint64_t low = w & ~tops;  // below 0x80 in every byte, so no carry crosses a byte
    const std::uint64_t fromA = low + ones * (0x80 - 'a');     // top bit set where the byte is 'a' or above
    const std::uint64_t pastZ = low + ones * (0x80 - 'z' - 1); // ... and where above 'z'
    const std::uint64_t lower = fromA & ~pastZ & ~w & tops;    // ASCII lower-case letters only
    return w - (lower >> 2);                                   // 0x80 >> 2 is 'a' - 'A'
}

// Sorts the entries from `from` on by nameLess. Most names are told apart
// by their first 16 bytes: folded once into two numbers, they are compared
// as such, and nameLess decides only where those are equal.
void sortByName(std::vector<DirEntry>& v, std::size_t from)
{
    struct Key {
        std::uint64_t high = 0, low = 0;
        std::size_t at = 0;
    };
    std::vector<Key> keys(v.size() - from);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& n = v[from + i].name;
        keys[i] = {foldedWord(n, 0), foldedWord(n, 8), from + i};
    }
    std::sort(keys.begin(), keys.end(), [&v](const Key& a, const Key& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        return nameLess(v[a.at].name, v[b.at].name);
    });
    std::vector<DirEntry> sorted;
    sorted.reserve(keys.size());
    for (const Key& k : keys) sorted.push_back(std::move(v[k.at]));
    std::move(sorted.begin(), sorted.end(), v.begin() + static_cast<std::ptrdiff_t>(from));
}

bool matchesAll(const std::string& pattern) { return pattern == "*.*" || pattern == "*"; }

// Attributes of a directory entry; false for what the listing leaves out.
// d_type saves a stat() for plain files and folders, which are nearly all.
bool classify(int dirfd, const char* name, unsigned char type, int& attr)
{
    if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(dirfd, name, &st, 0) == 0) {
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
        } else if (type == DT_UNKNOWN && fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;  // gone since the folder was read
        } else {
            type = DT_REG;  // a broken link: a file that cannot be opened
        }
    }
    if (type == DT_DIR) {
        attr = faDirectory;
    } else if (type == DT_REG) {
        attr = 0;
    } else {
        return false;  // pipes, sockets and devices could block a reader
    }
    if (name[0] == '.') attr |= faHidden;
    return true;
}

// The folder a thread is reading: open, so that its entries are tested
// relative to it (the kernel then looks up one name instead of the path),
// with its entries for the thread's next listing of it.
struct Reading {
    int fd = -1;
    std::string folder;  // ends in "/"
    std::string pattern;
    std::vector<DirEntry> entries;  // "." and ".." first, the rest sorted
    std::size_t dots = 0;
    bool listedAgain = false;  // its one reuse is spent

    ~Reading() { close(); }
    void close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
        folder.clear();
        entries.clear();
    }

    // The name within this folder, or nullptr where path is not in it.
    const char* nameIn(const std::string& path) const
    {
        if (fd < 0 || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return nullptr;
        if (path.find('/', folder.size()) != std::string::npos) return nullptr;
        return path.c_str() + folder.size();
    }

};

// Every thread reads its own folder: what it keeps is its own.
thread_local Reading reading;
thread_local std::vector<char> buffer;

// The folder whose files another thread listed and this one tests: opened
// once for all of them, as a path only (on a share that costs no request).
struct Testing {
    int fd = -1;
    std::string folder;  // ends in "/"

    ~Testing() { close(); }
    void close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
        folder.clear();
    }
    // The folder's descriptor and the name within it; AT_FDCWD and the
    // whole path where the folder cannot be opened.
    std::pair<int, const char*> in(const std::string& path)
    {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return {AT_FDCWD, path.c_str()};
        if (fd < 0 || folder.size() != slash + 1 || path.compare(0, slash + 1, folder) != 0) {
            close();
            folder.assign(path, 0, slash + 1);
            fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return {AT_FDCWD, path.c_str()};
        }
        return {fd, path.c_str() + slash + 1};
    }
};
thread_local Testing testing;

// Non-blocking, so that nothing that slipped past the listing can hang the scan.
constexpr int openForTest = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The entries matching pattern into r, "." and ".." first, the rest sorted;
// the folder stays open after a complete reading.
int readFolder(Reading& r, const std::string& folder, const std::string& pattern)
{
    r.close();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errorCode(errno);
    const bool all = matchesAll(pattern);
    auto& out = r.entries;
    for (const char* dot : {".", ".."}) {
        if (all || fnmatch(pattern.c_str(), dot, FNM_CASEFOLD) == 0) out.push_back({dot, std::string(), faDirectory});
    }
    const std::size_t dots = out.size();
    out.reserve(64);  // a camera's folder, without growing
    // Read in one go with getdents64: readdir() would cost an fstat and two fcntl per folder.
    int code = 0;
    buffer.resize(32768);
    for (;;) {
        const ssize_t n = getdents64(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            if (n < 0) code = errorCode(errno);
            break;
        }
        for (ssize_t off = 0; off < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (!all && fnmatch(pattern.c_str(), name, FNM_PERIOD | FNM_CASEFOLD) != 0) continue;
            int attr = 0;
            if (classify(fd, name, d->d_type, attr)) out.push_back({name, std::string(), attr});
        }
    }
    if (code != 0) {
        ::close(fd);
        out.clear();
        return code;
    }
    sortByName(out, dots);
    r.fd = fd;
    r.folder = folder;
    r.pattern = pattern;
    r.dots = dots;
    r.listedAgain = false;
    return 0;
}

class PosixFileSystem : public FileSystem {
public:
    int openListing(const std::string& folder, const std::string& pattern, int mask, DirEntry& entry,
                    std::unique_ptr<DirListing>& listing) override
    {
        listing.reset();
        Reading& r = reading;
        if (r.fd >= 0 && !r.listedAgain && r.folder == folder && r.pattern == pattern) {
            // The walk lists every folder twice in a row, for files and for
            // subfolders: the second listing is served from the first reading.
            r.listedAgain = true;
        } else if (const int code = readFolder(r, folder, pattern); code != 0) {
            return code;
        }
        auto l = std::make_unique<Listing>(r, mask);
        if (l->next(entry) != 0) return errFileNotFound;
        listing = std::move(l);
        return 0;
    }

    bool canopenfile(const std::string& path) override
    {
        const Reading& r = reading;
        const char* name = r.nameIn(path);
        const int fd = ::openat(name ? r.fd : AT_FDCWD, name ? name : path.c_str(), openForTest);
        if (fd < 0) return false;
        struct stat st {};
        const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        return ok;
    }

    bool isdir(const std::string& path, FolderId& id) override
    {
        const Reading& r = reading;
        const char* name = r.nameIn(path);
        struct stat st {};
        if (fstatat(name ? r.fd : AT_FDCWD, name ? name : path.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode))
            return false;
        id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return true;
    }

    bool canopenlisted(const std::string& path) override
    {
        const Reading& r = reading;
        const char* name = r.nameIn(path);
        const auto [dirfd, rel] = name ? std::pair<int, const char*>{r.fd, name} : testing.in(path);
        const int fd = ::openat(dirfd, rel, openForTest);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

    void folderDone() override
    {
        reading.close();
        testing.close();
    }

private:
    class Listing : public DirListing {
    public:
        Listing(const Reading& r, int mask) : r_(r), mask_(mask) {}
        int next(DirEntry& entry) override
        {
            const auto& v = r_.entries;
            while (pos_ < v.size()) {
                entry = v[pos_++];
                if (passesMask(entry.attr, mask_)) return 0;
            }
            return errNoMoreFiles;
        }

    private:
        const Reading& r_;
        int mask_;
        std::size_t pos_ = 0;
    };
};

}  // namespace

FileSystem& posixFileSystem()
{
    static PosixFileSystem fs;
    return fs;
}

bool ownFileTable()
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps one book of descriptors for the whole process:
    // the same number in two tables would look like a race to it.
    return false;
#endif
    // A copy of the process's table, of which all but 0, 1 and 2 are
    // closed: a helper then holds no other file, socket or pipe open.
    return close_range(3, ~0U, CLOSE_RANGE_UNSHARE) == 0;
}

}  // namespace platform
