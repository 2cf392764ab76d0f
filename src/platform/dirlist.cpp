#include "platform/dirlist.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

bool FileSystem::claimFolder(const std::string& path)
{
    FolderId id;
    if (!folderId(path, id)) return true;
    return visited_.insert(id).second;
}

namespace {

char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool nameLess(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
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

bool matchesAll(const std::string& pattern) { return pattern == "*.*" || pattern == "*"; }

using Entries = std::shared_ptr<const std::vector<DirEntry>>;

class PosixListing : public DirListing {
public:
    PosixListing(Entries entries, int mask) : entries_(std::move(entries)), mask_(mask) {}

    int next(DirEntry& entry) override
    {
        while (pos_ < entries_->size()) {
            entry = (*entries_)[pos_++];
            if (passesMask(entry.attr, mask_)) return 0;
        }
        return errNoMoreFiles;
    }

private:
    Entries entries_;
    std::size_t pos_ = 0;
    int mask_;
};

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

class PosixFileSystem : public FileSystem {
public:
    int openListing(const std::string& folder, const std::string& pattern, int mask, DirEntry& entry,
                    std::unique_ptr<DirListing>& listing) override
    {
        listing.reset();
        Entries entries;
        if (last_ && lastFolder_ == folder && lastPattern_ == pattern) {
            // The walk lists every folder twice in a row, for files and for subfolders:
            // the second listing is served from the first reading, once.
            entries = std::move(last_);
        } else {
            last_.reset();
            auto read = std::make_shared<std::vector<DirEntry>>();
            if (const int code = readFolder(folder, pattern, *read); code != 0) return code;
            entries = read;
            if (folderFd_ >= 0) folderEntries_ = entries;
            last_ = entries;
            lastFolder_ = folder;
            lastPattern_ = pattern;
        }
        auto l = std::make_unique<PosixListing>(std::move(entries), mask);
        if (l->next(entry) != 0) return errFileNotFound;
        listing = std::move(l);
        return 0;
    }

    ~PosixFileSystem() override
    {
        closeFolder();
        closeParent();
    }

    void beginScan() override
    {
        FileSystem::beginScan();
        last_.reset();
        closeFolder();
        closeParent();
    }

    bool canopenfile(const std::string& path) override
    {
        // Non-blocking, so that nothing that slipped past the listing can hang the scan.
        const auto [at, name] = relative(path);
        const int fd = openat(at, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        // A file of the folder just read is one by its listing, which is as
        // fresh as a test here would be; any other path is tested.
        bool ok = at != AT_FDCWD && listedAsFile(name);
        struct stat st {};
        if (!ok) ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        close(fd);
        return ok;
    }

    bool isdir(const std::string& path) override
    {
        struct stat st {};
        const auto [at, name] = relative(path);
        if (fstatat(at, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return false;
        // The walk claims the folder right after this test: keep its identity.
        lastPath_ = path;
        lastId_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return true;
    }

protected:
    bool folderId(const std::string& path, FolderId& id) override
    {
        if (path == lastPath_) {
            lastPath_.clear();  // used once, so it cannot go stale
            id = lastId_;
            return true;
        }
        struct stat st {};
        const auto [at, name] = relative(path);
        if (fstatat(at, name, &st, 0) != 0) return false;
        id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return true;
    }

private:
    // The entries matching pattern, "." and ".." first, the rest sorted.
    int readFolder(const std::string& folder, const std::string& pattern, std::vector<DirEntry>& out)
    {
        closeFolder();
        const int fd = openFolder(folder);
        if (fd < 0) return errorCode(errno);
        const bool all = matchesAll(pattern);
        for (const char* dot : {".", ".."}) {
            if (all || fnmatch(pattern.c_str(), dot, FNM_CASEFOLD) == 0) out.push_back({dot, std::string(), faDirectory});
        }
        const std::size_t dots = out.size();
        // Read in one go with getdents64: readdir() would cost an fstat and two fcntl per folder.
        int code = 0;
        buffer_.resize(32768);
        for (;;) {
            const ssize_t n = getdents64(fd, buffer_.data(), buffer_.size());
            if (n <= 0) {
                if (n < 0) code = errorCode(errno);
                break;
            }
            for (ssize_t off = 0; off < n;) {
                const auto* d = reinterpret_cast<const dirent64*>(buffer_.data() + off);
                off += d->d_reclen;
                const char* name = d->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (!all && fnmatch(pattern.c_str(), name, FNM_PERIOD | FNM_CASEFOLD) != 0) continue;
                int attr = 0;
                if (classify(fd, name, d->d_type, attr)) out.push_back({name, std::string(), attr});
            }
        }
        if (code == 0 && !folder.empty()) {
            folderFd_ = fd;
            fdFolder_ = folder;
        } else {
            close(fd);
        }
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(dots), out.end(),
                  [](const DirEntry& a, const DirEntry& b) { return nameLess(a.name, b.name); });
        folderDots_ = static_cast<std::ptrdiff_t>(dots);
        return code;
    }

    // The entries of the folder just read are tested right after: relative
    // to its descriptor the kernel looks up one name instead of the path.
    std::pair<int, const char*> relative(const std::string& path) const
    {
        if (folderFd_ >= 0 && path.size() > fdFolder_.size() && path.compare(0, fdFolder_.size(), fdFolder_) == 0 &&
            fdFolder_.back() == '/' && path.find('/', fdFolder_.size()) == std::string::npos)
            return {folderFd_, path.c_str() + fdFolder_.size()};
        return {AT_FDCWD, path.c_str()};
    }

    // The walk reads the subfolders of one folder one after the other: their
    // parent stays open, so each is looked up by its own name.
    int openFolder(const std::string& folder)
    {
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
        std::size_t end = folder.size();
        while (end > 0 && folder[end - 1] == '/') --end;
        const std::size_t slash = end == 0 ? std::string::npos : folder.rfind('/', end - 1);
        if (slash == std::string::npos || slash == 0) {
            closeParent();
            return open(folder.empty() ? "." : folder.c_str(), flags);
        }
        const std::string parent = folder.substr(0, slash + 1);
        if (parentFd_ < 0 || parent != parent_) {
            closeParent();
            parentFd_ = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (parentFd_ < 0) return open(folder.c_str(), flags);
            parent_ = parent;
        }
        const std::string name = folder.substr(slash + 1, end - slash - 1);
        return openat(parentFd_, name.c_str(), flags);
    }

    void closeParent()
    {
        if (parentFd_ >= 0) close(parentFd_);
        parentFd_ = -1;
        parent_.clear();
    }

    bool listedAsFile(const char* name) const
    {
        if (!folderEntries_) return false;
        const std::string n(name);
        const auto& v = *folderEntries_;
        const auto it = std::lower_bound(v.begin() + folderDots_, v.end(), n,
                                         [](const DirEntry& e, const std::string& k) { return nameLess(e.name, k); });
        return it != v.end() && it->name == n && (it->attr & faDirectory) == 0;
    }

    void closeFolder()
    {
        if (folderFd_ >= 0) close(folderFd_);
        folderFd_ = -1;
        fdFolder_.clear();
        folderEntries_.reset();
    }

    int parentFd_ = -1;  // the parent of the last folder read
    std::string parent_;
    int folderFd_ = -1;  // the last folder read, open until the next one is read
    std::string fdFolder_;
    Entries folderEntries_;  // its entries, sorted after the first folderDots_
    std::ptrdiff_t folderDots_ = 0;
    Entries last_;  // the last folder read, until it is listed again or another one is
    std::string lastFolder_;
    std::string lastPattern_;
    std::vector<char> buffer_;
    std::string lastPath_;
    FolderId lastId_;
};

}  // namespace

FileSystem& posixFileSystem()
{
    static PosixFileSystem fs;
    return fs;
}

}  // namespace platform
