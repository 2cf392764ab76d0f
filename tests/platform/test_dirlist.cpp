// The POSIX listing behind the scan, on real folders.
#include "platform/dirlist.h"

#include "platform/filetable.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using platform::DirEntry;
using platform::DirListing;
using platform::faDirectory;
using platform::faHidden;

namespace {

struct Listed {
    std::vector<std::string> names;
    std::vector<int> attrs;
    int openCode = 0;
    int endCode = 0;
};

Listed listAll(const std::string& folder, int mask, const std::string& pattern = "*.*")
{
    Listed r;
    DirEntry e;
    std::unique_ptr<DirListing> l;
    r.openCode = platform::posixFileSystem().openListing(folder, pattern, mask, e, l);
    if (r.openCode != 0) {
        EXPECT_EQ(l, nullptr) << "a failed opening leaves no listing open";
        return r;
    }
    int code = 0;
    while (code == 0) {
        r.names.push_back(e.name);
        r.attrs.push_back(e.attr);
        EXPECT_EQ(e.shortname, "");
        code = l->next(e);
    }
    r.endCode = code;
    return r;
}

class DirListTest : public ::testing::Test, protected testsupport::TempTree {};

// Runs f in a child process without root, where permission bits deny again.
int asUnprivileged(const std::function<int()>& f)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(f());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DirListTest, DotsFirstThenNamesInCaseInsensitiveOrderWithRawBytesBreakingTies)
{
    // Long camera names tell apart only after their 16th byte.
    for (const char* n : {"b.jpg", "B.jpg", "a", "C", "_x", "~y", ".hid", "10", "\xc3\x84rger", "IMG_20260101_120000.jpg",
                          "IMG_20260101_12000.jpg", "img_20260101_115959.JPG", "IMG_20260101_120000.JPG"})
        touch(n);
    mkdir("Zed");
    const Listed r = listAll(tmp.path(), 63);
    EXPECT_EQ(r.openCode, 0);
    EXPECT_EQ(r.endCode, platform::errNoMoreFiles);
    EXPECT_EQ(r.names, (std::vector<std::string>{".", "..", ".hid", "10", "a", "B.jpg", "b.jpg", "C",
                                                 "img_20260101_115959.JPG", "IMG_20260101_12000.jpg",
                                                 "IMG_20260101_120000.JPG", "IMG_20260101_120000.jpg", "Zed", "_x",
                                                 "~y", "\xc3\x84rger"}));
    EXPECT_EQ(r.attrs, (std::vector<int>{faDirectory, faDirectory, faHidden, 0, 0, 0, 0, 0, 0, 0, 0, 0, faDirectory,
                                         0, 0, 0}));
}

TEST_F(DirListTest, MaskPassesOverHiddenAndDirectoryEntriesNotInIt)
{
    touch("f.jpg");
    touch(".h.jpg");
    mkdir("d");
    mkdir(".hd");
    const struct {
        int mask;
        std::vector<std::string> names;
    } cases[] = {
        {63, {".", "..", ".h.jpg", ".hd", "d", "f.jpg"}},
        {faDirectory, {".", "..", "d", "f.jpg"}},
        {faHidden, {".h.jpg", "f.jpg"}},
        {0, {"f.jpg"}},
    };
    for (const auto& c : cases) EXPECT_EQ(listAll(tmp.path(), c.mask).names, c.names) << "mask " << c.mask;
}

TEST_F(DirListTest, PatternSelectsNamesAndNoMatchGivesCode2)
{
    touch("a.JPG");
    touch("b.bmp");
    touch("noext");
    EXPECT_EQ(listAll(tmp.path(), 0, "*.*").names, (std::vector<std::string>{"a.JPG", "b.bmp", "noext"}));
    EXPECT_EQ(listAll(tmp.path(), 0, "*.jpg").names, (std::vector<std::string>{"a.JPG"}));
    EXPECT_EQ(listAll(tmp.path(), 63, "*.gif").openCode, platform::errFileNotFound);
    // Everything passed over by the mask is no match either.
    EXPECT_EQ(listAll(tmp.path(), 0, "*.bmp").openCode, 0);
    EXPECT_EQ(listAll(tmp.path(), 0, ".*").openCode, platform::errFileNotFound);
}

