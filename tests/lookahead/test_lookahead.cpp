// The look-ahead worker, cancelling a read, and telling a changed file.
// Needs no QApplication, so it also runs under ThreadSanitizer.
#include "bmpwriter.h"
#include "fixtures.h"
#include "pictures/bmp.h"
#include "pictures/colour.h"
#include "pictures/jpeg.h"
#include "pictures/lookahead.h"
#include "picturetestdata.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using pictures::Job;
using pictures::Kind;

using testsupport::TempDir;
using testsupport::writeFile;

// Every pixel differs from its neighbours, so the file is big enough to
// take the worker a while and a wrong picture shows.
QImage busy(int w, int h, int seed = 0)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = qRgb((x * 7 + y * 13 + seed) % 256, (x * x + 3 * y) % 256, (x ^ y) % 256);
    }
    return img;
}

QSize quarter(QSize s) { return s / 4; }

Job jobFor(const std::string& path, Kind kind = Kind::Jpeg)
{
    Job job;
    job.key.path = path;
    job.key.kind = kind;
    job.key.area = QSize(1, 4);
    job.sizing = quarter;
    return job;
}

struct Files {
    TempDir dir;
    std::string big = dir.path() + "gross.jpg";
    std::string small = dir.path() + "klein.jpg";
    std::string broken = dir.path() + "kaputt.bmp";
    Files()
    {
        writeFile(big, testsupport::encodeJpeg(busy(2400, 1600), false));
        writeFile(small, testsupport::encodeJpeg(busy(400, 200, 99), false));
        writeFile(broken, {'B', 'M', 0, 0});
    }
};

// What the look-ahead has for the job's file as it is now.
std::optional<pictures::Picture> take(pictures::LookAhead& ahead, const Job& job)
{
    return ahead.take(pictures::keyNow(job));
}

TEST(LookAhead, HandsBackWhatALoadGives)
{
    Files f;
    pictures::LookAhead ahead;
    for (const Job& job : {jobFor(f.big), jobFor(f.small), jobFor(f.broken, Kind::Bmp)}) {
        SCOPED_TRACE(job.key.path);
        ahead.request(job);
        // Waits when the job is still in work.
        const std::optional<pictures::Picture> got = take(ahead, job);
        ASSERT_TRUE(got.has_value());
        const pictures::Picture want = pictures::load(job);
        EXPECT_EQ(got->loadError, want.loadError);
        EXPECT_EQ(QSize(got->width, got->height), QSize(want.width, want.height));
        EXPECT_TRUE(got->image == want.image);
        EXPECT_TRUE(got->key.stamp == want.key.stamp);
        // Taken: gone.
        EXPECT_FALSE(take(ahead, job).has_value());
    }
    EXPECT_EQ(pictures::load(jobFor(f.broken, Kind::Bmp)).loadError, "Stream-Read-Fehler");
}

Bytes iccFile(const std::string& name)
{
    std::ifstream in("/usr/share/color/icc/" + name, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.empty()) ADD_FAILURE() << "missing profile " << name << " (scripts/setup.sh installs it)";
    return b;
}

// The worker converts to the screen's profile while this thread converts
// other pictures: both build and share cached conversions.
TEST(LookAhead, ConvertsColourProfilesBesideTheWindowThread)
{
    TempDir dir;
    const char* profiles[] = {"colord/WideGamutRGB.icc", "colord/AppleRGB.icc", "colord/ProPhotoRGB.icc"};
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(dir.path() + ("p" + std::to_string(i) + ".jpg"));
        writeFile(paths.back(), picturetest::withProfile(testsupport::encodeJpeg(busy(200, 120, i), false),
                                                         iccFile(profiles[i])));
    }
    pictures::colour::setScreenProfile(iccFile("colord/AdobeRGB1998.icc"));
    pictures::LookAhead ahead;
    for (int round = 0; round < 3; ++round) {
        const Job job = jobFor(paths[static_cast<std::size_t>(round)]);
        ahead.request(job);
        const pictures::Picture beside = pictures::load(jobFor(paths[static_cast<std::size_t>((round + 1) % 3)]));
        const std::optional<pictures::Picture> got = take(ahead, job);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->image == pictures::load(job).image);
        EXPECT_FALSE(got->image == pictures::readJpeg(pictures::FileSource(job.key.path), job.sizing, false).image);
        EXPECT_FALSE(beside.image.isNull());
    }
    pictures::colour::setScreenProfile({});
}

