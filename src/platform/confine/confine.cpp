#include "platform/confine/confine.h"

#include <seccomp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace landlock {

// ---------------------------------------------------------------------------
// The rules, in one place. Landlock: every right it handles is dropped (no
// rule grants any); a right it does not handle is kept. The system-call
// filter (installFilter below) denies the calls named here; every other
// call behaves as before.
//
// Kept (not handled by Landlock):
//   read file, read folder: the tree of pictures, and what Qt, fontconfig and
//     the platform plugins still read after start (fonts for names in new
//     scripts, icons and cursors, the compose table, image plugins loaded
//     late). A library loaded late is mapped executable from a file opened
//     for reading; that is not "execute" to Landlock. Handling them with a
//     rule on "/" would grant the same, but then every open walks from the
//     file up to "/" looking for that rule: a fifth of the time the walk
//     spends opening pictures.
// Dropped (Landlock):
//   execute: the program starts no program.
//   write file: it changes no file. (Files open before, e.g. the standard
//     output, keep their rights.)
//   remove file or folder, make file, folder, link, socket file, fifo,
//     device: it removes and creates nothing. Wayland buffers come from
//     memfd_create, X buffers from the X server or SysV shared memory:
//     none has a path.
//   refer: no file is renamed or linked into another folder.
//   ioctl on devices: nothing opens a device after start; the X, Wayland
//     and D-Bus connections are sockets and exist already.
//   TCP bind and connect: it talks to no network.
//   abstract Unix sockets of other processes: the display and bus
//     connections are made before confinement.
//   signals to other processes: it signals none.
// Denied (filter, "Operation not permitted"):
//   execve, execveat: as "execute", also for a file Landlock cannot see.
//   ptrace, process_vm_readv/writev: it reads and changes no other process.
//   socket, socketpair other than Unix ones: no network; the display
//     servers and D-Bus speak over Unix sockets.
//   changing a file's mode, owner, times or extended attributes: the part
//     of "changes no file" that Landlock does not hold.
// Denied (filter, "Permission denied", as Landlock would):
//   truncate, and open or openat with O_TRUNC: it shortens no file. Landlock
//     could hold this too, but a right it handles makes every open walk up
//     to "/", as above. ftruncate needs a file open for writing, which only
//     files opened before have.
// ---------------------------------------------------------------------------
namespace {

constexpr std::uint64_t fsAbi1 = fsExecute | fsWriteFile | fsRemoveDir | fsRemoveFile | fsMakeChar |
                                 fsMakeDir | fsMakeReg | fsMakeSock | fsMakeFifo | fsMakeBlock | fsMakeSym;

// struct landlock_ruleset_attr, grown by ABI: handled_access_fs (ABI 1),
// handled_access_net (ABI 4), scoped (ABI 6).
struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

constexpr unsigned createRulesetVersion = 1U << 0;

}  // namespace

Ruleset rulesetFor(int abi)
{
    Ruleset r;
    if (abi < 1) return r;
    if (abi > newestAbi) abi = newestAbi;
    r.handledFs = fsAbi1;
    if (abi >= 2) r.handledFs |= fsRefer;
    if (abi >= 4) r.handledNet = netBindTcp | netConnectTcp;
    if (abi >= 5) r.handledFs |= fsIoctlDev;
    if (abi >= 6) r.scoped = scopeAbstractUnixSocket | scopeSignal;
    r.attrSize = abi >= 6 ? sizeof(RulesetAttr) : abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
    return r;
}

