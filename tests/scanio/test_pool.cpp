// The helpers that read folders for the walk, without a window, so that
// this also runs under ThreadSanitizer.
#include "scan/pool.h"

#include "platform/base/helpers.h"
#include "platform/fs/level.h"
#include "scan/reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using scan::FolderPool;
using scan::Record;
using Kind = scan::Record::Kind;

void awaitHelpers(int count)
{
    for (int i = 0; i < 500 && platform::helpersAlive() > count; ++i) std::this_thread::sleep_for(10ms);
}

// A file system that is never asked: the reads of these tests make up
// their records themselves.
class NoFs : public platform::FileSystem {
public:
    int openListing(const std::string&, const std::string&, int, platform::DirEntry&,
                    std::unique_ptr<platform::DirListing>&) override
    {
        return platform::errPathNotFound;
    }
    bool canopenfile(const std::string& path) override { return path.find("haengt") == std::string::npos || hang(); }
    bool isdir(const std::string&, platform::FolderId&) override { return true; }
    // A call into a share that stopped answering, until released.
    bool hang()
    {
        while (!release->load()) std::this_thread::sleep_for(2ms);
        return true;
    }
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
};

// Takes everything of row, waiting for news as the window does.
std::vector<Record> takeAll(FolderPool& pool, int row, std::chrono::milliseconds bound = 5s)
{
    std::vector<Record> out;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!pool.take(row, out) && std::chrono::steady_clock::now() < until) pool.await(row, 0.1);
    return out;
}

std::vector<std::string> texts(const std::vector<Record>& records)
{
    std::vector<std::string> t;
    for (const Record& r : records) t.push_back(r.text);
    return t;
}

// Every record as the walk would show it: kind, number and text.
std::vector<std::string> said(const std::vector<Record>& records)
{
    std::vector<std::string> t;
    for (const Record& r : records)
        t.push_back(std::to_string(static_cast<int>(r.kind)) + " " + std::to_string(r.number) + " " + r.text);
    return t;
}

const std::string pictureTypes = ".BMP,.JPG,";

void readFolder(platform::FileSystem& fs, const std::string& folder, const scan::Put& put)
{
    scan::Leseverzeichnis(fs, folder, pictureTypes, true, put);
}

// What a read of folder on this thread alone, without helpers, publishes.
std::vector<Record> serialRead(platform::FileSystem& fs, const std::string& folder)
{
    std::vector<Record> out;
    readFolder(fs, folder, [&](Record&& r) { out.push_back(std::move(r)); });
    fs.folderDone();
    return out;
}

// A camera's folders, made up: "/d0/", "/d1/", ... of pictures IMG_0001.JPG
// on, every tenth a text file. Each open test runs its hook first (which
// may throw or wait) and takes testTime, with laterFirst shortened in
// proportion to how far down its folder it is, so that later tests end
// first; the threads that made them are noted.
class CameraFs : public platform::FileSystem {
public:
    CameraFs(int folders, int pictures) : pictures_(pictures)
    {
        for (int f = 0; f < folders; ++f) {
            auto& v = listed_["/d" + std::to_string(f) + "/"];
            v = {{".", "", platform::faDirectory}, {"..", "", platform::faDirectory}};
            for (int i = 1; i <= pictures; ++i) v.push_back({name(i), "", 0});
        }
    }
    static std::string name(int i)
    {
        char b[32];
        std::snprintf(b, sizeof b, "IMG_%04d.%s", i, i % 10 == 0 ? "txt" : "JPG");
        return b;
    }

    std::set<std::string> closed;                         // files that do not open
    std::map<std::string, std::function<void()>> onTest;  // run first by that file's test
    std::chrono::microseconds testTime{0};
    bool laterFirst = false;

