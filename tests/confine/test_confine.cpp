#include "platform/confine/confine.h"

#include <seccomp.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <linux/io_uring.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

namespace ll = platform::landlock;

// The kernel's documented values, written out: a right left out of a
// ruleset is a right the program keeps, and an attribute of the wrong size
// makes the kernel refuse the ruleset.
TEST(LandlockRuleset, HandlesEveryRightOfEachAbiButReadingAndTruncating)
{
    struct Case {
        int abi;
        std::uint64_t fs, net, scoped;
        std::size_t size;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {1, 0x1ff3, 0, 0, 8},   // execute .. make symlink, but read file, read folder
        {2, 0x3ff3, 0, 0, 8},   // + refer
        {3, 0x3ff3, 0, 0, 8},   // truncate: the filter's
        {4, 0x3ff3, 3, 0, 16},  // + TCP bind, connect
        {5, 0xbff3, 3, 0, 16},  // + ioctl on devices
        {6, 0xbff3, 3, 3, 24},  // + abstract Unix sockets, signals
        {7, 0xbff3, 3, 3, 24},  // logging only
        {9, 0xbff3, 3, 3, 24},  // newer than ours: ours
    };
    for (const Case& c : cases) {
        const ll::Ruleset r = ll::rulesetFor(c.abi);
        SCOPED_TRACE("ABI " + std::to_string(c.abi));
        EXPECT_EQ(r.handledFs, c.fs);
        EXPECT_EQ(r.handledNet, c.net);
        EXPECT_EQ(r.scoped, c.scoped);
        EXPECT_EQ(r.attrSize, c.size);
    }
}

int landlockAbi()
{
    const long v = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
    return v < 0 ? 0 : static_cast<int>(v);
}

// What the confined process tries; each returns 0 or the errno.
int createFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}

int readFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char c;
    const int err = read(fd, &c, 1) == 1 ? 0 : EIO;
    close(fd);
    return err;
}

int socketOf(int domain)
{
    const int s = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return errno;
    close(s);
    return 0;
}

// Makes an io_uring ring and closes it again: 0, or why not.
int ringOf()
{
    io_uring_params p{};
    const long fd = syscall(SYS_io_uring_setup, 1, &p);
    if (fd < 0) return errno;
    close(static_cast<int>(fd));
    return 0;
}