namespace {

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_restrict_self 446
#endif

int kernelAbi()
{
    const long v = syscall(SYS_landlock_create_ruleset, nullptr, 0, createRulesetVersion);
    return v < 0 ? 0 : static_cast<int>(v);
}

// A ruleset of the best ABI that both we and the kernel know, stepping down
// while the kernel refuses one. -1 without Landlock.
int makeRuleset(int& abi)
{
    for (abi = std::min(kernelAbi(), newestAbi); abi >= 1; --abi) {
        const Ruleset r = rulesetFor(abi);
        RulesetAttr attr{r.handledFs, r.handledNet, r.scoped};
        const long fd = syscall(SYS_landlock_create_ruleset, &attr, r.attrSize, 0U);
        if (fd >= 0) return static_cast<int>(fd);
    }
    abi = 0;
    return -1;
}

// Landlock restricts only the thread that asks. Every other thread is sent
// a signal whose handler restricts that thread and answers; the answers say
// which threads are held.
constexpr std::size_t maxThreads = 4096;
std::atomic<int> gRuleset{-1};
std::array<std::atomic<pid_t>, maxThreads> gAnswered{};  // tid, or -tid when it failed
std::atomic<std::size_t> gAnswers{0};

void restrictThisThread(int)
{
    const int saved = errno;
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    const bool ok = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    syscall(SYS_landlock_restrict_self, gRuleset.load(), 0U) == 0;
    const std::size_t slot = gAnswers.fetch_add(1);
    if (slot < maxThreads) gAnswered[slot].store(ok ? tid : -tid);
    errno = saved;
}

std::vector<pid_t> threadsOfProcess()
{
    std::vector<pid_t> tids;
    DIR* d = opendir("/proc/self/task");
    if (!d) return tids;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    closedir(d);
    return tids;
}

// Whether the thread blocks sig: its handler would then never run.
bool blocks(pid_t tid, int sig)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (mask >> (sig - 1)) & 1U;
    }
    return false;
}

// Restricts every thread but the calling one; counts them in c. A thread
// that starts meanwhile from one not yet restricted is found by the next
// look at the list, until a look finds none left. True when a thread that
// was asked has not answered yet: it may still, with the ruleset.
bool restrictOtherThreads(Confinement& c)
{
    using namespace std::chrono;
    // Realtime signals are free in Qt and glib; glibc keeps the first two.
    const int sig = SIGRTMIN + 3;
    struct sigaction act {}, old{};
    act.sa_handler = restrictThisThread;
    act.sa_flags = SA_RESTART;
    sigfillset(&act.sa_mask);
    if (sigaction(sig, &act, &old) != 0) return false;

    const pid_t pid = getpid();
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    std::vector<pid_t> asked, held, free;
    const auto deadline = steady_clock::now() + seconds(2);
    for (;;) {
        bool waiting = false;
        for (const pid_t tid : threadsOfProcess()) {
            if (tid == self) continue;
            const auto in = [tid](const std::vector<pid_t>& v) {
                return std::find(v.begin(), v.end(), tid) != v.end();
            };
            if (in(held) || in(free)) continue;
            if (!in(asked)) {
                if (blocks(tid, sig)) {
                    free.push_back(tid);
                    continue;
                }
                if (syscall(SYS_tgkill, pid, tid, sig) != 0) {
                    if (errno != ESRCH) free.push_back(tid);  // ESRCH: ended meanwhile
                    continue;
                }
                asked.push_back(tid);
            }
            waiting = true;
        }
        const std::size_t n = std::min(gAnswers.load(), maxThreads);
        for (std::size_t i = 0; i < n; ++i) {
            const pid_t a = gAnswered[i].load();
            if (a == 0) continue;
            auto& into = a > 0 ? held : free;
            if (std::find(into.begin(), into.end(), a > 0 ? a : -a) == into.end()) into.push_back(a > 0 ? a : -a);
        }
        if (!waiting) break;
        if (steady_clock::now() > deadline) {
            // Asked, never answered, still there: not held.
            for (const pid_t tid : asked)
                if (std::find(held.begin(), held.end(), tid) == held.end() &&
                    std::find(free.begin(), free.end(), tid) == free.end() &&
                    syscall(SYS_tgkill, pid, tid, 0) == 0)
                    free.push_back(tid);
            break;
        }
        std::this_thread::sleep_for(microseconds(200));
    }
    // A thread asked but not yet answering (stuck in the kernel, say on a
    // share) still gets the signal later: the handler stays for it, as the
    // usual action of this signal would end the process.
    bool late = false;
    for (const pid_t tid : asked) late = late || std::find(held.begin(), held.end(), tid) == held.end();
    if (!late) sigaction(sig, &old, nullptr);
    c.threads += static_cast<int>(held.size());
    c.threadsFree += static_cast<int>(free.size());
    return late;
}

}  // namespace

}  // namespace landlock

