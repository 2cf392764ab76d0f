// The overlapped file-system questions on their own, without a window, so
// that this program also runs under ThreadSanitizer.
#include "platform/overlap.h"

#include "platform/base/helpers.h"
#include "platform/caller.h"
#include "platform/foldersahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::DirEntry;
using platform::DirListing;
using platform::faDirectory;
using platform::Overlap;

// Made-up folders whose every call takes a while, like a share.
class SlowFs : public platform::FileSystem {
public:
    struct Folder {
        std::vector<DirEntry> entries;
        int openCode = 0;
        int endCode = platform::errNoMoreFiles;
    };
    std::map<std::string, Folder> folders;  // by path with "/"
    std::set<std::string> files, dirs, throwing;
    std::chrono::microseconds delay{0};
    std::atomic<int> opened{0}, closed{0}, inside{0};
    std::atomic<long> fetches{0};
    std::function<void(const std::string&)> onQuestion;  // before each answer

    int openListing(const std::string& folder, const std::string&, int mask, DirEntry& entry,
                    std::unique_ptr<DirListing>& listing) override
    {
        std::this_thread::sleep_for(delay);
        auto it = folders.find(folder);
        if (it == folders.end()) return platform::errPathNotFound;
        if (it->second.openCode != 0) return it->second.openCode;
        auto l = std::make_unique<Listing>(this, it->second, mask);
        if (const int c = l->next(entry); c != 0) return c == platform::errNoMoreFiles ? platform::errFileNotFound : c;
        listing = std::move(l);
        return 0;
    }
    bool canopenfile(const std::string& path) override { return answer(path, files); }
    bool isdir(const std::string& path) override { return answer(path, dirs); }

protected:
    bool folderId(const std::string&, FolderId&) override { return false; }

private:
    bool answer(const std::string& path, const std::set<std::string>& yes)
    {
        ++inside;
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{inside};
        std::this_thread::sleep_for(delay);
        if (onQuestion) onQuestion(path);
        if (throwing.count(path) != 0) throw std::runtime_error("kaputt: " + path);
        return yes.count(path) != 0;
    }

    class Listing : public DirListing {
    public:
        Listing(SlowFs* fs, const Folder& f, int mask) : fs_(fs), f_(f), mask_(mask) { ++fs_->opened; }
        ~Listing() override { ++fs_->closed; }
        int next(DirEntry& entry) override
        {
            ++fs_->fetches;
            while (pos_ < f_.entries.size()) {
                entry = f_.entries[pos_++];
                if (platform::passesMask(entry.attr, mask_)) return 0;
            }
            return f_.endCode;
        }

    private:
        SlowFs* fs_;
        const Folder& f_;
        int mask_;
        std::size_t pos_ = 0;
    };
};

// The walk's calls, made either on the file system itself or through Overlap.
struct Asker {
    std::function<int(const std::string&, int, DirEntry&, std::unique_ptr<DirListing>&)> open;
    std::function<bool(const std::string&)> canopenfile, isdir;
    std::function<void(const std::string&)> queued = [](const std::string&) {};
};

Asker plain(SlowFs& fs)
{
    return {[&](const std::string& d, int m, DirEntry& e, std::unique_ptr<DirListing>& l) {
                return fs.openListing(d, "*.*", m, e, l);
            },
            [&](const std::string& p) { return fs.canopenfile(p); }, [&](const std::string& p) { return fs.isdir(p); }};
}

Asker overlapped(Overlap& o)
{
    return {[&](const std::string& d, int m, DirEntry& e, std::unique_ptr<DirListing>& l) {
                return o.openListing(d, "*.*", m, e, l);
            },
            [&](const std::string& p) { return o.canopenfile(p); }, [&](const std::string& p) { return o.isdir(p); },
            [&](const std::string& p) { o.readAhead(p); }};
}

Asker ahead(platform::FoldersAhead& a, SlowFs& fs)
{
    return {[&](const std::string& d, int m, DirEntry& e, std::unique_ptr<DirListing>& l) {
                return a.openListing(d, "*.*", m, e, l);
            },
            [&](const std::string& p) { return a.canopenfile(p); }, [&](const std::string& p) { return fs.isdir(p); },
            [&](const std::string& p) { a.readAhead(p); }};
}