    int openListing(const std::string& folder, const std::string&, int mask, platform::DirEntry& entry,
                    std::unique_ptr<platform::DirListing>& listing) override
    {
        const auto it = listed_.find(folder);
        if (it == listed_.end()) return platform::errPathNotFound;
        {
            std::lock_guard lock(mu_);
            listers_[folder] = std::this_thread::get_id();
        }
        auto l = std::make_unique<Listing>(it->second, mask);
        if (l->next(entry) != 0) return platform::errFileNotFound;
        listing = std::move(l);
        return 0;
    }
    bool canopenfile(const std::string& path) override
    {
        {
            std::lock_guard lock(mu_);
            testers_[path.substr(0, path.rfind('/') + 1)].insert(std::this_thread::get_id());
            const int now = ++atOnce_;
            mostAtOnce_ = std::max(mostAtOnce_, now);
        }
        struct Done {
            CameraFs& fs;
            ~Done()
            {
                std::lock_guard lock(fs.mu_);
                --fs.atOnce_;
            }
        } done{*this};
        if (const auto it = onTest.find(path); it != onTest.end()) it->second();
        if (testTime.count() > 0) {
            const int i = std::atoi(path.c_str() + path.rfind('_') + 1);
            std::this_thread::sleep_for(laterFirst ? testTime * (pictures_ - i + 1) / pictures_ : testTime);
        }
        return closed.count(path) == 0;
    }
    bool isdir(const std::string&, platform::FolderId&) override { return false; }

    void forgetTesters()
    {
        std::lock_guard lock(mu_);
        testers_.clear();
    }
    // The threads that tested files of folder, and the one that listed it.
    std::set<std::thread::id> testers(const std::string& folder)
    {
        std::lock_guard lock(mu_);
        return testers_[folder];
    }
    std::thread::id lister(const std::string& folder)
    {
        std::lock_guard lock(mu_);
        return listers_[folder];
    }
    int mostAtOnce()
    {
        std::lock_guard lock(mu_);
        return mostAtOnce_;
    }

private:
    class Listing : public platform::DirListing {
    public:
        Listing(const std::vector<platform::DirEntry>& v, int mask) : v_(v), mask_(mask) {}
        int next(platform::DirEntry& entry) override
        {
            while (pos_ < v_.size()) {
                entry = v_[pos_++];
                if (platform::passesMask(entry.attr, mask_)) return 0;
            }
            return platform::errNoMoreFiles;
        }

    private:
        const std::vector<platform::DirEntry>& v_;
        int mask_;
        std::size_t pos_ = 0;
    };

    const int pictures_;
    std::map<std::string, std::vector<platform::DirEntry>> listed_;
    std::mutex mu_;
    std::map<std::string, std::set<std::thread::id>> testers_;
    std::map<std::string, std::thread::id> listers_;
    int atOnce_ = 0;
    int mostAtOnce_ = 0;
};

// A folder of real files for the real file system: pictures, files that are
// no pictures, broken links named as pictures, and a subfolder; removed at
// the end, also where an assertion ends the test early.
class RealFolder {
public:
    explicit RealFolder(int entries)
    {
        char tmpl[] = "/tmp/lumaroll-pool-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        root_ = std::string(tmpl) + "/";
        for (int i = 1; i <= entries; ++i) {
            const std::string n = root_ + CameraFs::name(i);
            if (i % 13 == 0) {
                std::filesystem::create_symlink(root_ + "weg" + std::to_string(i), n);
            } else {
                std::ofstream(n).put('x');
            }
        }
        std::filesystem::create_directory(root_ + "Unterordner");
    }
    ~RealFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    RealFolder(const RealFolder&) = delete;
    RealFolder& operator=(const RealFolder&) = delete;
    const std::string& path() const { return root_; }

private:
    std::string root_;
};