namespace {

// A system call by name, or by its number where this libseccomp is older
// than the call (the numbers of calls added since 2019 are the same on
// every architecture).
int sys(const char* name, int number = -1)
{
    const int n = seccomp_syscall_resolve_name(name);
    return n != __NR_SCMP_ERROR ? n : number;
}

// The system-call filter of the rules above, for every thread at once
// (TSYNC).
bool installFilter(bool threadsFree)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return false;
    bool ok = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 1) == 0 &&
              seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    const auto deny = [&](const std::initializer_list<int>& calls, int err) {
        for (const int call : calls)
            ok = ok && (call < 0 || seccomp_rule_add(ctx, SCMP_ACT_ERRNO(err), call, 0) == 0);
    };
    deny({sys("execve"), sys("execveat")}, EPERM);
    deny({sys("ptrace"), sys("process_vm_readv"), sys("process_vm_writev")}, EPERM);
    // What goes through an io_uring ring passes by this filter (a socket, an
    // attribute set): the program makes no ring, so none may be made.
    deny({sys("io_uring_setup", 425), sys("io_uring_enter", 426), sys("io_uring_register", 427)}, EPERM);
    for (const int call : {sys("socket"), sys("socketpair")})
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX)) == 0;
    deny({sys("chmod"), sys("fchmod"), sys("fchmodat"), sys("fchmodat2", 452), sys("chown"), sys("fchown"),
          sys("lchown"), sys("fchownat"), sys("utime"), sys("utimes"), sys("futimesat"), sys("utimensat"),
          sys("setxattr"), sys("lsetxattr"), sys("fsetxattr"), sys("setxattrat", 463), sys("removexattr"),
          sys("lremovexattr"), sys("fremovexattr"), sys("removexattrat", 466)},
         EPERM);
    // Landlock's answer where it would give one: opening for writing,
    // creating, truncating. Truncating always; the rest only when a thread
    // Landlock could not reach (it blocks every signal) would otherwise be
    // free to.
    for (const auto& [call, flags] : {std::pair{sys("open"), 1}, std::pair{sys("openat"), 2}}) {
        const auto arg = [&](std::uint64_t mask, std::uint64_t value) {
            return scmp_arg_cmp{static_cast<unsigned>(flags), SCMP_CMP_MASKED_EQ, mask, value};
        };
        std::vector<scmp_arg_cmp> refused{arg(O_TRUNC, O_TRUNC)};
        if (threadsFree)
            refused.insert(refused.end(), {arg(O_ACCMODE, O_WRONLY), arg(O_ACCMODE, O_RDWR), arg(O_CREAT, O_CREAT)});
        for (const scmp_arg_cmp c : refused) ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), call, 1, c) == 0;
    }
    // openat2 hides its flags from the filter: "not there" makes its
    // callers fall back to openat.
    deny({sys("openat2", 437)}, ENOSYS);
    deny({sys("truncate")}, EACCES);
    if (threadsFree)
        deny({sys("creat"), sys("unlink"), sys("unlinkat"), sys("rmdir"), sys("rename"), sys("renameat"),
              sys("renameat2"), sys("mkdir"), sys("mkdirat"), sys("mknod"), sys("mknodat"), sys("link"),
              sys("linkat"), sys("symlink"), sys("symlinkat")},
             EACCES);
    ok = ok && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

}  // namespace

bool confinementSwitchedOff()
{
    const char* v = std::getenv("LUMAROLL_TEST_NO_CONFINEMENT");
    return v && std::strcmp(v, "1") == 0;
}

Confinement confineProcess()
{
    Confinement c;
    if (confinementSwitchedOff()) return c;

    int abi = 0;
    const int ruleset = landlock::makeRuleset(abi);
    if (ruleset >= 0) {
        landlock::gRuleset.store(ruleset);
        const bool late = landlock::restrictOtherThreads(c);
        // The calling thread last: it must still be able to signal the others.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_landlock_restrict_self, ruleset, 0U) == 0) {
            ++c.threads;
            c.landlockAbi = abi;
        } else {
            ++c.threadsFree;
        }
        if (!late) close(ruleset);
    }
    c.seccomp = installFilter(c.threadsFree > 0);
    return c;
}

}  // namespace platform