int runTrue()
{
    const pid_t pid = fork();
    if (pid == 0) {
        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
        execv("/bin/true", argv);
        _exit(errno & 0xff);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

// Connects a socket made before the confinement: Landlock's TCP rule,
// with seccomp's socket rule out of the way.
int connectTcp(int s, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

class Confinement : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (landlockAbi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
        char tmpl[] = "/tmp/lumaroll-confine.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* name : {"main", "plain", "deaf", "lesen", "kurz"})
            std::ofstream(dir + "/" + name + ".bmp") << "BM";
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
    }
    void TearDown() override
    {
        if (listener >= 0) close(listener);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    // Runs a child that starts two threads, one of which blocks every
    // signal, confines itself (or not, with the test-only switch), and then
    // tries everything on each thread. The outcomes, "what: errno", by name.
    // kernel, when set, runs in the child first and makes its kernel look
    // older.
    std::map<std::string, int> confinedChild(bool switchedOff, void (*kernel)() = nullptr)
    {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            if (switchedOff) setenv("LUMAROLL_TEST_NO_CONFINEMENT", "1", 1);
            if (kernel) kernel();
            const int early = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Create a file and remove the thread's own picture.
            struct Tried {
                int create = -1, remove = -1;
            };
            const auto attempt = [&](const std::string& thread) {
                Tried t;
                t.create = createFile(dir + "/neu-" + thread);
                t.remove = unlink((dir + "/" + thread + ".bmp").c_str()) == 0 ? 0 : errno;
                return t;
            };
            // The threads wait in short sleeps: ThreadSanitizer hands a
            // thread its signals only when it calls into the library.
            std::atomic<int> ready{0};
            std::atomic<bool> go{false};
            const auto await = [&] {
                ++ready;
                while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            Tried plain, deaf;
            std::thread a([&] {
                await();
                plain = attempt("plain");
            });
            std::thread b([&] {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
                await();
                deaf = attempt("deaf");
            });
            while (ready.load() < 2) std::this_thread::yield();
            const platform::Confinement c = platform::confineProcess();
            go = true;
            a.join();
            b.join();
            std::string report;
            const auto put = [&](const std::string& what, int v) { report += what + " " + std::to_string(v) + "\n"; };
            const auto both = [&](const std::string& what, const Tried& t) {
                put(what + "-create", t.create);
                put(what + "-remove", t.remove);
            };
            put("abi", c.landlockAbi);
            put("threads", c.threads);
            put("threads-free", c.threadsFree);
            put("seccomp", c.seccomp);
            both("main", attempt("main"));
            both("plain", plain);
            both("deaf", deaf);
            put("read", readFile(dir + "/lesen.bmp"));
            const std::string shorten = dir + "/kurz.bmp";
            put("truncate", truncate(shorten.c_str(), 1) == 0 ? 0 : errno);
            const int opened = open(shorten.c_str(), O_RDONLY | O_TRUNC | O_CLOEXEC);
            put("open-truncating", opened >= 0 ? 0 : errno);
            if (opened >= 0) close(opened);
            put("unix-socket", socketOf(AF_UNIX));
            put("inet-socket", socketOf(AF_INET));
            put("run", runTrue());
            put("tcp-connect", connectTcp(early, port));
            put("signal", kill(getppid(), 0) == 0 ? 0 : errno);
            put("chmod", chmod(dir.c_str(), 0700) == 0 ? 0 : errno);
            put("io-uring", ringOf());
            (void)!write(out[1], report.data(), report.size());
            _exit(0);
        }
        close(out[1]);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::map<std::string, int> got;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            got[line.substr(0, line.find(' '))] = std::atoi(line.substr(line.find(' ') + 1).c_str());
            at = end + 1;
        }
        return got;
    }

    std::string dir;
    int listener = -1;
    int port = 0;
};

// Every thread is held, the one that blocks every signal too (by the
// system-call filter, as Landlock cannot reach it); reading goes on, so do
// Unix sockets.
TEST_F(Confinement, HoldsEveryThreadOfTheProcess)
{
    const int abi = landlockAbi();
    std::map<std::string, int> want = {
        {"abi", std::min(abi, 7)}, {"threads", 2},       {"threads-free", 1},   {"seccomp", 1},
        {"main-create", EACCES}, {"main-remove", EACCES}, {"plain-create", EACCES}, {"plain-remove", EACCES},
        {"deaf-create", EACCES}, {"deaf-remove", EACCES},
        {"read", 0},          {"truncate", EACCES},  {"open-truncating", EACCES},
        {"unix-socket", 0},   {"inet-socket", EPERM},
        // An allowed connect succeeds: the listener's queue takes it.
        {"run", EPERM},       {"tcp-connect", abi >= 4 ? EACCES : 0},
        {"signal", abi >= 6 ? EPERM : 0}, {"chmod", EPERM}, {"io-uring", EPERM},
    };
    std::map<std::string, int> got = confinedChild(false);
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer's own threads block every signal too.
    EXPECT_GE(got["threads-free"], 1);
    got["threads-free"] = 1;
#endif
    EXPECT_EQ(got, want);
}

TEST_F(Confinement, TestOnlySwitchLeavesEverythingAllowed)
{
    const std::map<std::string, int> want = {
        {"abi", 0}, {"threads", 0},   {"threads-free", 0}, {"seccomp", 0},     {"main-create", 0}, {"main-remove", 0},
        {"plain-create", 0}, {"plain-remove", 0}, {"deaf-create", 0}, {"deaf-remove", 0},
        {"read", 0},      {"truncate", 0},     {"open-truncating", 0},
        {"unix-socket", 0},  {"inet-socket", 0},  {"run", 0},        {"tcp-connect", 0},
        {"signal", 0},    {"chmod", 0},
        // As this kernel allows it to any program.
        {"io-uring", ringOf()},
    };
    EXPECT_EQ(confinedChild(true), want);
}

}  // namespace

namespace {

// Older kernels, made by a filter in front of the confinement's.
void filterLandlock(scmp_datum_t attrSize, int err)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    const int call = seccomp_syscall_resolve_name("landlock_create_ruleset");
    if (attrSize == 0)
        seccomp_rule_add(ctx, SCMP_ACT_ERRNO(err), call, 0);
    else
        seccomp_rule_add(ctx, SCMP_ACT_ERRNO(err), call, 1, SCMP_A1(SCMP_CMP_EQ, attrSize));
    if (seccomp_load(ctx) != 0) _exit(3);
    seccomp_release(ctx);
}

// A kernel that refuses the newest ruleset gets the one before, down to
// none at all; what the kernel still offers holds all the same.
TEST_F(Confinement, StepsDownToWhatTheKernelHas)
{
    if (landlockAbi() < 6) GTEST_SKIP() << "needs Landlock ABI 6 to step down from";
    struct Case {
        const char* kernel;
        void (*filter)();
        int abi, create, signal;
    };
    const Case cases[] = {
        // Scopes unknown (ABI 4, 5): the 24-byte attribute is refused.
        {"without scopes", [] { filterLandlock(24, EINVAL); }, 5, EACCES, 0},
        // Also no network rules (ABI 1 to 3): 16 bytes refused too.
        {"without network rules", [] {
             filterLandlock(24, EINVAL);
             filterLandlock(16, EINVAL);
         }, 3, EACCES, 0},
        // Landlock not enabled: the filter alone.
        {"without Landlock", [] { filterLandlock(0, EOPNOTSUPP); }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        std::map<std::string, int> got = confinedChild(false, c.filter);
        EXPECT_EQ(got["abi"], c.abi);
        EXPECT_EQ(got["main-create"], c.create);
        EXPECT_EQ(got["signal"], c.signal);
        EXPECT_EQ(got["run"], EPERM);
        EXPECT_EQ(got["inet-socket"], EPERM);
        EXPECT_EQ(got["read"], 0);
        EXPECT_EQ(got["truncate"], EACCES);
    }
}

}  // namespace
