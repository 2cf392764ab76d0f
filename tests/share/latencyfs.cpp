// latencyfs SOURCE MOUNTPOINT [--delay-us N] [--stall RELPATH]...
//
// A read-only mirror of SOURCE at MOUNTPOINT that behaves like a network
// share: every request is answered after N microseconds, and many requests
// are served at once, each in its own thread. The kernel is told to cache
// nothing, so every lookup, getattr, open and read is a round trip.
//
// A file named with --stall (relative to SOURCE) opens, but a read of it
// never answers, like a mount that stopped answering. Such a read still
// ends when the reader is interrupted (EINTR) or the daemon is told to end
// (EIO), so that the reader and the daemon can always be ended.
//
// Runs in the foreground and prints nothing unless something goes wrong.
#define FUSE_USE_VERSION 314
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

int sourceFd = -1;
std::chrono::microseconds delay{0};
std::set<std::string> stalled;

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

int fromErrno(int rc) { return rc < 0 ? -errno : rc; }

void* fsInit(fuse_conn_info*, fuse_config* cfg)
{
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    // The source's inode numbers, so that links and loops look as they are.
    cfg->use_ino = 1;
    cfg->readdir_ino = 1;
    return nullptr;
}

int fsGetattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    answerLater();
    if (fi) return fromErrno(fstat(static_cast<int>(fi->fh), st));
    return fromErrno(fstatat(sourceFd, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int fsReadlink(const char* path, char* buf, size_t size)
{
    answerLater();
    if (size == 0) return -EINVAL;
    const ssize_t n = readlinkat(sourceFd, rel(path), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

int fsAccess(const char* path, int mask)
{
    answerLater();
    if (mask & W_OK) return -EROFS;
    return fromErrno(faccessat(sourceFd, rel(path), mask, 0));
}

int fsOpen(const char* path, fuse_file_info* fi)
{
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
    answerLater();
    if (stalled.count(rel(path))) {
        // Never answers by itself; the kernel forwards a reader's signal as
        // an interrupt, and the loop's end wakes it too.
        for (;;) {
            if (fuse_interrupted()) return -EINTR;
            if (ending()) return -EIO;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int fsRelease(const char*, fuse_file_info* fi)
{
    answerLater();
    close(static_cast<int>(fi->fh));
    return 0;
}

int fsStatfs(const char*, struct statvfs* st)
{
    answerLater();
    return fromErrno(fstatvfs(sourceFd, st));
}

int fsOpendir(const char* path, fuse_file_info* fi)
{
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

int fsReaddir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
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

int fsReleasedir(const char*, fuse_file_info* fi)
{
    answerLater();
    closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int refuse()
{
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
    std::fprintf(stderr, "latencyfs: %s\nusage: latencyfs SOURCE MOUNTPOINT [--delay-us N] [--stall RELPATH]...\n",
                 why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* source = nullptr;
    const char* mountpoint = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--delay-us" || a == "--stall") {
            if (i + 1 >= argc) usage((a + " needs a value").c_str());
            const char* v = argv[++i];
            if (a == "--stall") {
                stalled.insert(normalised(v));
                continue;
            }
            char* end = nullptr;
            errno = 0;
            const long long us = std::strtoll(v, &end, 10);
            if (errno || end == v || *end || us < 0) usage("--delay-us wants microseconds (0 or more)");
            delay = std::chrono::microseconds(us);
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

    char prog[] = "latencyfs", dashO[] = "-o", opts[] = "ro,fsname=latencyfs,subtype=latencyfs";
    char* fuseArgv[] = {prog, dashO, opts, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    const fuse_operations ops = operations();
    fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fs) return 1;
    int rc = 1;
    if (fuse_mount(fs, mountpoint) == 0) {
        fuse_session* se = fuse_get_session(fs);
        if (fuse_set_signal_handlers(se) == 0) {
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