TEST(LookAhead, OtherWorkIsAbandoned)
{
    Files f;
    pictures::LookAhead ahead;
    const Job big = jobFor(f.big), small = jobFor(f.small);

    // A different job replaces the one in hand or done.
    ahead.request(big);
    ahead.request(small);
    EXPECT_FALSE(take(ahead, big).has_value());
    EXPECT_TRUE(take(ahead, small).has_value());

    // Taking another picture neither waits for nor disturbs the work.
    ahead.request(big);
    EXPECT_FALSE(take(ahead, small).has_value());
    EXPECT_TRUE(take(ahead, big).has_value());

    // The same path for another display is other work.
    Job wider = big, finer = big, fewer = big;
    wider.key.area = QSize(2, 4);
    finer.key.pixelRatio = 2;
    fewer.key.fewColours = true;
    for (const Job& other : {wider, finer, fewer}) {
        ahead.request(big);
        EXPECT_FALSE(take(ahead, other).has_value());
    }

    // A picture of the file at another stamp is not handed back; it stays
    // for a take of the file as it was read.
    ahead.request(big);
    pictures::Key changed = pictures::keyNow(big);
    changed.stamp.mtimeNanoseconds += 1;
    EXPECT_FALSE(ahead.take(changed).has_value());
    EXPECT_TRUE(take(ahead, big).has_value());

    // cancel() drops work and result alike.
    ahead.request(big);
    ahead.cancel();
    EXPECT_FALSE(take(ahead, big).has_value());
}

// The worker ends at once when asked, also mid-decode, and starts again on
// the next request; a LookAhead destroyed while busy stops its worker too.
TEST(LookAhead, StopsMidDecodeAndStartsAgain)
{
    Files f;
    pictures::LookAhead ahead;
    ahead.request(jobFor(f.big));
    ahead.stop();
    ahead.stop();
    EXPECT_FALSE(take(ahead, jobFor(f.big)).has_value());
    ahead.request(jobFor(f.small));
    EXPECT_TRUE(take(ahead, jobFor(f.small)).has_value());

    pictures::LookAhead busyOne;
    busyOne.request(jobFor(f.big));
}

// Requests and takes from this thread while the worker loads, as the viewer
// steps back and forth quickly: every picture handed back is the one asked for.
TEST(LookAhead, QuickStepsGetTheirOwnPictures)
{
    Files f;
    pictures::LookAhead ahead;
    const Job jobs[] = {jobFor(f.small), jobFor(f.big)};
    const QSize sizes[] = {QSize(100, 50), QSize(600, 400)};
    for (int i = 0; i < 40; ++i) {
        const int n = i % 2;
        ahead.request(jobs[n]);
        if (i % 3 == 0) continue;  // stepped on before the picture was needed
        const std::optional<pictures::Picture> got = take(ahead, jobs[n]);
        ASSERT_TRUE(got.has_value()) << i;
        EXPECT_EQ(got->image.size(), sizes[n]) << i;
    }
}