TEST_F(DirListTest, MissingFolderOrFileGivesPathNotFound)
{
    touch("file.jpg");
    for (const std::string rel : {"missing/", "file.jpg/", "file.jpg"}) {
        EXPECT_EQ(listAll(tmp.path() + rel, 63).openCode, platform::errPathNotFound) << rel;
    }
}

TEST_F(DirListTest, AccessDeniedWithoutRoot)
{
    mkdir("locked");
    touch("locked.jpg", 0600);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((tmp.path() + "locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((tmp.path() + "locked.jpg").c_str(), 0), 0);
    const std::string locked = tmp.path() + "locked/";
    const std::string file = tmp.path() + "locked.jpg";
    EXPECT_EQ(asUnprivileged([&] { return listAll(locked, 63).openCode; }), platform::errAccessDenied);
    EXPECT_EQ(asUnprivileged([&] { return platform::posixFileSystem().canopenfile(file) ? 1 : 0; }), 0);
    EXPECT_EQ(asUnprivileged([&] { return platform::posixFileSystem().isdir(locked) ? 1 : 0; }), 1);
}

TEST_F(DirListTest, SpecialFilesAreLeftOutAndLinksListedAsTheirTargets)
{
    mkdir("dir");
    touch("file.jpg");
    fifo("pipe.jpg");
    socketNode("sock.jpg");
    link("dir", "linkdir");
    link("file.jpg", "linkfile.jpg");
    link("nowhere.jpg", "x.jpg");
    link("/dev/null", "null.jpg");
    const Listed r = listAll(tmp.path(), 63);
    EXPECT_EQ(r.names, (std::vector<std::string>{".", "..", "dir", "file.jpg", "linkdir", "linkfile.jpg", "x.jpg"}));
    EXPECT_EQ(r.attrs, (std::vector<int>{faDirectory, faDirectory, faDirectory, 0, faDirectory, 0, 0}));
}

TEST_F(DirListTest, CanopenfileAndIsdir)
{
    mkdir("dir");
    touch("file.jpg");
    fifo("pipe.jpg");
    link("dir", "linkdir");
    link("file.jpg", "linkfile.jpg");
    link("nowhere.jpg", "x.jpg");
    const struct {
        const char* rel;
        bool file;
        bool dir;
    } cases[] = {
        {"file.jpg", true, false},  {"linkfile.jpg", true, false}, {"dir", false, true},
        {"dir/", false, true},      {"linkdir", false, true},      {"pipe.jpg", false, false},
        {"x.jpg", false, false},    {"missing", false, false},
    };
    auto& fs = platform::posixFileSystem();
    for (const auto& c : cases) {
        EXPECT_EQ(fs.canopenfile(tmp.path() + c.rel), c.file) << c.rel;
        EXPECT_EQ(fs.isdir(tmp.path() + c.rel), c.dir) << c.rel;
    }
    EXPECT_FALSE(fs.canopenfile("/dev/null"));
}

// The walk's second listing of a folder may reuse the first reading; nothing else may.
TEST_F(DirListTest, ChangesShowInTheNextScanAndAfterAnotherFolder)
{
    mkdir("a");
    mkdir("b");
    const std::string a = tmp.path() + "a/";
    auto& fs = platform::posixFileSystem();
    fs.beginScan();
    EXPECT_EQ(listAll(a, 63).names, (std::vector<std::string>{".", ".."}));
    touch("a/1.jpg");
    fs.beginScan();
    EXPECT_EQ(listAll(a, 63).names, (std::vector<std::string>{".", "..", "1.jpg"}));
    touch("a/2.jpg");
    listAll(tmp.path() + "b/", 63);
    EXPECT_EQ(listAll(a, 63).names, (std::vector<std::string>{".", "..", "1.jpg", "2.jpg"}));
    touch("a/3.jpg");
    listAll(a, 63);  // the one reuse of the last reading
    EXPECT_EQ(listAll(a, 63).names, (std::vector<std::string>{".", "..", "1.jpg", "2.jpg", "3.jpg"}));
}

TEST_F(DirListTest, EachFolderIsClaimedOncePerScan)
{
    mkdir("a");
    mkdir("b");
    link("a", "toa");
    auto& fs = platform::posixFileSystem();
    fs.beginScan();
    EXPECT_TRUE(fs.claimFolder(tmp.path() + "a"));
    EXPECT_TRUE(fs.claimFolder(tmp.path() + "b"));
    EXPECT_FALSE(fs.claimFolder(tmp.path() + "toa"));
    EXPECT_FALSE(fs.claimFolder(tmp.path() + "a/"));
    // Unknown paths pass: their listing reports them.
    EXPECT_TRUE(fs.claimFolder(tmp.path() + "missing"));
    EXPECT_TRUE(fs.claimFolder(tmp.path() + "missing"));
    fs.beginScan();
    EXPECT_TRUE(fs.isdir(tmp.path() + "toa"));
    EXPECT_TRUE(fs.claimFolder(tmp.path() + "toa"));
    EXPECT_FALSE(fs.claimFolder(tmp.path() + "a"));
}

// isdir remembers the folder it found for the claim that follows.
class RememberingFs : public platform::FileSystem {
public:
    int openListing(const std::string&, const std::string&, int, DirEntry&, std::unique_ptr<DirListing>&) override
    {
        return platform::errPathNotFound;
    }
    bool canopenfile(const std::string&) override { return false; }
    bool isdir(const std::string& path) override
    {
        rememberFolder(path, {1, 7});
        return true;
    }
    // An isdir of a helper that began in the scan numbered scan and comes
    // back only now.
    void lateIsdir(const std::string& path, std::uint64_t scan) { rememberFolder(path, {1, 7}, scan); }
    using FileSystem::scanNumber;
    int idQuestions = 0;

protected:
    bool folderId(const std::string&, FolderId& id) override
    {
        ++idQuestions;
        id = {1, 9};
        return true;
    }
};

TEST(ClaimFolder, TakesTheIdentityIsdirRememberedOnceAndOnlyInItsScan)
{
    RememberingFs fs;
    fs.beginScan();
    EXPECT_TRUE(fs.isdir("/x/a"));
    EXPECT_TRUE(fs.claimFolder("/x/a"));
    EXPECT_EQ(fs.idQuestions, 0);
    EXPECT_TRUE(fs.claimFolder("/x/b"));
    EXPECT_EQ(fs.idQuestions, 1);
    // Used up: asked again, and the answer is b's folder.
    EXPECT_FALSE(fs.claimFolder("/x/a"));
    EXPECT_EQ(fs.idQuestions, 2);
    EXPECT_TRUE(fs.isdir("/x/c"));
    fs.beginScan();
    EXPECT_TRUE(fs.claimFolder("/x/c"));
    EXPECT_EQ(fs.idQuestions, 3);
}

// A helper left behind by one scan and coming back during the next (or
// after the walk) writes nothing into that scan: neither the identity it
// found nor a claim.
TEST(ClaimFolder, ALateAnswerOfAnEarlierScanCountsForNone)
{
    RememberingFs fs;
    fs.beginScan();
    const std::uint64_t first = fs.scanNumber();
    fs.endScan();
    fs.beginScan();
    fs.lateIsdir("/x/a", first);
    EXPECT_TRUE(fs.claimFolder("/x/a"));
    EXPECT_EQ(fs.idQuestions, 1) << "its own identity asked, not the late one";
    fs.lateIsdir("/x/b", fs.scanNumber());
    EXPECT_TRUE(fs.claimFolder("/x/b"));
    EXPECT_EQ(fs.idQuestions, 1);
}

}  // namespace

namespace {

// The first descriptor of a thread's table that stands for path, or -1.
int descriptorFor(pid_t tid, const std::string& path)
{
    const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/fd/";
    for (int fd = 0; fd < 1024; ++fd) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((dir + std::to_string(fd)).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) return fd;
    }
    return -1;
}

}  // namespace

