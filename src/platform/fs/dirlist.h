#pragma once
// Directory listing and the file tests of the scan, in the shape the scan is
// written for: a listing opened with a folder, a name pattern and an
// attribute mask, read entry by entry and closed; every call answers with a
// system error code. The scan talks to FileSystem only, so tests can hand it
// a listing of their own.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Attribute bits of an entry.
inline constexpr int faHidden = 2;
inline constexpr int faSysFile = 4;
inline constexpr int faVolumeID = 8;
inline constexpr int faDirectory = 16;

// Codes of the listing calls.
inline constexpr int errFileNotFound = 2;       // no entry matches
inline constexpr int errPathNotFound = 3;       // no such folder, or not a folder
inline constexpr int errTooManyOpenFiles = 4;   // EMFILE, ENFILE
inline constexpr int errAccessDenied = 5;       // EACCES, EPERM
inline constexpr int errNotEnoughMemory = 8;    // ENOMEM
inline constexpr int errNoMoreFiles = 18;       // end of the listing
inline constexpr int errNameTooLong = 206;      // ENAMETOOLONG
inline constexpr int errIoDevice = 1117;        // EIO
inline constexpr int errCantResolveName = 1921; // ELOOP
// Any other errno e is reported as errOtherBase + e, so the cause stays visible.
inline constexpr int errOtherBase = 10000;

// The code for a failed POSIX call with this errno.
int errorCode(int errnum);

struct DirEntry {
    std::string name;       // long name
    std::string shortname;  // alternate 8.3 name; empty where the file system keeps none
    int attr = 0;
};

// A folder's identity: the same folder reached two ways has the same one.
// All zero where the file system does not tell it.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known() const { return device != 0 || inode != 0; }
    auto operator<=>(const FolderId&) const = default;
};

// True when the entry is not passed over: every one of its hidden, system,
// volume-label and directory bits is also in mask.
bool passesMask(int attr, int mask);

// An open listing; destroying it closes it.
class DirListing {
public:
    virtual ~DirListing() = default;
    // 0 with the next entry that passes the mask, or an error code (18 at the
    // end). Every entry looked at, also one the mask passes over, is written
    // to entry, so after the end entry still holds the last one delivered.
    virtual int next(DirEntry& entry) = 0;
};

// Each folder is listed by one thread from its first listing to folderDone;
// several threads may read several folders at once, and other threads may
// test the files a listing delivered.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Lists folder (ending in "/") for the names matching pattern ("*.*" and
    // "*" match every name) that pass mask, and fetches the first entry.
    // 0: listing is open and entry holds the first entry. Otherwise an error
    // code and no listing is left open.
    virtual int openListing(const std::string& folder, const std::string& pattern, int mask,
                            DirEntry& entry, std::unique_ptr<DirListing>& listing) = 0;

    // True if path is an existing regular file that can be opened for reading.
    virtual bool canopenfile(const std::string& path) = 0;
    // The same for a file a listing has just delivered as one, on any
    // thread: a file system that trusts its listing need not ask again what
    // the file is.
    virtual bool canopenlisted(const std::string& path) { return canopenfile(path); }
    // The calling thread will ask canopenlisted for these paths next, in
    // this order: files its listing has just delivered. A file system may
    // test them ahead, side by side (the walk's helpers do); every question
    // is still answered as asked.
    virtual void testAhead(std::vector<std::string> paths) { (void)paths; }
    // True if path names a folder (links followed); its identity goes to id,
    // left all zero where the file system does not tell it.
    virtual bool isdir(const std::string& path, FolderId& id) = 0;

    // The calling thread is through with the folder it listed or tested in
    // last: nothing of it stays open.
    virtual void folderDone() {}
};

// The listing of this platform:
// - "." and ".." come first, then every other name sorted with ASCII letters
//   compared case-insensitively, ties broken by the raw bytes;
// - a name beginning with "." (other than "." and "..") is hidden; nothing is
//   a system file or a volume label; short names are always empty;
// - links count as what they point to; a broken link is a plain file;
// - pipes, sockets and device nodes are left out;
// - the names are read and sorted when the listing opens; the thread's next
//   listing of the same folder (the walk's subfolder pass) reuses that
//   reading once, and the thread's tests of the folder's files are asked
//   relative to the folder, which stays open until folderDone; so are a
//   thread's tests of files listed by another thread (canopenlisted), in a
//   folder it opens for them.
FileSystem& posixFileSystem();

// Gives the calling thread a table of open files of its own, holding only
// standard input, output and error: threads that open many files at once
// otherwise wait on each other for the shared table's lock. Only at a
// thread's start; false where the kernel refuses (the thread then goes on
// with the process's table).
bool ownFileTable();

}  // namespace platform