// A load of one file that blocks as a read from a share that stopped
// answering does: it ignores the cancel flag until the test lets it go,
// then loads the file. Shared with the worker, which may outlive the test's
// LookAhead.
struct Stall {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    void waitEntered()
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

std::thread plainStart(std::function<void()> body) { return std::thread(std::move(body)); }

pictures::LookAhead::Hooks stallingOn(const std::string& path, const std::shared_ptr<Stall>& stall)
{
    return {plainStart, [path, stall](const Job& job, const std::atomic<bool>* cancel) {
                if (job.key.path == path) {
                    std::unique_lock lock(stall->mutex);
                    stall->entered = true;
                    stall->changed.notify_all();
                    stall->changed.wait(lock, [&] { return stall->released; });
                }
                return pictures::load(job, cancel);
            }};
}

// Waits (bounded) until every worker left behind has ended.
bool straysEnd()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pictures::LookAhead::strays() > 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Waiting for the stuck work would mean waiting until the test releases it,
// so any bound tells; a generous one holds under the sanitizers too.
constexpr double notWaiting = 10.0;

// The window thread never waits long for work stuck in a read of a picture
// it does not show: the worker is left behind, its late result dropped,
// and the next request gets a new worker.
TEST(LookAhead, LeavesStuckWorkBehind)
{
    Files f;
    const Job stuck = jobFor(f.big), next = jobFor(f.small);
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<pictures::LookAhead>&)> leave;
    };
    const Case cases[] = {
        {"cancel", [](auto& ahead) { ahead->cancel(); }},
        {"stop", [](auto& ahead) { ahead->stop(); }},
        {"destroyed", [](auto& ahead) { ahead.reset(); }},
        // Other work queued behind the stuck one is not waited for either.
        {"take of the next request",
         [&](auto& ahead) {
             ahead->request(next);
             EXPECT_FALSE(take(*ahead, next).has_value());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(straysEnd());  // none left by slow work before
        auto stall = std::make_shared<Stall>();
        auto ahead = std::make_unique<pictures::LookAhead>(stallingOn(f.big, stall));
        ahead->request(stuck);
        stall->waitEntered();
        const auto t0 = std::chrono::steady_clock::now();
        c.leave(ahead);
        EXPECT_LT(secondsSince(t0), notWaiting);
        EXPECT_EQ(pictures::LookAhead::strays(), 1);

        // Its owner may be gone when the read returns at last.
        stall->release();
        ASSERT_TRUE(straysEnd());
        if (!ahead) continue;
        EXPECT_FALSE(take(*ahead, stuck).has_value());
        ahead->request(next);
        EXPECT_TRUE(take(*ahead, next).has_value());
    }
}

// Without a thread the viewer loads every picture itself: nothing stays
// queued for take() to wait on, and the next request tries again.
TEST(LookAhead, ThreadThatCannotStart)
{
    Files f;
    int starts = 0;
    pictures::LookAhead ahead({[&](std::function<void()> body) {
                                   if (++starts == 1)
                                       throw std::system_error(
                                           std::make_error_code(std::errc::resource_unavailable_try_again));
                                   return std::thread(std::move(body));
                               },
                               pictures::load});
    const Job job = jobFor(f.big);
    EXPECT_NO_THROW(ahead.request(job));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(take(ahead, job).has_value());
    ahead.cancel();
    EXPECT_LT(secondsSince(t0), notWaiting);

    ahead.request(job);
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(take(ahead, job).has_value());
}

// A BMP read from a source that takes 10 ms a row, as a slow share would:
// the whole picture takes half a minute. Shared with the worker, which may
// outlive the test's LookAhead when the cancel fails.
struct SlowRead {
    static constexpr int rows = 3000;
    const Bytes bytes = testsupport::encodeBmp(busy(16, rows));
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;
    bool cancelled = false;
    bool ended = false;
    std::atomic<bool> giveUp{false};  // ends a read the test no longer waits for

    pictures::Picture load(const Job& job, const std::atomic<bool>* cancel)
    {
        struct Source : pictures::ByteSource {
            SlowRead& slow;
            testsupport::MemorySource inner;
            explicit Source(SlowRead& r) : slow(r), inner(r.bytes) {}
            std::uint64_t size() const override { return inner.size(); }
            std::size_t read(std::uint64_t at, void* into, std::size_t n) const override
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (slow.giveUp) return 0;
                {
                    std::lock_guard lock(slow.mutex);
                    ++slow.reads;
                }
                slow.changed.notify_all();
                return inner.read(at, into, n);
            }
        };
        const Source source(*this);
        pictures::Picture p;
        p.key = job.key;
        try {
            p.image = pictures::readBmp(source, job.sizing, cancel).image;
        } catch (const pictures::Cancelled&) {
            finish(true);
            throw;
        }
        finish(false);
        return p;
    }
    void finish(bool wasCancelled)
    {
        std::lock_guard lock(mutex);
        cancelled = wasCancelled;
        ended = true;
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& done)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
};

// cancel() in the middle of a long decode raises the flag the reader
// checks: the decode stops within a few rows and the worker, idle again,
// is neither left behind nor replaced by a new thread.
TEST(LookAhead, CancelStopsALongDecode)
{
    Files f;
    auto slow = std::make_shared<SlowRead>();
    int starts = 0;
    // The slow picture is no file: only its name reaches the hook.
    Job slowJob = jobFor("langsam.bmp", Kind::Bmp);
    slowJob.sizing = picturetest::natural;
    pictures::LookAhead ahead({[&](std::function<void()> body) {
                                   ++starts;
                                   return std::thread(std::move(body));
                               },
                               [slow, path = slowJob.key.path](const Job& job, const std::atomic<bool>* cancel) {
                                   return job.key.path == path ? slow->load(job, cancel)
                                                               : pictures::load(job, cancel);
                               }});
    ahead.request(slowJob);
    ASSERT_TRUE(slow->waitFor([&] { return slow->reads >= 5; }));

    const auto t0 = std::chrono::steady_clock::now();
    ahead.cancel();
    EXPECT_LT(secondsSince(t0), 5.0);
    EXPECT_EQ(pictures::LookAhead::strays(), 0);
    ASSERT_TRUE(slow->waitFor([&] { return slow->ended; }));
    EXPECT_TRUE(slow->cancelled);
    EXPECT_LT(secondsSince(t0), 5.0);
    {
        std::lock_guard lock(slow->mutex);
        EXPECT_LT(slow->reads, SlowRead::rows / 2);
    }

    ahead.request(jobFor(f.small));
    EXPECT_TRUE(take(ahead, jobFor(f.small)).has_value());
    EXPECT_EQ(starts, 1);

    slow->giveUp = true;
    ahead.stop();
    EXPECT_TRUE(straysEnd());
}

