#pragma once
// Directory listing and the file tests of the scan, in the shape the scan is
// written for: a listing opened with a folder, a name pattern and an
// attribute mask, read entry by entry and closed; every call answers with a
// system error code. The scan talks to FileSystem only, so tests can hand it
// a listing of their own.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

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
    // How many calls of next are left at most, if known (0 if not): room is
    // made for them where the listing is read to its end at once.
    virtual std::size_t callsLeft() const { return 0; }
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Lists folder (ending in "/") for the names matching pattern ("*.*" and
    // "*" match every name) that pass mask, and fetches the first entry.
    // 0: listing is open and entry holds the first entry. Otherwise an error
    // code and no listing is left open.
    virtual int openListing(const std::string& folder, const std::string& pattern, int mask,
                            DirEntry& entry, std::unique_ptr<DirListing>& listing) = 0;

    // True where folder lies on a local disk, whose calls come back at once:
    // the walk then makes them on its own thread, sparing a hand-off to a
    // helper each. False (the default) where a call may never come back.
    virtual bool answersAtOnce(const std::string& folder);

    // True if path is an existing regular file that can be opened for reading.
    virtual bool canopenfile(const std::string& path) = 0;
    // True if path names a folder (links followed). An implementation that
    // learns the folder's identity on the way hands it to rememberFolder.
    virtual bool isdir(const std::string& path) = 0;

    // A walk queues each real folder once, however many ways lead to it.
    // A folder listed again right after its last listing may be served from
    // that reading; a new scan always reads afresh.
    virtual void beginScan();
    // The walk has ended: what the scan kept open on the file system is let
    // go, so nothing holds a share but the picture being read.
    virtual void endScan();
    // True the first time a folder is claimed during a scan. The walk claims
    // a path right after isdir found a folder there, possibly on another
    // thread: the identity isdir remembered for path is used (once), so that
    // claiming asks the file system nothing more; otherwise folderId is asked.
    // A path whose folder cannot be identified is always let through: its
    // listing then reports the problem.
    bool claimFolder(const std::string& path);

protected:
    using FolderId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    virtual bool folderId(const std::string& path, FolderId& id) = 0;
    // For isdir: the identity of the folder found at path, for the
    // claimFolder of path. Safe to call from several threads at once. With
    // scan (the scanNumber() when the call began), a call of a helper left
    // behind by an earlier scan remembers nothing for a later one.
    void rememberFolder(const std::string& path, const FolderId& id);
    void rememberFolder(const std::string& path, const FolderId& id, std::uint64_t scan);
    // Changes whenever a scan begins or ends.
    std::uint64_t scanNumber() const { return scans_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> scans_{1};
    std::mutex rememberedMu_;  // also guards visited_: a claim may come from a helper
    std::set<FolderId> visited_;
    std::map<std::string, FolderId> remembered_;  // until claimed
};

// The listing of this platform:
// - "." and ".." come first, then every other name sorted with ASCII letters
//   compared case-insensitively, ties broken by the raw bytes;
// - a name beginning with "." (other than "." and "..") is hidden; nothing is
//   a system file or a volume label; short names are always empty;
// - links count as what they point to; a broken link is a plain file;
// - pipes, sockets and device nodes are left out;
// - the names are read and sorted when the listing opens; a folder listed
//   again right after (the walk's subfolder pass) reuses that reading once;
// - folders read stay open during a scan, so that their entries are tested
//   relative to them, and are closed by endScan.
FileSystem& posixFileSystem();

}  // namespace platform