// How a folder is asked depends on how the file system answers: most of a
// helper's calls decide, not the few that a busy machine or a client's
// cache makes slow or fast.
TEST(TestsInFlight, FollowTheLatencyMostCallsShow)
{
    const auto calls = [](std::initializer_list<std::pair<int, double>> runs) {
        std::vector<double> v;
        for (auto [n, secs] : runs) v.insert(v.end(), static_cast<std::size_t>(n), secs);
        return v;
    };
    const struct {
        const char* what;
        std::vector<double> calls;
        platform::Latency latency;
        int inFlight;  // on two cores; on a share where the climb begins
    } cases[] = {
        {"local disk", calls({{16, 4e-6}}), platform::Latency::local, 2},
        {"busy local disk", calls({{12, 4e-6}, {4, 3e-3}}), platform::Latency::local, 2},
        {"share, 0.5 ms round trip", calls({{2, 30e-6}, {14, 0.6e-3}}), platform::Latency::share, 16},
        {"sshfs, cached lookups, 6 ms opens", calls({{6, 40e-6}, {10, 6e-3}}), platform::Latency::slowShare, 32},
        {"share over a VPN, 20 ms", calls({{16, 20e-3}}), platform::Latency::slowShare, 32},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::latencyOf(c.calls), c.latency) << c.what;
        EXPECT_EQ(platform::testsInFlight(c.latency, 2), c.inFlight) << c.what;
    }
    EXPECT_EQ(platform::testsInFlight(platform::Latency::local, 8), 8);
}

// On a share the level climbs from where the latency put it while doubling
// pays, and goes back where it did not: clients differ in how much they
// answer at once, some slow down when asked too much, and one that answers
// opens from its own cache gains nothing from more.
TEST(TestsInFlight, ClimbWhileDoublingPays)
{
    const struct {
        const char* what;
        int start;
        double trip;                // an open test's round trips alone
        int (*served)(int level);   // how many opens the share answers at once
        bool saturated;
        int settled;
        int pausedAt = 0;  // the level amid whose first window this machine pauses
    } cases[] = {
        {"every request waits on its own", 32, 10e-3, [](int l) { return l; }, true, 128},
        {"ten workers", 32, 5e-3, [](int l) { return std::min(l, 10); }, true, 32},
        {"slower beyond 16", 16, 5e-3, [](int l) { return l <= 16 ? l : 8; }, true, 16},
        {"doubling gains a fifth", 32, 5e-3, [](int l) { return l <= 32 ? l : 38; }, true, 32},
        {"cores bind beyond 64", 32, 5e-3, [](int l) { return std::min(l, 80); }, true, 64},
        {"opens from the client's cache", 16, 0.5e-3, [](int l) { return l; }, true, 16},
        {"fewer folders than slots", 32, 10e-3, [](int l) { return l; }, false, 32},
        {"this machine pauses amid a window", 32, 10e-3, [](int l) { return l; }, true, 128, 64},
    };
    for (const auto& c : cases) {
        platform::Climb climb;
        climb.restart(c.start);
        double now = 100.0;
        int changes = 0;
        int atPause = 0;
        for (int i = 0; i < 100000; ++i) {
            // Every slot busy: each test waits its turn among the level's.
            const int l = climb.level();
            const int served = c.served(l);
            now += c.trip / served;
            // Past the tests of the change, amid the window: 50 ms lost.
            if (l == c.pausedAt && ++atPause == 5 * l) now += 0.05;
            if (climb.observe(now, c.trip * l / served, c.saturated)) ++changes;
        }
        EXPECT_EQ(climb.level(), c.settled) << c.what;
        // Once settled it stays: no level is tried twice.
        EXPECT_LE(changes, 3) << c.what;
    }
}