// A helper that lists with a table of open files of its own: its folder's
// number means nothing, or another file, on the walk's thread, which must
// neither test in it nor close it there.
TEST_F(DirListTest, AFolderReadWithATableOfItsOwnIsUsedAndClosedOnlyInThatTable)
{
    mkdir("a");
    touch("a/x.jpg");
    mkdir("b");
    auto& fs = platform::posixFileSystem();
    fs.beginScan();
    const int mine = ::open(at("b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(mine, 0);

    struct Seen {
        bool own = false, seesMine = true;
        int code = -1;
        pid_t tid = 0;
        int folderFd = -1;
    };
    std::promise<Seen> listed;
    std::promise<void> go;
    std::promise<int> after;  // the helper's descriptor of a, once it listed b
    std::thread helper([&] {
        Seen s;
        s.own = platform::FileTable::makeOwn();
        s.seesMine = ::fcntl(mine, F_GETFD) != -1;
        // Numbers the process has free, so that a stand-in can take them there.
        std::vector<int> filler;
        for (int i = 0; i < 200; ++i) filler.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        DirEntry e;
        std::unique_ptr<DirListing> l;
        s.code = fs.openListing(at("a/"), "*.*", 63, e, l);
        l.reset();
        s.tid = static_cast<pid_t>(::syscall(SYS_gettid));
        s.folderFd = descriptorFor(s.tid, at("a"));
        listed.set_value(s);
        go.get_future().wait();
        fs.openListing(at("b/"), "*.*", 63, e, l);
        l.reset();
        after.set_value(descriptorFor(s.tid, at("a")));
        for (const int fd : filler) ::close(fd);
    });
    // Let go and waited for also when an assertion ends the test early.
    struct Release {
        std::promise<void>& go;
        std::thread& helper;
        bool gone = false;
        void now()
        {
            if (!std::exchange(gone, true)) go.set_value();
        }
        ~Release()
        {
            now();
            helper.join();
        }
    } release{go, helper};
    const Seen s = listed.get_future().get();
    ASSERT_TRUE(s.own);
    EXPECT_FALSE(s.seesMine) << "the helper's table holds none of the process's files";
    EXPECT_NE(::fcntl(mine, F_GETFD), -1) << "and the process keeps them";
    EXPECT_EQ(s.code, 0);
    ASSERT_GE(s.folderFd, 0) << "the helper keeps a open";
    // Here the helper's number of a stands for b.
    ASSERT_EQ(::fcntl(s.folderFd, F_GETFD), -1);
    const int standIn = ::dup2(mine, s.folderFd);
    ASSERT_EQ(standIn, s.folderFd);
    EXPECT_TRUE(fs.canopenfile(at("a/x.jpg")));
    fs.endScan();  // lets go of the helper's folder on this thread
    EXPECT_NE(::fcntl(standIn, F_GETFD), -1) << "closed in the wrong table";
    release.now();
    EXPECT_EQ(after.get_future().get(), -1) << "closed in the helper's table";
    ::close(standIn);
    ::close(mine);
}

// An ended thread's id goes to the next thread; a reader kept for the first
// is of no use to the second when their tables differ.
TEST_F(DirListTest, AThreadThatTakesAnEndedThreadsIdListsWithItsOwnTable)
{
    for (const char* d : {"a", "b"}) mkdir(d);
    touch("b/x.jpg");
    auto& fs = platform::posixFileSystem();
    fs.beginScan();
    const auto listOnOwnTable = [&](const std::string& rel) {
        Listed r;
        std::thread::id id;
        std::thread t([&] {
            EXPECT_TRUE(platform::FileTable::makeOwn());
            // Numbers the first thread's descriptors would have in this table.
            std::vector<int> filler;
            for (int i = 0; i < 8; ++i) filler.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            r = listAll(at(rel), 63);
            id = std::this_thread::get_id();
            for (const int fd : filler) ::close(fd);
        });
        t.join();
        return std::pair{r, id};
    };
    const auto [first, firstId] = listOnOwnTable("a/");
    const auto [second, secondId] = listOnOwnTable("b/");
    fs.endScan();
    EXPECT_EQ(first.openCode, 0);
    EXPECT_EQ(second.openCode, 0);
    EXPECT_EQ(second.names, (std::vector<std::string>{".", "..", "x.jpg"}));
    if (firstId != secondId) GTEST_SKIP() << "the second thread got an id of its own";
}
