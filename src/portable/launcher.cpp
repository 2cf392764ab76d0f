// The start of the portable program file. It unpacks the program and the
// libraries it brings into a folder of its own in memory (a tmpfs: nothing
// is written to a disk), runs it there with the path of this file, so that
// it shows the pictures of the folder this file lies in, and removes the
// folder once the program has ended.
#include "platform/base/ownfile.h"
#include "portable/bundle.h"

#include <fcntl.h>
#include <ftw.h>
#include <lz4.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Entry {
    portable::Kind kind;
    std::uint8_t flags;
    std::uint32_t mode;
    std::string path, target;
    std::uint64_t size;
};

struct Block {
    std::uint32_t entry;
    std::uint64_t offset;
    std::uint32_t raw;
    std::uint64_t stored;
    std::uint32_t storedSize;
};

struct Failure {
    explicit Failure(std::string w) : why(std::move(w)) {}
    std::string why;
};

[[noreturn]] void fail(const std::string& what) { throw Failure(what + ": " + std::strerror(errno)); }

// Reads exactly n bytes at off; a share may hand them out in parts.
void readAt(int fd, void* buf, std::size_t n, std::uint64_t off)
{
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, static_cast<off_t>(off));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            fail("Programmdatei nicht lesbar");
        }
        p += got;
        n -= static_cast<std::size_t>(got);
        off += static_cast<std::uint64_t>(got);
    }
}

void writeAt(int fd, const char* p, std::size_t n, std::uint64_t off)
{
    while (n > 0) {
        const ssize_t put = pwrite(fd, p, n, static_cast<off_t>(off));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail("Entpacken");
        p += put;
        n -= static_cast<std::size_t>(put);
        off += static_cast<std::uint64_t>(put);
    }
}

class In {
public:
    explicit In(const std::string& b) : b_(b) {}
    std::uint64_t num(int n)
    {
        need(static_cast<std::size_t>(n));
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= std::uint64_t(static_cast<unsigned char>(b_[at_ + i])) << (8 * i);
        at_ += static_cast<std::size_t>(n);
        return v;
    }
    std::string text()
    {
        const auto n = static_cast<std::size_t>(num(2));
        need(n);
        std::string s = b_.substr(at_, n);
        at_ += n;
        return s;
    }

private:
    void need(std::size_t n) const
    {
        if (b_.size() - at_ < n) throw Failure("Programmdatei beschädigt");
    }
    const std::string& b_;
    std::size_t at_ = 0;
};

// The bundle's index, checked so that nothing lands outside the folder.
void readIndex(int fd, std::vector<Entry>& entries, std::vector<Block>& blocks)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) fail("Programmdatei nicht lesbar");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < portable::trailerSize) throw Failure("Programmdatei ohne Inhalt");
    std::string trailer(portable::trailerSize, '\0');
    readAt(fd, trailer.data(), trailer.size(), size - portable::trailerSize);
    if (trailer.substr(portable::trailerSize - portable::magic.size()) != portable::magic) throw Failure("Programmdatei ohne Inhalt");
    In t(trailer);
    const std::uint64_t at = t.num(8), length = t.num(8);
    if (at > size || length > size - at) throw Failure("Programmdatei beschädigt");
    std::string index(length, '\0');
    readAt(fd, index.data(), index.size(), at);
    In in(index);
    for (auto n = in.num(4); n > 0; --n) {
        Entry e;
        e.kind = static_cast<portable::Kind>(in.num(1));
        e.flags = static_cast<std::uint8_t>(in.num(1));
        e.mode = static_cast<std::uint32_t>(in.num(4)) & 0755;
        e.path = in.text();
        e.target = in.text();
        e.size = in.num(8);
        if (e.path.empty() || e.path[0] == '/' || e.path.find("..") != std::string::npos)
            throw Failure("Programmdatei beschädigt");
        entries.push_back(std::move(e));
    }
    for (auto n = in.num(4); n > 0; --n) {
        Block b;
        b.entry = static_cast<std::uint32_t>(in.num(4));
        b.offset = in.num(8);
        b.raw = static_cast<std::uint32_t>(in.num(4));
        b.stored = in.num(8);
        b.storedSize = static_cast<std::uint32_t>(in.num(4));
        if (b.entry >= entries.size() || entries[b.entry].kind != portable::Kind::file ||
            b.offset > entries[b.entry].size || b.raw > entries[b.entry].size - b.offset || b.stored > at ||
            b.storedSize > at - b.stored || b.raw > portable::blockSize || b.storedSize > b.raw)
            throw Failure("Programmdatei beschädigt");
        blocks.push_back(b);
    }
}