Overlap::Question predict(const std::string&, int mask, const DirEntry& e)
{
    if (mask == 63) return (e.attr & faDirectory) == 0 ? Overlap::Question::canopenfile : Overlap::Question::none;
    return (e.attr & faDirectory) != 0 && e.name != "." && e.name != ".." ? Overlap::Question::isdir
                                                                         : Overlap::Question::none;
}

// Walks breadth first the way the scan does (long name, then short name) and
// writes down every call's outcome; stops after maxFolders folders.
std::vector<std::string> walk(const Asker& a, const std::string& root, std::size_t maxFolders = 1000000)
{
    std::vector<std::string> log;
    std::deque<std::string> queue{root};
    a.queued(root);
    for (std::size_t n = 0; !queue.empty() && n < maxFolders; ++n) {
        const std::string dir = queue.front();
        queue.pop_front();
        DirEntry entry;
        for (const int mask : {63, faDirectory}) {
            std::unique_ptr<DirListing> listing;
            int code = -1;
            while (code != 0 || listing) {
                try {
                    code = listing ? listing->next(entry) : a.open(dir, mask, entry, listing);
                    log.push_back(dir + " " + std::to_string(mask) + " " + std::to_string(code) + " " + entry.name);
                    if (code != 0) break;
                    if (predict(dir, mask, entry) == Overlap::Question::none) continue;
                    const auto& test = mask == 63 ? a.canopenfile : a.isdir;
                    std::string path;
                    if (test(dir + entry.name))
                        path = dir + entry.name;
                    else if (!entry.shortname.empty() && test(dir + entry.shortname))
                        path = dir + entry.shortname;
                    log.push_back("  -> " + path);
                    if (mask == faDirectory && !path.empty()) {
                        queue.push_back(path + "/");
                        a.queued(path);
                    }
                } catch (const std::exception& e) {
                    log.push_back("  exception at " + entry.name + ": " + e.what());
                }
            }
        }
    }
    return log;
}

class OverlapTest : public ::testing::Test {
protected:
    // root with sub0 … subN-1, each with pictures, a folder of its own and troubles.
    void makeTree(int folders, int files)
    {
        auto& root = fs.folders["/r/"];
        root.entries = {{".", "", faDirectory}, {"..", "", faDirectory}};
        for (int i = 0; i < folders; ++i) {
            const std::string sub = "sub" + std::to_string(i);
            root.entries.push_back({sub, "", faDirectory});
            fs.dirs.insert("/r/" + sub);
            auto& f = fs.folders["/r/" + sub + "/"];
            for (int k = 0; k < files; ++k) {
                const std::string name = "p" + std::to_string(k) + ".jpg";
                f.entries.push_back({name, "", 0});
                if (k % 7 != 3) fs.files.insert("/r/" + sub + "/" + name);
            }
            // Found under its short name only; a folder under neither; one that throws.
            f.entries.push_back({"lang ☺.jpg", "LANG~1.JPG", 0});
            fs.files.insert("/r/" + sub + "/LANG~1.JPG");
            f.entries.push_back({"weg", "", faDirectory});
            f.entries.push_back({"wirft.jpg", "", 0});
            fs.throwing.insert("/r/" + sub + "/wirft.jpg");
        }
        root.entries.push_back({"kaputt", "", faDirectory});  // a folder whose listing fails midway
        fs.dirs.insert("/r/kaputt");
        fs.folders["/r/kaputt/"] = {{{"x.jpg", "X.JPG", 0}, {"y.jpg", "", 0}}, 0, 1117};
        root.entries.push_back({"zu", "", faDirectory});  // one that cannot be listed
        fs.dirs.insert("/r/zu");
        fs.folders["/r/zu/"].openCode = 5;
        root.entries.push_back({"fehlt", "", faDirectory});  // one that is gone by its turn
        fs.dirs.insert("/r/fehlt");
    }

    SlowFs fs;
};

