// The POSIX listing behind the scan, on real folders.
#include "platform/fs/dirlist.h"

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

// One listing read to its end. names and attrs run in parallel, one element for each entry.
// endCode is the code that stopped the reading and stays 0 if the opening failed, so it means
// something only when openCode is 0.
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
    // A successful opening already delivers the first entry in e; next() gives the second and
    // those after it.
    r.openCode = platform::posixFileSystem().openListing(folder, pattern, mask, e, l);
    if (r.openCode != 0) {
        EXPECT_EQ(l, nullptr) << "a failed opening leaves no listing open";
        return r;
    }
    int code = 0;
    // The entry is stored before next() is asked for another, or the one from the opening would be
    // lost. Any code but 0 ends the loop, an error as well as the plain end, so callers that care
    // compare endCode.
    while (code == 0) {
        r.names.push_back(e.name);
        r.attrs.push_back(e.attr);
        EXPECT_EQ(e.shortname, "");
        code = l->next(e);
    }
    r.endCode = code;
    return r;
}

// The tests compare whole listings, "." and ".." included, so each starts from a tree of its own
// and makes every entry it expects.
class DirListTest : public ::testing::Test, protected testsupport::TempTree {};

// Runs f in a child process without root, where permission bits deny again.
int asUnprivileged(const std::function<int()>& f)
{
    const pid_t pid = ::fork();
    // The group is dropped before the user, since without root the right to change the group is
    // gone. The child leaves by _exit, which skips the exit handlers and stream buffers it
    // inherited. Status 99 tells that root could not be dropped.
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(f());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only f's result comes back, and as an exit status it has to lie in 0 to 255. A child ended
    // by a signal gives -1, which no f can return that way.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DirListTest, DotsFirstThenNamesInCaseInsensitiveOrderWithRawBytesBreakingTies)
{
    // Long camera names tell apart only after their 16th byte. A byte above
    // 0x7f is no letter, even where its low seven bits spell one ("\xe2").
    for (const char* n : {"b.jpg", "B.jpg", "a", "C", "_x", "~y", ".hid", "10", "\xc3\x84rger", "\xe2\x82\xac.jpg",
                          "IMG_20260101_120000.jpg", "IMG_20260101_12000.jpg", "img_20260101_115959.JPG",
                          "IMG_20260101_120000.JPG"})
        touch(n);
    mkdir("Zed");
    const Listed r = listAll(tmp.path(), 63);
    EXPECT_EQ(r.openCode, 0);
    EXPECT_EQ(r.endCode, platform::errNoMoreFiles);
    // Case is folded upwards: "_" (0x5f) sorts after "Zed" but would come before "a" if folded
    // down. Equal names fall back to their bytes, so "B.jpg" (0x42) precedes "b.jpg" (0x62).
    // "IMG_20260101_12000.jpg" precedes the longer names because "." (0x2e) is less than "0"
    // (0x30) at the 19th byte.
    EXPECT_EQ(r.names, (std::vector<std::string>{".", "..", ".hid", "10", "a", "B.jpg", "b.jpg", "C",
                                                 "img_20260101_115959.JPG", "IMG_20260101_12000.jpg",
                                                 "IMG_20260101_120000.JPG", "IMG_20260101_120000.jpg", "Zed", "_x",
                                                 "~y", "\xc3\x84rger", "\xe2\x82\xac.jpg"}));
    // "." and ".." count as directories but not as hidden, although they begin with a dot as
    // ".hid" does.
    EXPECT_EQ(r.attrs, (std::vector<int>{faDirectory, faDirectory, faHidden, 0, 0, 0, 0, 0, 0, 0, 0, 0, faDirectory,
                                         0, 0, 0, 0}));
}

TEST_F(DirListTest, MaskPassesOverHiddenAndDirectoryEntriesNotInIt)
{
    touch("f.jpg");
    touch(".h.jpg");
    mkdir("d");
    mkdir(".hd");
    // The mask adds to the plain files, which appear in every row. ".hd" is both hidden and a
    // directory, so either bit alone passes over it. "." and ".." depend on the directory bit
    // only.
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
    // "*.*" takes names without a dot too, and "*.jpg" matches without regard to case.
    EXPECT_EQ(listAll(tmp.path(), 0, "*.*").names, (std::vector<std::string>{"a.JPG", "b.bmp", "noext"}));
    EXPECT_EQ(listAll(tmp.path(), 0, "*.jpg").names, (std::vector<std::string>{"a.JPG"}));
    // No match is reported by the opening itself, not as a listing that opens and is empty.
    EXPECT_EQ(listAll(tmp.path(), 63, "*.gif").openCode, platform::errFileNotFound);
    // Everything passed over by the mask is no match either.
    EXPECT_EQ(listAll(tmp.path(), 0, "*.bmp").openCode, 0);
    // Only "." and ".." begin with a dot here, and mask 0 passes over both.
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
    // The child must be able to pass through the tree's own folder; otherwise the refusals below
    // could come from there and not from the locked entries.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((tmp.path() + "locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((tmp.path() + "locked.jpg").c_str(), 0), 0);
    const std::string locked = tmp.path() + "locked/";
    const std::string file = tmp.path() + "locked.jpg";
    EXPECT_EQ(asUnprivileged([&] { return listAll(locked, 63).openCode; }), platform::errAccessDenied);
    EXPECT_EQ(asUnprivileged([&] { return platform::posixFileSystem().canopenfile(file) ? 1 : 0; }), 0);
    // A folder that may not be read is still known as one: finding out what a path is takes rights
    // on the folders above it, not on the folder itself.
    EXPECT_EQ(asUnprivileged([&] {
                  platform::FolderId id;
                  return platform::posixFileSystem().isdir(locked, id) ? 1 : 0;
              }),
              1);
}

TEST_F(DirListTest, SpecialFilesAreLeftOutAndLinksListedAsTheirTargets)
{
    mkdir("dir");
    touch("file.jpg");
    fifo("pipe.jpg");
    socketNode("sock.jpg");
    link("dir", "linkdir");
    link("file.jpg", "linkfile.jpg");
    // A link without a target is still listed, with no attributes. The link to a device after it
    // is left out, as the device itself would be.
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
    platform::FolderId dir;
    ASSERT_TRUE(fs.isdir(tmp.path() + "dir", dir));
    for (const auto& c : cases) {
        EXPECT_EQ(fs.canopenfile(tmp.path() + c.rel), c.file) << c.rel;
        // A fresh id for each row, so that none can pass with the identity left by the row before.
        platform::FolderId id;
        EXPECT_EQ(fs.isdir(tmp.path() + c.rel, id), c.dir) << c.rel;
        // Every way to a folder gives its one identity.
        if (c.dir) {
            EXPECT_EQ(id, dir) << c.rel;
        }
    }
    EXPECT_FALSE(fs.canopenfile("/dev/null"));
}

// The walk's second listing of a folder may reuse the first reading; nothing else may.
TEST_F(DirListTest, ChangesShowOnceTheFolderIsDoneAndAfterAnotherFolder)
{
    mkdir("a");
    mkdir("b");
    const std::string a = tmp.path() + "a/";
    auto& fs = platform::posixFileSystem();
    EXPECT_EQ(listAll(a, 63).names, (std::vector<std::string>{".", ".."}));
    touch("a/1.jpg");
    fs.folderDone();
    EXPECT_EQ(listAll(a, 63).names, (std::vector<std::string>{".", "..", "1.jpg"}));
    touch("a/2.jpg");
    // Reading b displaces what was kept of a, so the next listing of a must show 2.jpg although
    // folderDone() was not called.
    listAll(tmp.path() + "b/", 63);
    EXPECT_EQ(listAll(a, 63).names, (std::vector<std::string>{".", "..", "1.jpg", "2.jpg"}));
    touch("a/3.jpg");
    listAll(a, 63);  // the one reuse of the last reading
    // The listing above may have used up the kept reading, and whether it showed 3.jpg is left
    // open. This third one has to read the folder anew.
    EXPECT_EQ(listAll(a, 63).names, (std::vector<std::string>{".", "..", "1.jpg", "2.jpg", "3.jpg"}));
    fs.folderDone();
}

// The first descriptor of a thread's table that stands for path, or -1.
int descriptorFor(pid_t tid, const std::string& path)
{
    // The path goes by thread, since /proc/self/fd shows the main thread's table and not that of a
    // helper that has its own.
    const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/fd/";
    for (int fd = 0; fd < 1024; ++fd) {
        char target[PATH_MAX];
        // readlink ends its result with no zero byte, so the length comes from n. A number that is
        // not open gives -1 and is passed over.
        const ssize_t n = ::readlink((dir + std::to_string(fd)).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) return fd;
    }
    return -1;
}

// A helper with a table of its own holds none of the process's files, tests
// a folder's files in the folder it lists or, for files another thread
// listed, in a folder it opens for them, and holds nothing of either once
// done with it.
TEST_F(DirListTest, AThreadWithATableOfItsOwnHoldsNoneOfTheProcesssFilesAndItsFolderOnlyUntilDone)
{
    mkdir("a");
    mkdir("b");
    touch("a/x.jpg");
    touch("b/y.jpg");
    // Opened before the helper starts, so a table shared with the process or merely copied from it
    // would hold this descriptor.
    const int other = ::open(at("a/x.jpg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Every flag starts as the opposite of what is expected below, so a step that is not reached
    // counts as failed.
    struct Seen {
        bool own = false, holdsOther = true, tested = false, openWhileRead = false, openAfter = true;
        bool testedListed = false, missingListed = true, openWhileTested = false, testedAfter = true;
    } seen;
    std::thread([&] {
        const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
        auto& fs = platform::posixFileSystem();
        seen.own = platform::ownFileTable();
        // Asked before the helper opens anything: in an empty table the same number could soon be
        // given to a file of its own.
        seen.holdsOther = ::fcntl(other, F_GETFD) != -1;
        const std::string folder = tmp.path() + "a/";
        const Listed l = listAll(folder, 63);
        seen.tested = l.openCode == 0 && fs.canopenfile(folder + "x.jpg");
        // The listing has ended by now, yet the folder stays open for testing its files until
        // folderDone().
        seen.openWhileRead = descriptorFor(tid, at("a")) >= 0;
        fs.folderDone();
        seen.openAfter = descriptorFor(tid, at("a")) >= 0;
        // Files of b, listed by some other thread.
        seen.testedListed = fs.canopenlisted(tmp.path() + "b/y.jpg");
        seen.missingListed = fs.canopenlisted(tmp.path() + "b/weg.jpg");
        seen.openWhileTested = descriptorFor(tid, at("b")) >= 0;
        fs.folderDone();
        seen.testedAfter = descriptorFor(tid, at("b")) >= 0;
    }).join();
    ::close(other);
    // Without a table of its own the thread would see the process's files, and the checks below
    // would say nothing.
    ASSERT_TRUE(seen.own) << "the kernel refuses a table of its own";
    EXPECT_FALSE(seen.holdsOther);
    EXPECT_TRUE(seen.tested);
    EXPECT_TRUE(seen.openWhileRead);
    EXPECT_FALSE(seen.openAfter);
    EXPECT_TRUE(seen.testedListed);
    EXPECT_FALSE(seen.missingListed);
    EXPECT_TRUE(seen.openWhileTested);
    EXPECT_FALSE(seen.testedAfter);
}

}  // namespace