// Raises the flag once the reader has read past `at`, as a step elsewhere
// would in the middle of a decode.
class CancellingSource : public pictures::ByteSource {
public:
    CancellingSource(const Bytes& bytes, std::uint64_t at, std::atomic<bool>* flag)
        : inner_(bytes), at_(at), flag_(flag)
    {
    }
    std::uint64_t size() const override { return inner_.size(); }
    std::size_t read(std::uint64_t at, void* into, std::size_t n) const override
    {
        if (at + n > at_) flag_->store(true);
        return inner_.read(at, into, n);
    }

private:
    testsupport::MemorySource inner_;
    std::uint64_t at_;
    std::atomic<bool>* flag_;
};

TEST(Cancel, StopsAReadMidway)
{
    const QImage pic = busy(1200, 900);
    struct Case {
        const char* what;
        Bytes bytes;
        bool jpeg;
    };
    const Bytes bmp = testsupport::encodeBmp(pic);
    const Case cases[] = {
        {"baseline JPEG", testsupport::encodeJpeg(pic, false), true},
        {"progressive JPEG", testsupport::encodeJpeg(pic, false, true), true},
        {"BMP", bmp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.bytes.size(), 200'000u);
        std::atomic<bool> cancel{false};
        const CancellingSource source(c.bytes, c.bytes.size() / 2, &cancel);
        if (c.jpeg)
            EXPECT_THROW(pictures::readJpeg(source, picturetest::natural, false, &cancel), pictures::Cancelled);
        else
            EXPECT_THROW(pictures::readBmp(source, picturetest::natural, &cancel), pictures::Cancelled);
    }
}

// A kept picture may be shown only for its own file, unchanged, on the
// display it was made for.
TEST(MayUse, OnlyTheSameFileUnchangedForTheSameDisplay)
{
    TempDir dir;
    const std::string path = dir.path() + "bild.jpg";
    // Another name of the same file: its stamp is the file's.
    const std::string alias = dir.path() + "verweis.jpg";
    ASSERT_EQ(::symlink(path.c_str(), alias.c_str()), 0);
    const Bytes first = testsupport::encodeJpeg(busy(64, 48), false);
    const Bytes second = testsupport::encodeJpeg(busy(64, 48, 50), false);
    struct Case {
        const char* what;
        std::function<void()> change;           // of the file; empty: none
        std::function<void(pictures::Key&)> ask;  // what is wanted instead; empty: the same
        bool usable;
    };
    const Case cases[] = {
        {"untouched", {}, {}, true},
        {"replaced by rename", [&] { writeFile(dir.path() + "neu", second); std::rename((dir.path() + "neu").c_str(), path.c_str()); }, {}, false},
        {"rewritten, other size", [&] { writeFile(path, Bytes(first.begin(), first.end() - 1)); }, {}, false},
        {"rewritten in place, same size, other time",
         [&] {
             writeFile(path, Bytes(first.size(), 0));
             const timespec times[2] = {{1, 0}, {1000, 5}};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         },
         {}, false},
        {"gone", [&] { std::remove(path.c_str()); }, {}, false},
        {"under another name", {}, [&](pictures::Key& k) { k.path = alias; }, false},
        {"as another kind", {}, [](pictures::Key& k) { k.kind = Kind::Bmp; }, false},
        {"for a wider area", {}, [](pictures::Key& k) { k.area = QSize(2, 4); }, false},
        {"for a finer pixel ratio", {}, [](pictures::Key& k) { k.pixelRatio = 2; }, false},
        {"for a palette display", {}, [](pictures::Key& k) { k.fewColours = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, first);
        Job job = jobFor(path);
        const pictures::Picture p = pictures::load(job);
        if (c.change) c.change();
        if (c.ask) c.ask(job.key);
        EXPECT_EQ(pictures::mayUse(p.key, pictures::keyNow(job)), c.usable);
    }
}

}  // namespace