TEST_F(OverlapTest, AnswersAreTheSameAndInTheSameOrderAsAskingOneByOne)
{
    makeTree(12, 30);
    fs.delay = std::chrono::microseconds(200);
    const auto expected = walk(plain(fs), "/r/");
    ASSERT_GT(expected.size(), 800u);
    const auto has = [&](const std::string& part) {
        return std::any_of(expected.begin(), expected.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
    };
    ASSERT_TRUE(has("exception at wirft.jpg") && has("-> /r/sub3/LANG~1.JPG") && has("/r/kaputt/ 63 1117") &&
                has("/r/zu/ 16 5") && has("/r/fehlt/ 63 3"));
    for (const bool recursiveAhead : {true, false}) {
        int idles = 0;
        std::vector<std::string> got;
        {
            Overlap o(fs, recursiveAhead, predict, [&] { ++idles; });
            got = walk(overlapped(o), "/r/");
        }
        EXPECT_EQ(got, expected) << recursiveAhead;
        EXPECT_EQ(fs.opened.load(), fs.closed.load()) << "every listing closed once";
    }
}

// Folders read ahead on other cores, for a local disk: the walk gets the
// same answers in the same order, and each folder's files are tested on one
// thread, the one that listed it (two threads in one folder slow each other).
TEST_F(OverlapTest, FoldersReadAheadAnswerAsAskingOneByOneEachFolderOnOneThread)
{
    makeTree(40, 30);
    const auto expected = walk(plain(fs), "/r/");
    std::mutex mu;
    std::map<std::string, std::set<std::thread::id>> testedBy;  // folder -> threads
    fs.onQuestion = [&](const std::string& path) {
        // Only the open tests of long names (the files are named *.jpg): a
        // short name after the long one failed, and a folder test, are the
        // walk's own questions.
        const bool longName = path.size() > 4 && path.compare(path.size() - 4, 4, ".jpg") == 0;
        if (!longName) return;
        std::lock_guard lock(mu);
        testedBy[path.substr(0, path.rfind('/') + 1)].insert(std::this_thread::get_id());
    };
    for (const int helpers : {1, 3}) {
        for (const bool recursive : {true, false}) {
            testedBy.clear();
            std::vector<std::string> got;
            {
                platform::FoldersAhead a(
                    fs, helpers, recursive,
                    [](const std::string&, const DirEntry& e) { return (e.attr & faDirectory) == 0; }, [] {});
                got = walk(ahead(a, fs), "/r/");
            }
            EXPECT_EQ(got, expected) << helpers << recursive;
            EXPECT_EQ(fs.opened.load(), fs.closed.load()) << "every listing closed once";
            std::lock_guard lock(mu);
            for (const auto& [folder, threads] : testedBy) EXPECT_EQ(threads.size(), 1u) << folder;
        }
    }
}

// Folders read ahead hold their entries until the walk comes to them: so
// many folders ahead stop at a bound of entries, and the walk still gets
// every entry of each.
TEST_F(OverlapTest, FoldersAheadStopAtTheBoundOfEntriesHeld)
{
    using platform::FoldersAhead;
    constexpr int count = 6;
    // Two folders pass the bound, one does not.
    const std::size_t each = FoldersAhead::heldEntries / 2 + 1000;
    static_assert(count < FoldersAhead::ahead);
    for (int i = 0; i < count; ++i) {
        auto& f = fs.folders["/h/d" + std::to_string(i) + "/"].entries;
        for (std::size_t k = 0; k < each; ++k) f.push_back({"f" + std::to_string(k), "", 0});
    }
    FoldersAhead a(fs, 1, false, [](const std::string&, const DirEntry&) { return false; }, [] {});
    for (int i = 0; i < count; ++i) a.readAhead("/h/d" + std::to_string(i) + "/");
    long before = -1;
    while (fs.fetches.load() != before) {
        before = fs.fetches.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(fs.opened.load(), 2);
    for (int i = 0; i < count; ++i) {
        DirEntry e;
        std::unique_ptr<DirListing> l;
        ASSERT_EQ(a.openListing("/h/d" + std::to_string(i) + "/", "*.*", 63, e, l), 0) << i;
        std::size_t n = 1;
        while (l->next(e) == 0) ++n;
        EXPECT_EQ(n, each) << i;
    }
    EXPECT_EQ(fs.opened.load(), count);
}

// A folder the walk passes over while a helper reads it holds nothing once
// the helper is through: the folders after it are still read ahead.
TEST_F(OverlapTest, AFolderPassedOverWhileReadAheadHoldsNoEntries)
{
    using platform::FoldersAhead;
    auto& big = fs.folders["/p/d0/"].entries;
    big.push_back({"a.jpg", "", 0});
    for (std::size_t k = 0; k < FoldersAhead::heldEntries; ++k) big.push_back({"f" + std::to_string(k), "", 0});
    for (const char* d : {"/p/d1/", "/p/d2/", "/p/d3/"}) fs.folders[d].entries = {{"b.jpg", "", 0}};
    std::atomic<bool> release = false;
    fs.onQuestion = [&](const std::string& path) {
        while (path == "/p/d0/a.jpg" && !release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    const auto settle = [&] {
        for (long before = -1; fs.fetches.load() != before || fs.inside.load() != 0;) {
            before = fs.fetches.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    FoldersAhead a(
        fs, 1, false, [](const std::string&, const DirEntry& e) { return e.name == "a.jpg"; }, [] {});
    a.readAhead("/p/d0/");
    while (fs.inside.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The helper tests in d0; the walk goes on at d1 without it.
    a.readAhead("/p/d1/");
    DirEntry e;
    std::unique_ptr<DirListing> l;
    ASSERT_EQ(a.openListing("/p/d1/", "*.*", 63, e, l), 0);
    release = true;
    settle();
    a.readAhead("/p/d2/");
    a.readAhead("/p/d3/");
    settle();
    EXPECT_EQ(fs.opened.load(), 4) << "d2 and d3 read ahead";
}

// The window grows only on waits that are round trips, in a row, with the
// window full; it never passes its bounds.
TEST(AheadWindowRule, GrowsOnlyWhileTheWalkWaitsLateWithTheWindowFull)
{
    using W = platform::AheadWindow;
    using us = std::chrono::microseconds;
    struct Case {
        const char* what;
        std::vector<std::pair<us, bool>> waits;  // how long, window full
        std::size_t questions, folders;
    };
    const us hop{30}, trip{5000};
    const Case cases[] = {
        {"a fast file system: short waits", std::vector<std::pair<us, bool>>(1000, {hop, true}), W::minQuestions,
         W::minFolders},
        {"late but the window not full", std::vector<std::pair<us, bool>>(1000, {trip, false}), W::minQuestions,
         W::minFolders},
        {"two late waits in a row", {{trip, true}, {trip, true}}, W::minQuestions, W::minFolders},
        {"late waits broken by short ones",
         {{trip, true}, {trip, true}, {hop, true}, {trip, true}, {trip, true}, {hop, true}},
         W::minQuestions,
         W::minFolders},
        {"three late waits in a row", {{trip, true}, {trip, true}, {trip, true}}, 2 * W::minQuestions,
         2 * W::minFolders},
        {"a not-full wait neither counts nor breaks the row",
         {{trip, true}, {trip, false}, {trip, true}, {trip, true}},
         2 * W::minQuestions,
         2 * W::minFolders},
        {"just late", {{W::late, true}, {W::late, true}, {W::late, true}}, 2 * W::minQuestions, 2 * W::minFolders},
        {"a slow share, all along", std::vector<std::pair<us, bool>>(1000, {trip, true}), W::maxQuestions,
         W::maxFolders},
    };
    for (const Case& c : cases) {
        W w;
        for (const auto& [d, full] : c.waits) w.waited(d, full);
        EXPECT_EQ(w.questions(), c.questions) << c.what;
        EXPECT_EQ(w.folders(), c.folders) << c.what;
    }
}

// The same walk, table of answers and all, on a share whose every call is a
// round trip: the window grows. That it stays small where answers come at
// once is the rule's table above; on a real walk a busy machine may make any
// answer late.
TEST_F(OverlapTest, TheWindowGrowsOnASlowShare)
{
    makeTree(40, 30);
    const auto expected = walk(plain(fs), "/r/");
    fs.delay = std::chrono::microseconds(3000);
    platform::AheadWindow w;
    std::vector<std::string> got;
    {
        Overlap o(fs, true, predict, {});
        got = walk(overlapped(o), "/r/");
        w = o.window();
    }
    EXPECT_EQ(got, expected);
    EXPECT_GT(w.questions(), platform::AheadWindow::minQuestions);
    EXPECT_GT(w.folders(), platform::AheadWindow::minFolders);
}

TEST_F(OverlapTest, TheWalkWaitingForASlowAnswerIsCalledBackMeanwhile)
{
    makeTree(1, 2);
    fs.delay = std::chrono::milliseconds(60);
    int idles = 0;
    Overlap o(fs, true, predict, [&] { ++idles; });
    walk(overlapped(o), "/r/", 1);
    EXPECT_GE(idles, 3);  // at least one call per 10 ms of the 60 ms of its first wait
}

TEST_F(OverlapTest, AStopMidWalkLeavesNoListingOpen)
{
    makeTree(40, 50);
    {
        Overlap o(fs, true, predict, {});
        walk(overlapped(o), "/r/", 3);
    }
    EXPECT_EQ(fs.opened.load(), fs.closed.load());
}

TEST_F(OverlapTest, AHugeFolderIsReadAheadOnlySoFar)
{
    fs.folders["/a/"].entries = {{"b", "", faDirectory}};
    fs.dirs.insert("/a/b");
    auto& big = fs.folders["/a/b/"].entries;
    for (int i = 0; i < 3 * static_cast<int>(Overlap::bufferedSteps); ++i) big.push_back({"f" + std::to_string(i), "", 0});
    Overlap o(fs, false, predict, {});
    o.readAhead("/a/");
    o.readAhead("/a/b/");
    // Only the start folder is in hand; the big one waits for room.
    DirEntry e;
    std::unique_ptr<DirListing> l;
    ASSERT_EQ(o.openListing("/a/", "*.*", 63, e, l), 0);
    long before = -1;
    while (fs.fetches.load() != before) {
        before = fs.fetches.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LE(fs.fetches.load(), static_cast<long>(Overlap::bufferedSteps) + 10);
    // In hand, it is read to its end.
    while (l && l->next(e) == 0) {
    }
    ASSERT_EQ(o.openListing("/a/b/", "*.*", 63, e, l), 0);
    std::size_t n = 1;
    while (l->next(e) == 0) ++n;
    EXPECT_EQ(n, big.size());
}

TEST_F(OverlapTest, AHelperStuckOnTheFileSystemDoesNotHoldTheWalk)
{
    fs.folders["/s/"].entries = {{"a.jpg", "", 0}, {"haengt.jpg", "", 0}};
    fs.files = {"/s/a.jpg", "/s/haengt.jpg"};
    std::atomic<bool> release = false;
    fs.onQuestion = [&](const std::string& path) {
        while (path == "/s/haengt.jpg" && !release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const auto t0 = std::chrono::steady_clock::now();
    {
        Overlap o(fs, false, predict, {});
        o.readAhead("/s/");
        DirEntry e;
        std::unique_ptr<DirListing> l;
        ASSERT_EQ(o.openListing("/s/", "*.*", 63, e, l), 0);
        EXPECT_TRUE(o.canopenfile("/s/a.jpg"));  // the stuck one was asked ahead by now
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    release = true;
    while (fs.inside.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// On disk, isdir runs on the helpers while the walk's thread claims each
// folder found; a folder reached through a link is claimed once.
TEST(OverlapOnDisk, EachFolderFoundAheadIsClaimedOnce)
{
    char tmpl[] = "/tmp/lumaroll-scanio-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = std::string(tmpl) + "/";
    constexpr int folders = 20;
    for (int i = 0; i < folders; ++i) ASSERT_EQ(mkdir((root + "d" + std::to_string(i)).c_str(), 0700), 0);
    ASSERT_EQ(symlink("d0", (root + "zlink").c_str()), 0);

    auto& fs = platform::posixFileSystem();
    fs.beginScan();
    ASSERT_TRUE(fs.claimFolder(root));
    std::vector<std::string> claimed, refused;
    {
        Overlap o(fs, true, predict, {});
        o.readAhead(root);
        for (const int mask : {63, faDirectory}) {
            DirEntry e;
            std::unique_ptr<DirListing> l;
            for (int code = o.openListing(root, "*.*", mask, e, l); code == 0; code = l->next(e)) {
                if (predict(root, mask, e) != Overlap::Question::isdir) continue;
                ASSERT_TRUE(o.isdir(root + e.name)) << e.name;
                (fs.claimFolder(root + e.name) ? claimed : refused).push_back(e.name);
            }
        }
    }
    EXPECT_EQ(claimed.size(), static_cast<std::size_t>(folders));
    EXPECT_EQ(refused, std::vector<std::string>{"zlink"});

    unlink((root + "zlink").c_str());
    for (int i = 0; i < folders; ++i) rmdir((root + "d" + std::to_string(i)).c_str());
    rmdir(tmpl);
}

// A folder queued far beyond those read ahead costs about its path: 100,000
// of them (a share with that many folders waiting) stay well under 30 MB.
TEST(OverlapMemory, AQueuedFolderCostsAtMost200Bytes)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep their own books";
#else
    SlowFs fs;
    fs.delay = std::chrono::milliseconds(50);  // the first folders are still being read
    constexpr int folders = 100000;
    std::size_t grown = 0;
    {
        Overlap o(fs, true, predict, {});
        const std::size_t before = mallinfo2().uordblks;
        for (int i = 0; i < folders; ++i) {
            // A path as long as a photo folder's on a share.
            o.readAhead("/mnt/nas/Fotos/Urlaub 2019/Ordner " + std::to_string(100000 + i));
        }
        grown = mallinfo2().uordblks - before;
    }
    RecordProperty("bytes_per_queued_folder", std::to_string(grown / folders));
    std::printf("queued folders: %zu bytes for %d, %zu bytes each\n", grown, folders, grown / folders);
    EXPECT_LE(grown / folders, 200u);
#endif
}

// A question the share never answers: the walk waiting for it gives up a
// patience after the cancel, and the end of the overlap does not wait for
// the helper stuck in it, nor longer than a patience for any.
TEST(OverlapCancel, AWaitForAnAnswerThatNeverComesEndsAfterTheCancel)
{
    SlowFs fs;
    fs.folders["/r/"].entries = {{"a.jpg", "", 0}, {"b.jpg", "", 0}};
    fs.files = {"/r/a.jpg", "/r/b.jpg"};
    auto release = std::make_shared<std::atomic<bool>>(false);
    fs.onQuestion = [release](const std::string& path) {
        if (path != "/r/b.jpg") return;
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    std::atomic<bool> cancel{false};
    int idles = 0;
    const int before = platform::helpersAlive();
    {
        Overlap o(fs, false, predict, [&] { ++idles; }, [&] { return cancel.load(); });
        o.readAhead("/r/");
        DirEntry e;
        std::unique_ptr<DirListing> l;
        ASSERT_EQ(o.openListing("/r/", "*.*", 63, e, l), 0);
        EXPECT_TRUE(o.canopenfile("/r/a.jpg"));
        ASSERT_EQ(l->next(e), 0);
        const auto t0 = std::chrono::steady_clock::now();
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancel = true;
        });
        EXPECT_THROW(o.canopenfile("/r/b.jpg"), platform::Cancelled);
        canceller.join();
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50) + platform::patience);
        EXPECT_FALSE(*release);
        l.reset();
        idles = 0;
    }
    EXPECT_GE(idles, 5) << "the window kept alive while the helpers were given their patience";
    EXPECT_GE(platform::helpersAlive(), before + 1) << "the stuck helper is left behind";
    *release = true;
    // It ends once its call comes back, before the file system it asked goes.
    for (int i = 0; i < 500 && platform::helpersAlive() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(platform::helpersAlive(), before);
}

}  // namespace