bool inMemory(const char* dir)
{
    constexpr long tmpfsMagic = 0x01021994, ramfsMagic = 0x858458f6;
    struct statfs s {};
    return dir && dir[0] == '/' && statfs(dir, &s) == 0 && (s.f_type == tmpfsMagic || s.f_type == ramfsMagic) &&
           access(dir, W_OK | X_OK) == 0;
}

int removeOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
void removeTree(const std::string& dir) { nftw(dir.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS); }

// Folders of earlier runs whose launcher was killed before it could remove them.
void removeStale(const std::string& base)
{
    DIR* d = opendir(base.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        int pid = 0;
        char rest[32];
        if (std::sscanf(e->d_name, "lumaroll-%d-%30s", &pid, rest) != 2 || pid <= 0) continue;
        struct stat st {};
        const std::string path = base + "/" + e->d_name;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
        if (kill(pid, 0) != 0 && errno == ESRCH) removeTree(path);
    }
    closedir(d);
}

// The N of libstdc++.so.6.0.N, -1 where there is none.
int runtimeVersion(const std::string& name)
{
    constexpr std::string_view stem = "libstdc++.so.6.0.";
    const auto at = name.rfind(stem);
    if (at == std::string::npos) return -1;
    return std::atoi(name.c_str() + at + stem.size());
}

// Where the system keeps its libraries.
constexpr const char* systemLibraries[] = {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64",
                                           "/lib64", "/usr/lib", "/lib"};

int systemRuntimeVersion()
{
    for (const char* dir : systemLibraries) {
        char real[PATH_MAX];
        if (realpath((std::string(dir) + "/libstdc++.so.6").c_str(), real)) return runtimeVersion(real);
    }
    return -1;
}

bool systemHas(const std::string& path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const char* dir : systemLibraries)
        if (access((std::string(dir) + "/" + name).c_str(), R_OK) == 0) return true;
    return false;
}

// Whether the system's C++ run time serves in place of ours.
bool systemRuntimeServes(const std::vector<Entry>& entries)
{
    int ours = -1;
    for (const Entry& e : entries)
        if (e.flags & portable::flagRuntime) ours = std::max(ours, runtimeVersion(e.path));
    return systemRuntimeVersion() >= ours;
}

// Whether the entry is left to the system.
bool systemServes(const Entry& e, bool runtime)
{
    return ((e.flags & portable::flagRuntime) && runtime) ||
           ((e.flags & portable::flagUnlessSystemHas) && systemHas(e.path));
}

