#include "platform/dirlist.h"

#include "platform/filetable.h"

#include "platform/overlap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// Paths isdir found and the walk never claimed (it claims only the long or
// the short name of an entry) are let go beyond this many.
constexpr std::size_t maxRemembered = 4096;

}  // namespace

bool FileSystem::answersAtOnce(const std::string&) { return false; }

void FileSystem::beginScan()
{
    std::lock_guard lock(rememberedMu_);
    visited_.clear();
    scans_.fetch_add(1, std::memory_order_acq_rel);
    remembered_.clear();
}

void FileSystem::endScan()
{
    std::lock_guard lock(rememberedMu_);
    scans_.fetch_add(1, std::memory_order_acq_rel);
    remembered_.clear();
    visited_.clear();
}

void FileSystem::rememberFolder(const std::string& path, const FolderId& id)
{
    rememberFolder(path, id, scanNumber());
}

void FileSystem::rememberFolder(const std::string& path, const FolderId& id, std::uint64_t scan)
{
    std::lock_guard lock(rememberedMu_);
    if (scan != scanNumber()) return;  // a late answer from an earlier scan
    if (remembered_.size() >= maxRemembered) remembered_.clear();
    remembered_[path] = id;
}

bool FileSystem::claimFolder(const std::string& path)
{
    const std::uint64_t scan = scanNumber();
    FolderId id;
    bool known = false;
    {
        std::lock_guard lock(rememberedMu_);
        if (auto it = remembered_.find(path); it != remembered_.end()) {
            id = it->second;
            remembered_.erase(it);  // used once, so it cannot go stale
            known = true;
        }
    }
    if (!known && !folderId(path, id)) return true;
    std::lock_guard lock(rememberedMu_);
    // A claim left behind by an earlier scan counts for none.
    if (scan != scanNumber()) return true;
    return visited_.insert(id).second;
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
        Key& k = keys[i];
        k.at = from + i;
        // Bytes past the end count as 0, below any byte of a name: a name
        // that is the start of another comes first, as with nameLess.
        for (std::size_t j = 0; j < 16; ++j) {
            const std::uint64_t b = j < n.size() ? static_cast<unsigned char>(foldAscii(n[j])) : 0;
            (j < 8 ? k.high : k.low) |= b << (8 * (7 - j % 8));
        }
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

// A folder's entries as read, shared by its listings and the tests of its files.
struct Reading {
    std::vector<DirEntry> entries;
    // The entry a listing of it delivered last: the walk tests the file it
    // was just handed, found here without a search.
    mutable std::atomic<std::size_t> delivered{0};
};
using Entries = std::shared_ptr<const Reading>;

class PosixListing : public DirListing {
public:
    PosixListing(Entries entries, int mask) : entries_(std::move(entries)), mask_(mask) {}

    int next(DirEntry& entry) override
    {
        const auto& v = entries_->entries;
        while (pos_ < v.size()) {
            entry = v[pos_++];
            if (passesMask(entry.attr, mask_)) {
                entries_->delivered.store(pos_ - 1, std::memory_order_relaxed);
                return 0;
            }
        }
        return errNoMoreFiles;
    }

    std::size_t callsLeft() const override { return entries_->entries.size() - pos_ + 1; }

private:
    Entries entries_;
    std::size_t pos_ = 0;
    int mask_;
};

// A mount point's path as /proc/self/mountinfo writes it: blanks, tabs,
// newlines and backslashes as \ooo.
std::string unescapeMount(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string oct = s.substr(i + 1, 3);
            if (oct.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(oct, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Whether a file system not known to answer at once is mounted anywhere
// below folder, by the mount table, which asks no file system.
bool mountBelowMayStall(const std::string& folder)
{
    static const std::set<std::string> local = {
        "ext2",    "ext3",     "ext4",    "xfs",       "btrfs",   "f2fs",        "tmpfs",   "ramfs",
        "overlay", "zfs",      "vfat",    "exfat",     "ntfs3",   "iso9660",     "udf",     "proc",
        "sysfs",   "devtmpfs", "devpts",  "cgroup2",   "cgroup",  "mqueue",      "hugetlbfs", "debugfs",
        "tracefs", "securityfs", "pstore", "bpf",      "configfs", "efivarfs",   "binfmt_misc", "fusectl",
        "nsfs",
    };
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return true;
    std::string dir = folder;
    if (dir.empty() || dir.back() != '/') dir += '/';
    bool stall = false;
    char* line = nullptr;
    std::size_t cap = 0;
    while (!stall && getline(&line, &cap, f) > 0) {
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        std::vector<std::string> fields;
        for (char *save = nullptr, *t = strtok_r(line, " \n", &save); t; t = strtok_r(nullptr, " \n", &save))
            fields.emplace_back(t);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end()) continue;
        const std::string point = unescapeMount(fields[4]) + "/";
        if (point.size() > dir.size() && point.compare(0, dir.size(), dir) == 0 && local.count(*(dash + 1)) == 0)
            stall = true;
    }
    std::free(line);
    std::fclose(f);
    return stall;
}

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

// Safe to call from several threads at once (the overlapped walk lists
// folders on some and tests files on others); each thread lists with its own
// reader, and the folders read last are shared for the tests that follow.
class PosixFileSystem : public FileSystem {
public:
    int openListing(const std::string& folder, const std::string& pattern, int mask, DirEntry& entry,
                    std::unique_ptr<DirListing>& listing) override
    {
        listing.reset();
        FileTable::closeLetGo();
        const std::uint64_t scan = scanNumber();
        const std::shared_ptr<Reader> reader = readerOfThisThread(scan);
        Entries entries;
        if (reader->last && reader->lastFolder == folder && reader->lastPattern == pattern) {
            // The walk lists every folder twice in a row, for files and for subfolders:
            // the second listing is served from the first reading, once.
            entries = std::move(reader->last);
        } else {
            reader->last.reset();
            auto read = std::make_shared<Reading>();
            int fd = -1;
            std::ptrdiff_t dots = 0;
            if (const int code = readFolder(*reader, folder, pattern, read->entries, fd, dots); code != 0) return code;
            entries = read;
            if (fd >= 0) keep(std::make_shared<const Folder>(fd, folder, entries, dots), scan);
            reader->last = entries;
            reader->lastFolder = folder;
            reader->lastPattern = pattern;
        }
        auto l = std::make_unique<PosixListing>(std::move(entries), mask);
        if (l->next(entry) != 0) return errFileNotFound;
        listing = std::move(l);
        return 0;
    }

    void beginScan() override
    {
        FileSystem::beginScan();
        forget();
    }

    void endScan() override
    {
        FileSystem::endScan();
        forget();
    }

    bool answersAtOnce(const std::string& folder) override
    {
        // Disks of this machine; a network share, FUSE, or anything unknown may stall.
        static constexpr unsigned long local[] = {
            0xEF53,      // ext2, ext3, ext4
            0x58465342,  // xfs
            0x9123683E,  // btrfs
            0xF2F52010,  // f2fs
            0x01021994,  // tmpfs
            0x858458F6,  // ramfs
            0x794C7630,  // overlayfs
            0x2FC12FC1,  // zfs
            0x4D44,      // vfat
            0x2011BAB0,  // exfat
            0x7366746E,  // ntfs3
            0x9660,      // iso9660
            0x15013346,  // udf
        };
        struct statfs st {};
        if (statfs(folder.c_str(), &st) != 0) return false;
        const auto type = static_cast<unsigned long>(st.f_type);
        if (std::find(std::begin(local), std::end(local), type) == std::end(local)) return false;
        // A share mounted below a local folder (the NAS under ~/Bilder) is
        // met by the walk too: then nothing is asked in place.
        return !mountBelowMayStall(folder);
    }

    bool canopenfile(const std::string& path) override
    {
        // Non-blocking, so that nothing that slipped past the listing can hang the scan.
        const auto folder = folderOf(path);
        const int at = folder ? folder->fd : AT_FDCWD;
        const char* name = folder ? path.c_str() + folder->path.size() : path.c_str();
        const int fd = openat(at, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        // A file of a folder just read is one by its listing, which is as
        // fresh as a test here would be; any other path is tested.
        bool ok = folder && folder->listedAsFile(name);
        struct stat st {};
        if (!ok) ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        close(fd);
        return ok;
    }

    bool isdir(const std::string& path) override
    {
        const std::uint64_t scan = scanNumber();
        struct stat st {};
        const auto folder = folderOf(path);
        const int at = folder ? folder->fd : AT_FDCWD;
        const char* name = folder ? path.c_str() + folder->path.size() : path.c_str();
        if (fstatat(at, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return false;
        rememberFolder(path, {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, scan);
        return true;
    }

protected:
    bool folderId(const std::string& path, FolderId& id) override
    {
        struct stat st {};
        const auto folder = folderOf(path);
        const int at = folder ? folder->fd : AT_FDCWD;
        const char* name = folder ? path.c_str() + folder->path.size() : path.c_str();
        if (fstatat(at, name, &st, 0) != 0) return false;
        id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return true;
    }

private:
    // A folder read successfully, open so that its entries are tested
    // relative to it: the kernel then looks up one name instead of the path.
    struct Folder {
        Folder(int f, std::string p, Entries e, std::ptrdiff_t d)
            : fd(f), path(std::move(p)), entries(std::move(e)), dots(d)
        {
        }
        ~Folder() { table->close(fd); }
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;

        bool listedAsFile(const char* name) const
        {
            const std::string_view n(name);
            const auto& v = entries->entries;
            // Names in a folder are unique, so an entry of this name is the one a
            // search would find. Looked at first: the entry delivered last (the
            // walk tests the file it was just handed), then the one after the
            // entry found last (a folder read ahead is tested in its order).
            const auto at = [&](std::size_t i) {
                return i >= static_cast<std::size_t>(dots) && i < v.size() && v[i].name == n;
            };
            std::size_t i = entries->delivered.load(std::memory_order_relaxed);
            if (!at(i)) i = tested.load(std::memory_order_relaxed) + 1;
            if (!at(i)) {
                const auto it = std::lower_bound(v.begin() + dots, v.end(), n, [](const DirEntry& e, std::string_view k) {
                    return nameLess(e.name, k);
                });
                i = static_cast<std::size_t>(it - v.begin());
                if (!at(i)) return false;
            }
            tested.store(i, std::memory_order_relaxed);
            return (v[i].attr & faDirectory) == 0;
        }

        int fd;
        std::string path;  // ends in "/"
        Entries entries;   // sorted after the first dots
        std::ptrdiff_t dots;
        mutable std::atomic<std::size_t> tested{0};  // the entry found last
        std::thread::id reader = std::this_thread::get_id();
        // fd is a number in this table, of the thread that read the folder.
        const std::shared_ptr<FileTable> table = FileTable::ofThisThread();
    };

    // What one thread keeps between its listing calls.
    struct Reader {
        ~Reader() { table->close(parentFd); }
        const std::shared_ptr<FileTable> table = FileTable::ofThisThread();
        int parentFd = -1;  // the parent of the last folder read, in table
        std::string parent;
        Entries last;  // the last folder read, until it is listed again or another one is
        std::string lastFolder;
        std::string lastPattern;
        std::vector<char> buffer;
        // The kept folder this thread tested in last: its next test is most
        // likely in it too, and is then found without the lock, which the
        // other threads' tests would contend for.
        std::shared_ptr<const Folder> near;
    };

    // Folders kept open: the one in hand and, where several threads list,
    // those read ahead of it, as many as the overlapped walk lists ahead and
    // a margin: a file of a folder no longer kept is opened by its whole
    // path, which on a share that keeps no names is a lookup per folder of
    // it. Each one kept costs a descriptor and its entries: a walk on one
    // thread keeps two.
    static constexpr std::size_t keptFolders = AheadWindow::maxFolders + 32;

    // The thread's reader of this scan; the last one found is remembered by
    // the thread, so a walk on one thread asks the map once a scan.
    // Without make, only one the thread has already (or none): a thread that
    // only tests makes none, so that the folders kept stay few where one
    // thread lists.
    std::shared_ptr<Reader> readerOfThisThread(std::uint64_t now, bool make = true)
    {
        thread_local std::uint64_t scan = 0;
        thread_local std::weak_ptr<Reader> mine;
        if (scan == now) {
            if (auto r = mine.lock()) return r;
        }
        std::shared_ptr<Reader> stale;  // let go of after the lock
        std::lock_guard lock(mu_);
        // A helper left behind by an earlier scan reads with a reader of its own.
        if (now != scanNumber()) return make ? std::make_shared<Reader>() : nullptr;
        const auto id = std::this_thread::get_id();
        auto& r = readers_[id];
        // An ended thread's id is given to the next one: the reader of a
        // thread with another table of open files is not this one's.
        if (r && r->table != FileTable::ofThisThread()) stale = std::move(r);
        if (!r && !make) {
            readers_.erase(id);
            return nullptr;
        }
        if (!r) r = std::make_shared<Reader>();
        scan = now;
        mine = r;
        return r;
    }

    void keep(std::shared_ptr<const Folder> folder, std::uint64_t scan)
    {
        // A folder read again is found first by folderOf: the older reading need not go now.
        std::shared_ptr<const Folder> old;
        std::lock_guard lock(mu_);
        if (scan != scanNumber()) {
            old = std::move(folder);  // read for a scan that has ended
            return;
        }
        folders_.push_front(std::move(folder));
        if (folders_.size() > (readers_.size() > 1 ? keptFolders : 2)) {
            // Among the oldest few, one this thread read goes: memory freed by
            // another thread than the one that took it contends for that
            // thread's heap.
            const auto id = std::this_thread::get_id();
            auto it = std::prev(folders_.end());
            for (int k = 0; k < 8 && it != folders_.begin() && (*it)->reader != id; ++k) --it;
            if ((*it)->reader != id) it = std::prev(folders_.end());
            old = std::move(*it);  // closed after the lock is let go
            folders_.erase(it);
        }
    }

    // The kept folder that path is an entry of, if any.
    std::shared_ptr<const Folder> folderOf(const std::string& path)
    {
        // A folder of another table is of no use here: its number may stand
        // for any other file in this one.
        const FileTable* here = FileTable::ofThisThread().get();
        const auto holds = [&path, here](const Folder& f) {
            const std::string& d = f.path;
            return f.table.get() == here && path.size() > d.size() && path.compare(0, d.size(), d) == 0 && d.back() == '/' &&
                   path.find('/', d.size()) == std::string::npos;
        };
        const std::shared_ptr<Reader> reader = readerOfThisThread(scanNumber(), false);
        if (reader && reader->near && holds(*reader->near)) return reader->near;
        std::lock_guard lock(mu_);
        for (const auto& f : folders_) {
            if (holds(*f)) {
                if (reader) reader->near = f;
                return f;
            }
        }
        return nullptr;
    }

    // The entries matching pattern, "." and ".." first, the rest sorted; fd
    // is the folder left open after a complete reading.
    static int readFolder(Reader& reader, const std::string& folder, const std::string& pattern,
                          std::vector<DirEntry>& out, int& keptFd, std::ptrdiff_t& dotCount)
    {
        const int fd = openFolder(reader, folder);
        if (fd < 0) return errorCode(errno);
        const bool all = matchesAll(pattern);
        for (const char* dot : {".", ".."}) {
            if (all || fnmatch(pattern.c_str(), dot, FNM_CASEFOLD) == 0) out.push_back({dot, std::string(), faDirectory});
        }
        const std::size_t dots = out.size();
        out.reserve(64);  // a camera's folder, without growing
        // Read in one go with getdents64: readdir() would cost an fstat and two fcntl per folder.
        int code = 0;
        reader.buffer.resize(32768);
        for (;;) {
            const ssize_t n = getdents64(fd, reader.buffer.data(), reader.buffer.size());
            if (n <= 0) {
                if (n < 0) code = errorCode(errno);
                break;
            }
            for (ssize_t off = 0; off < n;) {
                const auto* d = reinterpret_cast<const dirent64*>(reader.buffer.data() + off);
                off += d->d_reclen;
                const char* name = d->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (!all && fnmatch(pattern.c_str(), name, FNM_PERIOD | FNM_CASEFOLD) != 0) continue;
                int attr = 0;
                if (classify(fd, name, d->d_type, attr)) out.push_back({name, std::string(), attr});
            }
        }
        if (code == 0 && !folder.empty()) {
            keptFd = fd;
        } else {
            close(fd);
        }
        sortByName(out, dots);
        dotCount = static_cast<std::ptrdiff_t>(dots);
        return code;
    }

    // The walk reads the subfolders of one folder one after the other: their
    // parent stays open, so each is looked up by its own name.
    static int openFolder(Reader& reader, const std::string& folder)
    {
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
        std::size_t end = folder.size();
        while (end > 0 && folder[end - 1] == '/') --end;
        const std::size_t slash = end == 0 ? std::string::npos : folder.rfind('/', end - 1);
        if (slash == std::string::npos || slash == 0) {
            closeParent(reader);
            return open(folder.empty() ? "." : folder.c_str(), flags);
        }
        const std::string parent = folder.substr(0, slash + 1);
        if (reader.parentFd < 0 || parent != reader.parent) {
            closeParent(reader);
            reader.parentFd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (reader.parentFd < 0) return open(folder.c_str(), flags);
            reader.parent = parent;
        }
        const std::string name = folder.substr(slash + 1, end - slash - 1);
        return openat(reader.parentFd, name.c_str(), flags);
    }

    static void closeParent(Reader& reader)
    {
        reader.table->close(reader.parentFd);
        reader.parentFd = -1;
        reader.parent.clear();
    }

    // Lets go of the folders kept open and the readers' open parents; those
    // a helper still holds close when it lets go of them.
    void forget()
    {
        {
            std::deque<std::shared_ptr<const Folder>> folders;
            std::map<std::thread::id, std::shared_ptr<Reader>> readers;
            std::lock_guard lock(mu_);
            folders.swap(folders_);
            readers.swap(readers_);
        }
        FileTable::closeLetGo();
    }

    std::mutex mu_;
    std::deque<std::shared_ptr<const Folder>> folders_;  // newest first
    std::map<std::thread::id, std::shared_ptr<Reader>> readers_;
};

}  // namespace

FileSystem& posixFileSystem()
{
    static PosixFileSystem fs;
    return fs;
}

}  // namespace platform