// Each folder's records come in the order read, whatever order the helpers
// finish in; at most the level's folders are read at once.
TEST(FolderPool, HandsEachFolderItsRecordsInOrderWithAtMostTheLevelAtOnce)
{
    NoFs fs;
    std::atomic<int> reading{0};
    std::atomic<int> most{0};
    {
        FolderPool pool(
            fs,
            [&](platform::FileSystem&, const std::string& folder, const scan::Put& put) {
                const int now = ++reading;
                for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                }
                // Later folders are quicker, so they end first.
                std::this_thread::sleep_for(std::chrono::milliseconds(40 - 4 * (folder[0] - 'a')));
                for (int i = 0; i < 100; ++i) put({Kind::picture, 0, folder + std::to_string(i), {}});
                --reading;
            },
            3);
        for (int row = 0; row < 8; ++row) pool.queue({{row, std::string(1, static_cast<char>('a' + row))}});
        for (int row = 0; row < 8; ++row) {
            const auto got = takeAll(pool, row);
            ASSERT_EQ(got.size(), 100u) << row;
            for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i].text, std::string(1, static_cast<char>('a' + row)) + std::to_string(i));
        }
        EXPECT_EQ(pool.helpers(), 3);
    }
    EXPECT_EQ(most.load(), 3);
}

// What ends a read goes to the walk as its last record, bad_alloc too;
// the records before it stay.
TEST(FolderPool, AReadThatThrowsEndsWithItsMessage)
{
    NoFs fs;
    FolderPool pool(fs, [](platform::FileSystem&, const std::string& folder, const scan::Put& put) {
        put({Kind::picture, 0, folder + "/a.jpg", {}});
        if (folder == "oom") throw std::bad_alloc();
        throw std::runtime_error("Lesefehler");
    });
    pool.queue({{0, "x"}});
    pool.queue({{1, "oom"}});
    const auto first = takeAll(pool, 0);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].text, "x/a.jpg");
    EXPECT_EQ(first[1].kind, Kind::thrown);
    EXPECT_EQ(first[1].text, "Lesefehler");
    const auto second = takeAll(pool, 1);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].kind, Kind::thrown);
    EXPECT_EQ(second[1].text, std::bad_alloc().what());
}

// The start folder is asked first whether it exists.
TEST(FolderPool, TheStartFolderTellsFirstWhetherItExists)
{
    struct Missing : NoFs {
        bool isdir(const std::string& path, platform::FolderId& id) override
        {
            id = {1, 2};
            return path != "/fehlt/";
        }
    } fs;
    FolderPool pool(fs, [](platform::FileSystem&, const std::string& f, const scan::Put& put) {
        put({Kind::picture, 0, f + "p.jpg", {}});
    });
    pool.queue({{0, "/fehlt/", true}});
    const auto missing = takeAll(pool, 0);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].kind, Kind::missing);
    pool.queue({{1, "/da/", true}});
    const auto found = takeAll(pool, 1);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, Kind::start);
    EXPECT_EQ(found[0].id, (platform::FolderId{1, 2}));
    EXPECT_EQ(found[1].text, "/da/p.jpg");
}