void unpack(int self, const std::string& dir, const std::vector<Entry>& entries, const std::vector<Block>& blocks)
{
    const bool runtime = systemRuntimeServes(entries);

    // Written, not mapped: a mapping of the tmpfs costs a fault and a
    // cleared page for every 4 KiB.
    std::vector<int> files(entries.size(), -1);
    auto closeAll = [&] {
        for (int fd : files)
            if (fd >= 0) close(fd);
    };
    try {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            if (systemServes(e, runtime)) continue;
            const std::string path = dir + "/" + e.path;
            if (e.kind == portable::Kind::dir) {
                if (mkdir(path.c_str(), 0700) != 0) fail(path);
            } else if (e.kind == portable::Kind::link) {
                if (symlink(e.target.c_str(), path.c_str()) != 0) fail(path);
            } else {
                files[i] = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, e.mode | 0400);
                if (files[i] < 0) fail(path);
            }
        }
        // Several blocks at once: a share answers each read in a round
        // trip, and every core unpacks.
        std::atomic<std::size_t> next{0};
        std::atomic<bool> broken{false};
        std::string why;
        std::atomic_flag whySet;
        auto work = [&] {
            std::string stored, raw;
            for (std::size_t i; !broken && (i = next++) < blocks.size();) {
                const Block& b = blocks[i];
                if (files[b.entry] < 0) continue;
                try {
                    stored.resize(b.storedSize);
                    readAt(self, stored.data(), b.storedSize, b.stored);
                    const std::string* out = &stored;
                    if (b.storedSize != b.raw) {
                        raw.resize(b.raw);
                        if (LZ4_decompress_safe(stored.data(), raw.data(), static_cast<int>(b.storedSize),
                                                static_cast<int>(b.raw)) != static_cast<int>(b.raw))
                            throw Failure("Programmdatei beschädigt");
                        out = &raw;
                    }
                    writeAt(files[b.entry], out->data(), out->size(), b.offset);
                } catch (const Failure& f) {
                    if (!whySet.test_and_set()) why = f.why;
                    broken = true;
                }
            }
        };
        const unsigned helpers = std::max(8u, std::thread::hardware_concurrency());
        std::vector<std::thread> threads;
        for (unsigned i = 1; i < helpers; ++i) threads.emplace_back(work);
        work();
        for (auto& t : threads) t.join();
        if (broken) throw Failure(why);
    } catch (...) {
        closeAll();
        throw;
    }
    closeAll();
}

pid_t child = 0;
void forward(int sig)
{
    if (child > 0) kill(child, sig);
}

}  // namespace

// The static C++ library refers to arc4random (for a random device this
// program never makes), which would ask for a C library of 2.36; the rest
// of the bundle runs on 2.35.
extern "C" std::uint32_t arc4random()
{
    std::uint32_t v = 0;
    while (getrandom(&v, sizeof v, 0) != sizeof v) {
    }
    return v;
}

int main(int, char** argv)
{
    // It waits for the program and then removes the folder: neither may
    // wait for a share that went away meanwhile.
    platform::runFromMemory();
    std::string dir;
    try {
        const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        char file[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", file, sizeof file - 1);
        if (self < 0 || n <= 0) fail("Programmdatei nicht lesbar");
        file[n] = '\0';
        std::vector<Entry> entries;
        std::vector<Block> blocks;
        readIndex(self, entries, blocks);

        const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
        const std::string base = inMemory(runtimeDir) ? runtimeDir : inMemory("/dev/shm") ? "/dev/shm" : "";
        if (base.empty()) throw Failure("kein Speicher im Arbeitsspeicher (tmpfs) zum Entpacken");
        removeStale(base);
        std::string tmpl = base + "/lumaroll-" + std::to_string(getpid()) + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) fail(base);
        dir = tmpl;
        unpack(self, dir, entries, blocks);
        close(self);

        if (setenv("LUMAROLL_FILE", file, 1) != 0) fail("LUMAROLL_FILE");
        // Without a session's runtime folder Qt would make one in /tmp; the
        // folder in memory serves instead.
        if (!runtimeDir && setenv("XDG_RUNTIME_DIR", dir.c_str(), 1) != 0) fail("XDG_RUNTIME_DIR");
        const std::string program = dir + "/lumaroll";
        child = fork();
        if (child < 0) fail("fork");
        if (child == 0) {
            execv(program.c_str(), argv);
            std::perror(program.c_str());
            _exit(127);
        }
    } catch (const Failure& f) {
        std::fprintf(stderr, "lumaroll: %s\n", f.why.c_str());
        if (!dir.empty()) removeTree(dir);
        return 1;
    }

    // The terminal's signals reach the program itself; those sent to this
    // process are passed on, so that the folder is removed in any case.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    struct sigaction pass {};
    pass.sa_handler = forward;
    sigaction(SIGTERM, &pass, nullptr);
    sigaction(SIGHUP, &pass, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    removeTree(dir);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
