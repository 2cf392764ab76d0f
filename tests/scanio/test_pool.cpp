// The helpers that read folders for the walk, without a window, so that
// this also runs under ThreadSanitizer.
#include "platform/fs/pool.h"
#include "platform/base/helpers.h"
#include "scan/reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::FolderPool;
using platform::Record;
using Kind = platform::Record::Kind;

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

// How a folder is asked depends on how the file system answers: most of a
// helper's calls decide, not the few that a busy machine or a client's
// cache makes slow or fast.
TEST(FoldersInFlight, FollowTheLatencyMostCallsShow)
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
        EXPECT_EQ(platform::foldersInFlight(c.latency, 2), c.inFlight) << c.what;
    }
    EXPECT_EQ(platform::foldersInFlight(platform::Latency::local, 8), 8);
}

// On a share the level climbs from where the latency put it while doubling
// pays, and goes back where it did not: clients differ in how much they
// answer at once, some slow down when asked too much, and one that answers
// opens from its own cache gains nothing from more.
TEST(FoldersInFlight, ClimbWhileDoublingPays)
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
// finish in; at most the folders in flight are read at once.
TEST(FolderPool, HandsEachFolderItsRecordsInOrderWithAtMostTheFoldersInFlight)
{
    NoFs fs;
    std::atomic<int> reading{0};
    std::atomic<int> most{0};
    {
        FolderPool pool(
            fs,
            [&](platform::FileSystem&, const std::string& folder, const platform::Put& put) {
                const int now = ++reading;
                for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                }
                // Later folders are quicker, so they end first.
                std::this_thread::sleep_for(std::chrono::milliseconds(40 - 4 * (folder[0] - 'a')));
                for (int i = 0; i < 100; ++i) put({Kind::picture, 0, folder + std::to_string(i), {}});
                --reading;
            },
            3);
        for (int row = 0; row < 8; ++row) pool.queue(row, std::string(1, static_cast<char>('a' + row)));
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
    FolderPool pool(fs, [](platform::FileSystem&, const std::string& folder, const platform::Put& put) {
        put({Kind::picture, 0, folder + "/a.jpg", {}});
        if (folder == "oom") throw std::bad_alloc();
        throw std::runtime_error("Lesefehler");
    });
    pool.queue(0, "x");
    pool.queue(1, "oom");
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
    FolderPool pool(fs, [](platform::FileSystem&, const std::string& f, const platform::Put& put) {
        put({Kind::picture, 0, f + "p.jpg", {}});
    });
    pool.queue(0, "/fehlt/", true);
    const auto missing = takeAll(pool, 0);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].kind, Kind::missing);
    pool.queue(1, "/da/", true);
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
    const auto read = [](platform::FileSystem& f, const std::string& folder, const platform::Put& put) {
        put({Kind::picture, 0, folder + "vorher", {}});
        f.canopenfile(folder + "haengt");
        put({Kind::picture, 0, folder + "nachher", {}});
    };
    std::chrono::steady_clock::time_point ending;
    {
        FolderPool pool(fs, read, 2);
        pool.queue(0, "a/");
        pool.queue(1, "b/");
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
        later.queue(0, "c/");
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
        [&](platform::FileSystem&, const std::string& folder, const platform::Put& put) {
            for (long i = 0; i < FolderPool::maxHeld; ++i) {
                put({Kind::picture, 0, {}, {}});
                if (folder == "weit") ++publishedAhead;
            }
        },
        4);
    pool.queue(0, "langsam");
    for (int row = 1; row <= 3; ++row) pool.queue(row, "weit");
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
    const auto read = [](platform::FileSystem& fs, const std::string& folder, const platform::Put& put) {
        scan::Leseverzeichnis(fs, folder, ".BMP,.JPG,", true, put);
    };
    const auto all = [&](int inFlight) {
        std::vector<std::vector<std::string>> r;
        FolderPool pool(platform::posixFileSystem(), read, inFlight);
        for (std::size_t i = 0; i < folders.size(); ++i) pool.queue(static_cast<int>(i), folders[i]);
        for (std::size_t i = 0; i < folders.size(); ++i) r.push_back(texts(takeAll(pool, static_cast<int>(i))));
        return r;
    };
    const auto one = all(1);
    EXPECT_EQ(all(6), one);
    EXPECT_EQ(one[0].size(), 2u + 20u) << "two passes, twenty pictures";
}

}  // namespace
