// latencyfs SOURCE MOUNTPOINT [--delay-us N] [--keep-ms N] [--parallel-lookups]
//           [--stall RELPATH]... [--silent RELPATH]...
//           [--eio-after OFFSET:RELPATH]... [--slow-read US:RELPATH]...
//           [--silent-after-ms N] [--allow-other]
//
// A read-only mirror of SOURCE at MOUNTPOINT that behaves like a network
// share: every request is answered after N microseconds, and many requests
// are served at once, each in its own thread. By default the kernel is told
// to cache nothing, so every lookup, getattr, open and read is a round trip,
// and it asks the lookups in one folder one at a time, as it does for
// libfuse's path API.
//
// Closer to the shares users have:
//   --keep-ms N           the kernel keeps names (also of missing files) and
//                         attributes for N ms, as the Linux SMB client does
//                         (1000 by default) and NFS (3000 and more);
//   --parallel-lookups    the kernel may look up many names in one folder at
//                         once, as NFS and SMB clients do;
//   --allow-other         users other than the one who mounted it may use it,
//                         as a share root mounts for a desktop's user (a
//                         program run as another user); needs root.
//
// What a share does when it fails (RELPATH is relative to SOURCE):
//   --stall RELPATH       the file opens, but a read of it never answers;
//   --silent RELPATH      no request about the folder RELPATH or anything
//                         below it answers: not its lookup (stat), not its
//                         listing, not the opening of its files. While
//                         the lookup of RELPATH hangs, the kernel holds the
//                         lock of the folder above it (unless lookups run in
//                         parallel): other lookups in that folder wait too,
//                         so put RELPATH in a folder of its own. What the
//                         kernel keeps (--keep-ms) still answers;
//   --eio-after OFFSET:RELPATH
//                         reads of the file fail with EIO from byte OFFSET
//                         on; a read across OFFSET gets the bytes before it;
//                         SIGUSR2 ends these failures (a disk that
//                         recovered), the files unchanged;
//   --slow-read US:RELPATH
//                         each read of the file answers US microseconds
//                         late (a large file over a slow link), on top of
//                         the delay;
//   --silent-after-ms N   N ms after the mount no request answers any more
//                         (a server gone to sleep, a dropped VPN). SIGUSR1
//                         does the same at once, for a test that needs the
//                         moment exactly. Reads of a program's own file
//                         answer no more either: a client keeps no pages for
//                         a running program, and memory pressure takes its
//                         code back from it.
// A request that never answers still ends when the caller is interrupted
// (EINTR: a signal, or the caller killed) or the daemon is told to end
// (EIO), so that a lazy unmount plus ending the daemon always leaves no
// mount and no hung process.
//
// Tests start it through start_share in tests/program/lib.sh, e.g.
//   start_share "$src" "$mnt" --delay-us 200 --silent Ordner/still
//
// Runs in the foreground and prints nothing unless something goes wrong.
#define FUSE_USE_VERSION 314
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace {

int sourceFd = -1;
std::chrono::microseconds delay{0};
std::set<std::string> stalled;
std::set<std::string> silentFolders;
std::map<std::string, off_t> eioAfter;
std::map<std::string, std::chrono::microseconds> slowReads;
long long silentAfterMs = -1;
long long keepMs = 0;
bool parallelLookups = false;
bool allowOther = false;
// The kernel's INIT request, whose answer says how lookups may run.
std::atomic<std::uint64_t> initUnique{0};
std::atomic<bool> initSeen{false};
std::atomic<std::chrono::steady_clock::rep> mountedAt{0};
volatile std::sig_atomic_t silencedNow = 0;
volatile std::sig_atomic_t recovered = 0;
static_assert(std::atomic<std::chrono::steady_clock::rep>::is_always_lock_free);

// FUSE paths start with "/"; the mirror's are relative to SOURCE.
const char* rel(const char* path)
{
    while (*path == '/') ++path;
    return *path ? path : ".";
}

std::string normalised(std::string p)
{
    while (p.rfind("./", 0) == 0) p.erase(0, 2);
    while (!p.empty() && p.front() == '/') p.erase(0, 1);
    return p;
}

void answerLater()
{
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

bool ending()
{
    fuse_context* c = fuse_get_context();
    return c && c->fuse && fuse_session_exited(fuse_get_session(c->fuse));
}

// Never answers by itself: the kernel forwards a caller's signal as an
// interrupt, and the loop's end wakes it too.
int neverAnswer()
{
    for (;;) {
        if (fuse_interrupted()) return -EINTR;
        if (ending()) return -EIO;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool shareSilent()
{
    if (silencedNow) return true;
    if (silentAfterMs < 0) return false;
    const auto since = std::chrono::steady_clock::now().time_since_epoch().count() - mountedAt.load();
    return std::chrono::steady_clock::duration(since) >= std::chrono::milliseconds(silentAfterMs);
}

bool inSilentFolder(const char* path)
{
    const std::string p = rel(path);
    for (const std::string& f : silentFolders) {
        if (f == "." || p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/')) return true;
    }
    return false;
}

// Whether a request about path gets no answer.
bool silent(const char* path) { return shareSilent() || inSilentFolder(path); }

int fromErrno(int rc) { return rc < 0 ? -errno : rc; }

void* fsInit(fuse_conn_info*, fuse_config* cfg)
{
    const double keep = static_cast<double>(keepMs) / 1000.0;
    cfg->attr_timeout = keep;
    cfg->entry_timeout = keep;
    cfg->negative_timeout = keep;
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    // The source's inode numbers, so that links and loops look as they are.
    cfg->use_ino = 1;
    cfg->readdir_ino = 1;
    mountedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    return nullptr;
}

int fsGetattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    if (silent(path)) return neverAnswer();
    answerLater();
    if (fi) return fromErrno(fstat(static_cast<int>(fi->fh), st));
    return fromErrno(fstatat(sourceFd, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int fsReadlink(const char* path, char* buf, size_t size)
{
    if (silent(path)) return neverAnswer();
    answerLater();
    if (size == 0) return -EINVAL;
    const ssize_t n = readlinkat(sourceFd, rel(path), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

int fsAccess(const char* path, int mask)
{
    if (silent(path)) return neverAnswer();
    answerLater();
    if (mask & W_OK) return -EROFS;
    return fromErrno(faccessat(sourceFd, rel(path), mask, 0));
}

int fsOpen(const char* path, fuse_file_info* fi)
{
    if (silent(path)) return neverAnswer();
    answerLater();
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC)) return -EROFS;
    const int fd = openat(sourceFd, rel(path), O_RDONLY | O_CLOEXEC | (fi->flags & O_NOFOLLOW));
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    fi->direct_io = 1;
    return 0;
}

int fsRead(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi)
{
    if (silent(path)) return neverAnswer();
    answerLater();
    if (stalled.count(rel(path))) return neverAnswer();
    if (const auto it = slowReads.find(rel(path)); it != slowReads.end()) std::this_thread::sleep_for(it->second);
    if (const auto it = eioAfter.find(rel(path)); !recovered && it != eioAfter.end()) {
        if (offset >= it->second) return -EIO;
        size = std::min(size, static_cast<size_t>(it->second - offset));
    }
    const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int fsRelease(const char* path, fuse_file_info* fi)
{
    if (silent(path)) return neverAnswer();
    answerLater();
    close(static_cast<int>(fi->fh));
    return 0;
}

int fsStatfs(const char*, struct statvfs* st)
{
    if (shareSilent()) return neverAnswer();
    answerLater();
    return fromErrno(fstatvfs(sourceFd, st));
}

int fsOpendir(const char* path, fuse_file_info* fi)
{
    if (silent(path)) return neverAnswer();
    answerLater();
    const int fd = openat(sourceFd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int e = errno;
        close(fd);
        return -e;
    }
    fi->fh = reinterpret_cast<uint64_t>(dir);
    return 0;
}

int fsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    if (silent(path)) return neverAnswer();
    answerLater();
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    rewinddir(dir);
    errno = 0;
    while (dirent* e = readdir(dir)) {
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        // Offset 0: the whole listing in one go, buffered by libfuse.
        if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
        errno = 0;
    }
    return -errno;
}

int fsReleasedir(const char* path, fuse_file_info* fi)
{
    if (silent(path)) return neverAnswer();
    answerLater();
    closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int refuse()
{
    if (shareSilent()) return neverAnswer();
    answerLater();
    return -EROFS;
}

int fsMknod(const char*, mode_t, dev_t) { return refuse(); }
int fsMkdir(const char*, mode_t) { return refuse(); }
int fsUnlink(const char*) { return refuse(); }
int fsRmdir(const char*) { return refuse(); }
int fsSymlink(const char*, const char*) { return refuse(); }
int fsRename(const char*, const char*, unsigned int) { return refuse(); }
int fsLink(const char*, const char*) { return refuse(); }
int fsChmod(const char*, mode_t, fuse_file_info*) { return refuse(); }
int fsChown(const char*, uid_t, gid_t, fuse_file_info*) { return refuse(); }
int fsTruncate(const char*, off_t, fuse_file_info*) { return refuse(); }
int fsWrite(const char*, const char*, size_t, off_t, fuse_file_info*) { return refuse(); }
int fsCreate(const char*, mode_t, fuse_file_info*) { return refuse(); }
int fsUtimens(const char*, const timespec*, fuse_file_info*) { return refuse(); }

// The kernel asks lookups in one folder one at a time unless the answer to
// its INIT allows parallel directory operations. libfuse 3.14 never passes
// that flag on (later versions set it by default), so it is set or cleared
// here, on the way to the kernel, and the share behaves the same whatever
// the library's version.
ssize_t readRequest(int fd, void* buf, size_t len, void*)
{
    const ssize_t n = read(fd, buf, len);
    // Any other failure ends the session as a gone connection does, without
    // libfuse's perror: it cancels its workers on the way out, and one
    // cancelled inside perror keeps stderr's lock, on which the next hangs.
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != ENOENT) errno = ENODEV;
    if (n >= static_cast<ssize_t>(sizeof(fuse_in_header))) {
        fuse_in_header h;
        std::memcpy(&h, buf, sizeof h);
        if (h.opcode == FUSE_INIT) {
            initUnique = h.unique;
            initSeen = true;
        }
    }
    return n;
}

ssize_t writeAnswer(int fd, iovec* iov, int count, void*)
{
    constexpr std::size_t flagsAt = offsetof(fuse_init_out, flags);
    if (initSeen && count >= 2 && iov[0].iov_len >= sizeof(fuse_out_header) &&
        iov[1].iov_len >= flagsAt + sizeof(std::uint32_t)) {
        fuse_out_header h;
        std::memcpy(&h, iov[0].iov_base, sizeof h);
        if (h.error == 0 && h.unique == initUnique.load()) {
            initSeen = false;
            char* out = static_cast<char*>(iov[1].iov_base);
            std::uint32_t flags;
            std::memcpy(&flags, out + flagsAt, sizeof flags);
            flags = parallelLookups ? (flags | FUSE_PARALLEL_DIROPS) : (flags & ~std::uint32_t{FUSE_PARALLEL_DIROPS});
            std::memcpy(out + flagsAt, &flags, sizeof flags);
        }
    }
    return writev(fd, iov, count);
}

fuse_operations operations()
{
    fuse_operations ops {};
    ops.init = fsInit;
    ops.getattr = fsGetattr;
    ops.readlink = fsReadlink;
    ops.access = fsAccess;
    ops.open = fsOpen;
    ops.read = fsRead;
    ops.release = fsRelease;
    ops.statfs = fsStatfs;
    ops.opendir = fsOpendir;
    ops.readdir = fsReaddir;
    ops.releasedir = fsReleasedir;
    ops.mknod = fsMknod;
    ops.mkdir = fsMkdir;
    ops.unlink = fsUnlink;
    ops.rmdir = fsRmdir;
    ops.symlink = fsSymlink;
    ops.rename = fsRename;
    ops.link = fsLink;
    ops.chmod = fsChmod;
    ops.chown = fsChown;
    ops.truncate = fsTruncate;
    ops.write = fsWrite;
    ops.create = fsCreate;
    ops.utimens = fsUtimens;
    return ops;
}

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
                 "latencyfs: %s\nusage: latencyfs SOURCE MOUNTPOINT [--delay-us N] [--keep-ms N] "
                 "[--parallel-lookups] [--stall RELPATH]... [--silent RELPATH]... [--eio-after OFFSET:RELPATH]... "
                 "[--slow-read US:RELPATH]... [--silent-after-ms N] [--allow-other]\n",
                 why);
    std::exit(2);
}

long long number(const char* v, const char* what)
{
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v, &end, 10);
    if (errno || end == v || *end || n < 0) usage(what);
    return n;
}

void silenceNow(int) { silencedNow = 1; }
void recoverNow(int) { recovered = 1; }

}  // namespace

int main(int argc, char** argv)
{
    const char* source = nullptr;
    const char* mountpoint = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--parallel-lookups") {
            parallelLookups = true;
        } else if (a == "--allow-other") {
            allowOther = true;
        } else if (a == "--delay-us" || a == "--keep-ms" || a == "--stall" || a == "--silent" || a == "--eio-after" ||
                   a == "--slow-read" || a == "--silent-after-ms") {
            if (i + 1 >= argc) usage((a + " needs a value").c_str());
            const std::string v = argv[++i];
            if (a == "--stall") {
                stalled.insert(normalised(v));
            } else if (a == "--silent") {
                std::string f = normalised(v);
                while (!f.empty() && f.back() == '/') f.pop_back();
                silentFolders.insert(f.empty() ? "." : f);
            } else if (a == "--eio-after") {
                const std::size_t colon = v.find(':');
                if (colon == std::string::npos) usage("--eio-after wants OFFSET:RELPATH");
                eioAfter[normalised(v.substr(colon + 1))] =
                    static_cast<off_t>(number(v.substr(0, colon).c_str(), "--eio-after wants a byte offset (0 or more)"));
            } else if (a == "--slow-read") {
                const std::size_t colon = v.find(':');
                if (colon == std::string::npos) usage("--slow-read wants US:RELPATH");
                slowReads[normalised(v.substr(colon + 1))] = std::chrono::microseconds(
                    number(v.substr(0, colon).c_str(), "--slow-read wants microseconds (0 or more)"));
            } else if (a == "--silent-after-ms") {
                silentAfterMs = number(v.c_str(), "--silent-after-ms wants milliseconds (0 or more)");
            } else if (a == "--keep-ms") {
                keepMs = number(v.c_str(), "--keep-ms wants milliseconds (0 or more)");
            } else {
                delay = std::chrono::microseconds(number(v.c_str(), "--delay-us wants microseconds (0 or more)"));
            }
        } else if (!source) {
            source = argv[i];
        } else if (!mountpoint) {
            mountpoint = argv[i];
        } else {
            usage(("unexpected argument " + a).c_str());
        }
    }
    if (!source || !mountpoint) usage("SOURCE and MOUNTPOINT are needed");

    sourceFd = open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sourceFd < 0) {
        std::fprintf(stderr, "latencyfs: %s: %s\n", source, std::strerror(errno));
        return 1;
    }

    std::string opts = "ro,fsname=latencyfs,subtype=latencyfs";
    if (allowOther) opts += ",allow_other";
    char prog[] = "latencyfs", dashO[] = "-o";
    char* fuseArgv[] = {prog, dashO, opts.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    const fuse_operations ops = operations();
    fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fs) return 1;
    int rc = 1;
    if (fuse_mount(fs, mountpoint) == 0) {
        fuse_session* se = fuse_get_session(fs);
        fuse_custom_io io {};
        io.read = readRequest;
        io.writev = writeAnswer;
        if (fuse_session_custom_io(se, &io, fuse_session_fd(se)) == 0 && fuse_set_signal_handlers(se) == 0 &&
            std::signal(SIGUSR1, silenceNow) != SIG_ERR &&
            std::signal(SIGUSR2, recoverNow) != SIG_ERR) {
            // A thread per request in flight, as a server answers many
            // clients at once; idle ones are kept for the next burst.
            fuse_loop_config* cfg = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(cfg, 256);
            fuse_loop_cfg_set_idle_threads(cfg, 64);
            rc = fuse_loop_mt(fs, cfg) == 0 ? 0 : 1;
            fuse_loop_cfg_destroy(cfg);
            fuse_remove_signal_handlers(se);
        }
        fuse_unmount(fs);
    }
    fuse_destroy(fs);
    fuse_opt_free_args(&args);
    close(sourceFd);
    return rc;
}