// A helper stuck in a call that never returns: the pool goes within its
// patience, counted from the cancel, the helper is left behind and ends once
// the call comes back, and nothing it finds reaches a later pool.
TEST(FolderPool, AHelperStuckInACallIsLeftBehindAndCountsForNone)
{
    awaitHelpers(0);  // those of the tests before, ending
    const int before = platform::helpersAlive();
    NoFs fs;
    const auto read = [](platform::FileSystem& f, const std::string& folder, const scan::Put& put) {
        put({Kind::picture, 0, folder + "vorher", {}});
        f.canopenfile(folder + "haengt");
        put({Kind::picture, 0, folder + "nachher", {}});
    };
    std::chrono::steady_clock::time_point ending;
    {
        FolderPool pool(fs, read, 2);
        pool.queue({{0, "a/"}});
        pool.queue({{1, "b/"}});
        std::vector<Record> got;
        for (int i = 0; i < 500 && got.empty(); ++i) {
            pool.take(0, got);
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(texts(got), std::vector<std::string>{"a/vorher"});
        pool.cancel(0);
        // The walk has waited its patience for the folder in hand.
        std::this_thread::sleep_for(platform::patience);
        ending = std::chrono::steady_clock::now();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - ending, platform::patience / 2);
    EXPECT_GT(platform::helpersAlive(), before);
    {
        NoFs quick;
        *quick.release = true;
        FolderPool later(quick, read, 2);
        later.queue({{0, "c/"}});
        *fs.release = true;  // the earlier helpers come back now
        EXPECT_EQ(texts(takeAll(later, 0)), (std::vector<std::string>{"c/vorher", "c/nachher"}));
    }
    awaitHelpers(before);
    EXPECT_EQ(platform::helpersAlive(), before);
}

// Far ahead of the walk, a helper stops once the records held reach the bound.
TEST(FolderPool, ReadsAheadOnlyUpToTheRecordsHeld)
{
    NoFs fs;
    std::atomic<long> publishedAhead{0};
    FolderPool pool(
        fs,
        [&](platform::FileSystem&, const std::string& folder, const scan::Put& put) {
            for (long i = 0; i < FolderPool::maxHeld; ++i) {
                put({Kind::picture, 0, {}, {}});
                if (folder == "weit") ++publishedAhead;
            }
        },
        4);
    pool.queue({{0, "langsam"}});
    for (int row = 1; row <= 3; ++row) pool.queue({{row, "weit"}});
    // Row 0 is in hand but not taken: the rows ahead stop at the bound
    // (each helper may pass it by the one record it was putting).
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(publishedAhead.load(), FolderPool::maxHeld + 3);
    EXPECT_LT(publishedAhead.load(), 3 * FolderPool::maxHeld);
    for (int row = 0; row <= 3; ++row) EXPECT_EQ(takeAll(pool, row).size(), static_cast<std::size_t>(FolderPool::maxHeld));
}

// The reading of one folder, on real folders, through the helpers: every
// folder read at once gives what a reading one at a time gives.
TEST(FolderPool, RealFoldersReadAtOnceGiveWhatOneAtATimeGives)
{
    char tmpl[] = "/tmp/lumaroll-pool-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string root = std::string(tmpl) + "/";
    // Gone also where an assertion ends the test early.
    const struct Removed {
        std::string path;
        ~Removed()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{root};
    std::vector<std::string> folders;
    for (int d = 0; d < 12; ++d) {
        const std::string f = root + "d" + std::to_string(d);
        ASSERT_EQ(::mkdir(f.c_str(), 0755), 0);
        for (int i = 0; i < 30; ++i) std::ofstream(f + "/p" + std::to_string(i) + (i % 3 ? ".jpg" : ".txt"));
        folders.push_back(f);
    }
    const auto all = [&](int inFlight) {
        std::vector<std::vector<std::string>> r;
        FolderPool pool(platform::posixFileSystem(), readFolder, inFlight);
        for (std::size_t i = 0; i < folders.size(); ++i) pool.queue({{static_cast<int>(i), folders[i]}});
        for (std::size_t i = 0; i < folders.size(); ++i) r.push_back(texts(takeAll(pool, static_cast<int>(i))));
        return r;
    };
    const auto one = all(1);
    EXPECT_EQ(all(6), one);
    EXPECT_EQ(one[0].size(), 2u + 20u) << "two passes, twenty pictures";
}

// One folder of a thousand entries, its open tests asked by the helpers side
// by side and answered in any order: every record is what a read of it one
// test after another publishes, in that order. On the made-up folder the
// later tests end first, some files do not open (a log line each) and some
// tests throw (a log line at that test); on the real one some files are
// broken links and one entry is a subfolder.
TEST(FolderPool, AThousandOpenTestsAtOnceGiveWhatOneAfterAnotherGive)
{
    CameraFs fake(1, 1000);
    fake.testTime = 1ms;
    fake.laterFirst = true;
    for (int i = 7; i <= 1000; i += 7) fake.closed.insert("/d0/" + CameraFs::name(i));
    fake.onTest["/d0/" + CameraFs::name(333)] = [] { throw std::runtime_error("Zugriffsfehler"); };
    fake.onTest["/d0/" + CameraFs::name(667)] = [] { throw std::bad_alloc(); };
    const RealFolder real(1000);
    const struct {
        const char* what;
        platform::FileSystem& fs;
        std::string folder;
    } folders[] = {{"made up", fake, "/d0/"}, {"real", platform::posixFileSystem(), real.path()}};
    for (const auto& f : folders) {
        const std::vector<std::string> serial = said(serialRead(f.fs, f.folder));
        ASSERT_GT(serial.size(), 800u) << f.what;
        for (const int inFlight : {1, 4, 64}) {
            fake.forgetTesters();
            FolderPool pool(f.fs, readFolder, inFlight);
            pool.queue({{0, f.folder}});
            EXPECT_EQ(said(takeAll(pool, 0, 20s)), serial) << f.what << ", " << inFlight << " at once";
            // The helpers took part: more threads than the reader tested the made-up folder.
            if (&f.fs == &fake && inFlight > 1) {
                EXPECT_GT(fake.testers(f.folder).size(), 1u) << inFlight;
            }
        }
    }
}

// What a helper's open test throws, bad_alloc too, in the middle of another
// folder's tests, reaches that folder's reader at that test: the folder
// goes on and ends as a read of it one test after another does.
TEST(FolderPool, WhatAHelpersTestThrowsReachesTheReaderAtThatTest)
{
    CameraFs fs(1, 200);
    // As a share: its reader waits for what a helper has claimed.
    fs.testTime = 200us;
    const std::string folder = "/d0/", oom = folder + CameraFs::name(151), denied = folder + CameraFs::name(161);
    std::atomic<int> thrown{0};
    std::mutex mu;
    std::vector<std::thread::id> throwers;
    const auto throwing = [&](const std::function<void()>& raise) {
        return [&, raise] {
            {
                std::lock_guard lock(mu);
                throwers.push_back(std::this_thread::get_id());
            }
            ++thrown;
            raise();
        };
    };
    fs.onTest[oom] = throwing([] { throw std::bad_alloc(); });
    fs.onTest[denied] = throwing([] { throw std::runtime_error("Zugriffsfehler"); });
    const std::vector<std::string> serial = said(serialRead(fs, folder));
    ASSERT_EQ(thrown.exchange(0), 2);
    throwers.clear();
    // The reader's first test waits until helpers have made both.
    const std::string first = folder + CameraFs::name(1);
    fs.onTest[first] = [&] {
        for (int i = 0; i < 1000 && thrown.load() < 2; ++i) std::this_thread::sleep_for(2ms);
    };
    FolderPool pool(fs, readFolder, 8);
    pool.queue({{0, folder}});
    const std::vector<Record> got = takeAll(pool, 0);
    EXPECT_EQ(said(got), serial);
    EXPECT_EQ(got.back().kind, Kind::pass) << "the subfolder pass, as after every file pass";
    std::lock_guard lock(mu);
    ASSERT_EQ(throwers.size(), 2u);
    for (const std::thread::id& t : throwers) EXPECT_NE(t, fs.lister(folder)) << "thrown in the reader itself";
}

// On a share whose every request waits on its own, the level, counted in
// open tests, climbs as far for one folder of many pictures as for many
// folders of few.
TEST(FolderPool, OneBigFolderOnAShareFillsTheLevelAsManySmallOnesDo)
{
    const struct {
        const char* what;
        int folders, pictures;
    } cases[] = {{"one folder of 3,000", 1, 3000}, {"300 folders of 10", 300, 10}};
    for (const auto& c : cases) {
        CameraFs fs(c.folders, c.pictures);
        fs.testTime = 5ms;
        {
            FolderPool pool(fs, readFolder);
            std::vector<FolderPool::Folder> all;
            for (int f = 0; f < c.folders; ++f) all.push_back({f, "/d" + std::to_string(f) + "/"});
            pool.queue(std::move(all));
            for (int f = 0; f < c.folders; ++f) takeAll(pool, f, 30s);
        }
        // Beyond the second doubling from where a share's level begins (32).
        EXPECT_GT(fs.mostAtOnce(), 64) << c.what;
    }
}
}  // namespace
