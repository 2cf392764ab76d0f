// The look-ahead's helpers, cancelling a read, and telling a changed file.
// Needs no QApplication, so it also runs under ThreadSanitizer.
#include "bmpwriter.h"
#include "fixtures.h"
#include "memorysource.h"
#include "pictures/bmp.h"
#include "pictures/colour.h"
#include "pictures/jpeg.h"
#include "pictures/lookahead.h"
#include "pictures/stamps.h"
#include "picturetestdata.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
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

// What the look-ahead has for the job, taken as a step takes it: waits
// while the work is in hand, then takes what is done.
std::optional<pictures::Picture> take(pictures::LookAhead& ahead, const Job& job)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ahead.wait(job.key, std::chrono::milliseconds(10)) == pictures::LookAhead::Work::InWork)
        if (std::chrono::steady_clock::now() > until) break;
    return ahead.takeDone(job.key);
}

TEST(LookAhead, HandsBackWhatALoadGives)
{
    Files f;
    pictures::LookAhead ahead;
    for (const Job& job : {jobFor(f.big), jobFor(f.small), jobFor(f.broken, Kind::Bmp)}) {
        SCOPED_TRACE(job.key.path);
        ahead.request({job});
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
        ahead.request({job});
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
    ahead.request({big});
    ahead.request({small});
    EXPECT_FALSE(take(ahead, big).has_value());
    EXPECT_TRUE(take(ahead, small).has_value());

    // Taking another picture neither waits for nor disturbs the work.
    ahead.request({big});
    EXPECT_FALSE(take(ahead, small).has_value());
    EXPECT_TRUE(take(ahead, big).has_value());

    // The same path for another display is other work.
    Job wider = big, finer = big, fewer = big;
    wider.key.area = QSize(2, 4);
    finer.key.pixelRatio = 2;
    fewer.key.fewColours = true;
    for (const Job& other : {wider, finer, fewer}) {
        ahead.request({big});
        EXPECT_FALSE(take(ahead, other).has_value());
    }

    // cancel() drops work and result alike.
    ahead.request({big});
    ahead.cancel();
    EXPECT_FALSE(take(ahead, big).has_value());
}

// The worker ends at once when asked, also mid-decode, and starts again on
// the next request; a LookAhead destroyed while busy stops its worker too.
TEST(LookAhead, StopsMidDecodeAndStartsAgain)
{
    Files f;
    pictures::LookAhead ahead;
    ahead.request({jobFor(f.big)});
    ahead.stop();
    ahead.stop();
    EXPECT_FALSE(take(ahead, jobFor(f.big)).has_value());
    ahead.request({jobFor(f.small)});
    EXPECT_TRUE(take(ahead, jobFor(f.small)).has_value());

    pictures::LookAhead busyOne;
    busyOne.request({jobFor(f.big)});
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
        ahead.request({jobs[n]});
        if (i % 3 == 0) continue;  // stepped on before the picture was needed
        const std::optional<pictures::Picture> got = take(ahead, jobs[n]);
        ASSERT_TRUE(got.has_value()) << i;
        EXPECT_EQ(got->image.size(), sizes[n]) << i;
    }
}

// A load of one file that blocks as a read from a share that stopped
// answering does: it ignores the cancel flag until the test lets it go,
// then loads the file. Shared with the worker, which may outlive the test's
// LookAhead. With inFileCall it blocks inside a file-system call, as a real
// read does; without, as a long decode would.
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

pictures::LookAhead::Hooks stallingOn(const std::string& path, const std::shared_ptr<Stall>& stall,
                                      bool inFileCall = false)
{
    return {plainStart, [path, stall, inFileCall](const Job& job, const std::atomic<bool>* cancel) {
                if (job.key.path == path) {
                    std::optional<pictures::FileCall> call;
                    if (inFileCall) call.emplace();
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
// it does not show: the helper is left behind, its late result dropped,
// and the next request gets a new helper. A picture asked for next gets a
// helper of its own, or, where there is only one, a new one in the stuck
// one's place.
TEST(LookAhead, LeavesStuckWorkBehind)
{
    Files f;
    const Job stuck = jobFor(f.big), next = jobFor(f.small);
    struct Case {
        const char* what;
        int helpers;
        std::function<void(std::unique_ptr<pictures::LookAhead>&)> leave;
        int strays;  // helpers left behind by then
    };
    auto nextIsHad = [&](auto& ahead) {
        ahead->request({next});
        EXPECT_TRUE(take(*ahead, next).has_value());
    };
    const Case cases[] = {
        {"cancel", 2, [](auto& ahead) { ahead->cancel(); }, 1},
        {"stop", 2, [](auto& ahead) { ahead->stop(); }, 1},
        {"destroyed", 2, [](auto& ahead) { ahead.reset(); }, 1},
        {"the next asked for", 2, nextIsHad, 0},
        {"the next asked for of one helper", 1, nextIsHad, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(straysEnd());  // none left by slow work before
        auto stall = std::make_shared<Stall>();
        auto ahead = std::make_unique<pictures::LookAhead>(stallingOn(f.big, stall), c.helpers);
        ahead->request({stuck});
        stall->waitEntered();
        const auto t0 = std::chrono::steady_clock::now();
        c.leave(ahead);
        EXPECT_LT(secondsSince(t0), notWaiting);
        EXPECT_EQ(pictures::LookAhead::strays(), c.strays);

        // Its owner may be gone when the read returns at last.
        stall->release();
        if (ahead) {
            EXPECT_FALSE(take(*ahead, stuck).has_value());
            ahead->request({next});
            EXPECT_TRUE(take(*ahead, next).has_value());
        }
        ahead.reset();
        ASSERT_TRUE(straysEnd());
    }
}

// How long work has waited in one file-system call tells a share that does
// not answer from a picture that takes long to decode; other work, and
// work that is done, have waited none.
TEST(LookAhead, TellsHowLongWorkWaitsInAFileCall)
{
    using namespace std::chrono_literals;
    Files f;
    const Job job = jobFor(f.big), other = jobFor(f.small);
    for (const bool inFileCall : {true, false}) {
        SCOPED_TRACE(inFileCall ? "in a file call" : "decoding");
        auto stall = std::make_shared<Stall>();
        pictures::LookAhead ahead(stallingOn(f.big, stall, inFileCall));
        ahead.request({job});
        stall->waitEntered();
        std::this_thread::sleep_for(50ms);
        if (inFileCall) {
            EXPECT_GE(ahead.inFileCall(job.key), 50ms);
        } else {
            EXPECT_EQ(ahead.inFileCall(job.key), 0ms);
        }
        EXPECT_EQ(ahead.inFileCall(other.key), 0ms);
        stall->release();
        ASSERT_EQ(ahead.wait(job.key, 30s), pictures::LookAhead::Work::Done);
        EXPECT_EQ(ahead.inFileCall(job.key), 0ms);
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
    EXPECT_NO_THROW(ahead.request({job}));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(take(ahead, job).has_value());
    ahead.cancel();
    EXPECT_LT(secondsSince(t0), notWaiting);

    ahead.request({job});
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
    ahead.request({slowJob});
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

    ahead.request({jobFor(f.small)});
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

// Bytes from memory whose reads past `at` wait until the test opens them.
class HeldSource : public pictures::ByteSource {
public:
    HeldSource(const Bytes& bytes, std::uint64_t at) : inner_(bytes), at_(at) {}
    std::uint64_t size() const override { return inner_.size(); }
    std::size_t read(std::uint64_t at, void* into, std::size_t n) const override
    {
        std::unique_lock lock(mutex_);
        ++reads_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || at + n <= at_; });
        return inner_.read(at, into, n);
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitReads(int n) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return reads_ >= n; });
    }

private:
    testsupport::MemorySource inner_;
    std::uint64_t at_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int reads_ = 0;
    bool open_ = false;
};

// Decodes side by side, as the look-ahead's helpers run them, share the
// decoder's memory: a progressive picture that would pass the cap beside
// another waits until that one is done (or its own work is cancelled),
// while a baseline one, which holds a few rows only, goes on beside it.
TEST(DecoderMemory, DecodesSideBySideShareTheCap)
{
    // About 4.3 MB of coefficients each, under a cap of 6 MiB.
    const Bytes progressive = testsupport::encodeJpeg(busy(1200, 1200), false, true);
    const Bytes baseline = testsupport::encodeJpeg(busy(1200, 1200), false);
    pictures::setDecoderMemoryCap(std::int64_t{6} << 20);
    auto decode = [](const pictures::ByteSource& in, const std::atomic<bool>* cancel = nullptr) {
        return pictures::readJpeg(in, picturetest::natural, false, cancel);
    };
    HeldSource first(progressive, progressive.size() / 2);
    std::thread holder([&] { EXPECT_TRUE(decode(first).decodeError.empty()); });
    ASSERT_TRUE(first.waitReads(2));

    // A baseline picture beside it is not held up.
    const testsupport::MemorySource plain(baseline);
    EXPECT_FALSE(decode(plain).image.isNull());

    // A second progressive one waits, and stops when cancelled.
    std::atomic<bool> cancel{false};
    std::atomic<bool> ended{false};
    const testsupport::MemorySource second(progressive);
    std::thread waiting([&] {
        EXPECT_THROW(decode(second, &cancel), pictures::Cancelled);
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ended);
    cancel = true;
    waiting.join();

    // Asked again, it goes on once the first is done.
    pictures::Decoded late;
    std::thread after([&] { late = decode(second); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    first.open();
    holder.join();
    after.join();
    EXPECT_TRUE(late.decodeError.empty());
    EXPECT_EQ(late.image.size(), QSize(1200, 1200));
    pictures::setDecoderMemoryCap(0);
}

// Holds every load of one file at a gate until the test opens it, then
// loads it; counts the loads that entered and those still inside.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int inside = 0;
    bool open = false;

    void waitEntered(int n)
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered >= n; }));
    }
    void openUp()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    int stuck()
    {
        std::lock_guard lock(mutex);
        return inside;
    }
};

pictures::LookAhead::Hooks gatedOn(const std::string& path, const std::shared_ptr<Gate>& gate)
{
    return {plainStart, [path, gate](const Job& job, const std::atomic<bool>* cancel) {
                if (job.key.path == path) {
                    std::unique_lock lock(gate->mutex);
                    ++gate->entered;
                    ++gate->inside;
                    gate->changed.notify_all();
                    gate->changed.wait(lock, [&] { return gate->open; });
                    --gate->inside;
                }
                return pictures::load(job, cancel);
            }};
}

// A picture asked for again while its cancelled work has not stopped yet
// is not lost: the work goes on (or starts again) and a step gets it, also
// when the helper had been left behind in the meantime.
TEST(LookAhead, ARequestAfterOtherRequestsAndCancelsIsNeverLost)
{
    Files f;
    const Job a = jobFor(f.big), b = jobFor(f.small);
    struct Case {
        const char* what;
        std::function<void(pictures::LookAhead&)> between;  // after request(a), before request(a) again
    };
    const Case cases[] = {
        {"another picture asked for", [&](auto& ahead) { ahead.request({b}); }},
        {"cancelled", [](auto& ahead) { ahead.cancel(); }},
        {"another asked for, then all cancelled",
         [&](auto& ahead) {
             ahead.request({b});
             ahead.cancel();
         }},
        {"another asked for and taken",
         [&](auto& ahead) {
             ahead.request({b});
             EXPECT_TRUE(take(ahead, b).has_value());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto gate = std::make_shared<Gate>();
        pictures::LookAhead ahead(gatedOn(a.key.path, gate));
        ahead.request({a});
        gate->waitEntered(1);
        c.between(ahead);
        ahead.request({a});
        gate->openUp();
        const std::optional<pictures::Picture> got = take(ahead, a);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->image.size(), QSize(600, 400));
        EXPECT_EQ(gate->entered, 1);
        ahead.stop();
        ASSERT_TRUE(straysEnd());
    }
}

// Holds every load at a turnstile until the test opens it for the load's
// file, or until its work is cancelled, which a read notices between two
// rows; notes the files whose loads entered and those that were cancelled.
struct Turnstile {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entered, cancelled, opened;

    bool isOpen(const std::string& path) const
    {
        return std::find(opened.begin(), opened.end(), path) != opened.end();
    }
    void open(const std::string& path)
    {
        std::lock_guard lock(mutex);
        opened.push_back(path);
        changed.notify_all();
    }
    // A copy of one of the lists, taken under the lock: the helpers write them.
    std::vector<std::string> now(const std::vector<std::string>& v)
    {
        std::lock_guard lock(mutex);
        return v;
    }
    // Waits (bounded) until `what` holds, under the lock.
    bool waitFor(const std::function<bool()>& what)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), what);
    }
    bool in(const std::vector<std::string>& v, const std::string& path) const
    {
        return std::find(v.begin(), v.end(), path) != v.end();
    }
};

pictures::LookAhead::Hooks turnstileOf(const std::shared_ptr<Turnstile>& t)
{
    return {plainStart, [t](const Job& job, const std::atomic<bool>* cancel) {
                {
                    std::unique_lock lock(t->mutex);
                    t->entered.push_back(job.key.path);
                    t->changed.notify_all();
                    while (!t->isOpen(job.key.path)) {
                        if (pictures::isCancelled(cancel)) {
                            t->cancelled.push_back(job.key.path);
                            t->changed.notify_all();
                            throw pictures::Cancelled();
                        }
                        t->changed.wait_for(lock, std::chrono::milliseconds(1));
                    }
                }
                return pictures::load(job, cancel);
            }};
}

// Several pictures wanted at once go to the helpers that are free, in
// order; the first wanted gets a helper in any case, that of the work
// which began last; work on the pictures to keep goes on, other work stops.
TEST(LookAhead, PreparesWhatIsWantedOnTheHelpersThatAreFree)
{
    TempDir dir;
    std::vector<Job> jobs;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        writeFile(dir.path() + name, testsupport::encodeJpeg(busy(80, 60), false));
        jobs.push_back(jobFor(dir.path() + name));
    }
    const Job &a = jobs[0], &b = jobs[1], &c = jobs[2];
    const std::string &pa = a.key.path, &pb = b.key.path, &pc = c.key.path;
    using Work = pictures::LookAhead::Work;
    using namespace std::chrono_literals;

    {
        SCOPED_TRACE("three wanted, two helpers");
        auto t = std::make_shared<Turnstile>();
        pictures::LookAhead ahead(turnstileOf(t), 2);
        ahead.request({a, b, c});
        ASSERT_TRUE(t->waitFor([&] { return t->entered.size() == 2; }));
        EXPECT_EQ(ahead.wait(c.key, 50ms), Work::None);
        EXPECT_FALSE(t->in(t->now(t->entered), pc));
        for (const std::string& path : {pa, pb}) t->open(path);
        EXPECT_TRUE(take(ahead, a).has_value());
        EXPECT_TRUE(take(ahead, b).has_value());
    }
    {
        SCOPED_TRACE("the first wanted, all helpers busy");
        auto t = std::make_shared<Turnstile>();
        pictures::LookAhead ahead(turnstileOf(t), 2);
        ahead.request({a});
        ASSERT_TRUE(t->waitFor([&] { return t->entered.size() == 1; }));
        ahead.request({a, b});
        ASSERT_TRUE(t->waitFor([&] { return t->entered.size() == 2; }));
        ahead.request({c, a, b});
        ASSERT_TRUE(t->waitFor([&] { return t->in(t->entered, pc); }));
        EXPECT_EQ(t->now(t->cancelled), std::vector<std::string>{pb});
        for (const std::string& path : {pa, pc}) t->open(path);
        EXPECT_TRUE(take(ahead, c).has_value());
        EXPECT_TRUE(take(ahead, a).has_value());
        EXPECT_FALSE(take(ahead, b).has_value());
    }
    {
        SCOPED_TRACE("kept, then neither wanted nor kept");
        auto t = std::make_shared<Turnstile>();
        pictures::LookAhead ahead(turnstileOf(t), 2);
        ahead.request({a});
        ASSERT_TRUE(t->waitFor([&] { return t->entered.size() == 1; }));
        ahead.request({b}, {a.key});
        ASSERT_TRUE(t->waitFor([&] { return t->entered.size() == 2; }));
        t->open(pa);
        EXPECT_EQ(ahead.wait(a.key, 30s), Work::Done);
        EXPECT_TRUE(t->now(t->cancelled).empty());
        ahead.request({c});
        ASSERT_TRUE(t->waitFor([&] { return t->in(t->cancelled, pb) && t->in(t->entered, pc); }));
        EXPECT_FALSE(ahead.takeDone(a.key).has_value());
        t->open(pc);
        EXPECT_TRUE(take(ahead, c).has_value());
    }
    {
        SCOPED_TRACE("a wait ends when other work ends");
        auto t = std::make_shared<Turnstile>();
        pictures::LookAhead ahead(turnstileOf(t), 2);
        ahead.request({a, b});
        ASSERT_TRUE(t->waitFor([&] { return t->entered.size() == 2; }));
        std::thread opener([&] {
            std::this_thread::sleep_for(50ms);
            t->open(pb);
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ahead.wait(a.key, 60s), Work::InWork);
        EXPECT_LT(secondsSince(t0), notWaiting);
        opener.join();
        EXPECT_TRUE(ahead.takeDone(b.key).has_value());
        t->open(pa);
    }
}

// The viewer next to a picture whose read never returns: the look-ahead
// asks for it after each step forwards, each step backwards reads another
// picture. One worker stays stuck on it, never more, and a step to it
// waits for that one.
TEST(LookAhead, SteppingNextToAStalledPictureLeavesOneStuckWorker)
{
    Files f;
    const Job stalled = jobFor(f.big), other = jobFor(f.small);
    auto gate = std::make_shared<Gate>();
    pictures::LookAhead ahead(gatedOn(stalled.key.path, gate));
    auto readForAStep = [&](const Job& job) {
        ahead.request({job});
        const auto t0 = std::chrono::steady_clock::now();
        pictures::LookAhead::Work w;
        while ((w = ahead.wait(job.key, std::chrono::milliseconds(10))) == pictures::LookAhead::Work::InWork)
            if (secondsSince(t0) > notWaiting) break;
        return w;
    };
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        ahead.request({stalled});
        gate->waitEntered(1);
        EXPECT_EQ(readForAStep(other), pictures::LookAhead::Work::Done);
        EXPECT_TRUE(ahead.takeDone(other.key).has_value());
        EXPECT_EQ(gate->stuck(), 1);
        EXPECT_LE(pictures::LookAhead::strays(), 1);
    }
    ahead.request({stalled});
    EXPECT_EQ(ahead.wait(stalled.key, std::chrono::milliseconds(50)), pictures::LookAhead::Work::InWork);
    gate->openUp();
    EXPECT_EQ(readForAStep(stalled), pictures::LookAhead::Work::Done);
    const std::optional<pictures::Picture> got = ahead.takeDone(stalled.key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->image.size(), QSize(600, 400));
    EXPECT_EQ(gate->entered, 1);
    ahead.stop();
    EXPECT_TRUE(straysEnd());
}

// No exception leaves the worker: one of the load's own becomes its
// failure text, as the loader gives it, any other nothing; either way the
// worker goes on with the next request.
TEST(LookAhead, ALoadThatThrowsEndsAsAValue)
{
    Files f;
    const Job small = jobFor(f.small);
    struct Case {
        const char* what;
        std::function<void()> fail;
        bool failure;  // a picture with the failure's text
    };
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, true},
        {"no std::exception", [] { throw 7; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Job failing = jobFor("fehlt.jpg");
        pictures::LookAhead ahead({plainStart, [&](const Job& job, const std::atomic<bool>* cancel) {
                                       if (job.key.path == failing.key.path) c.fail();
                                       return pictures::load(job, cancel);
                                   }});
        ahead.request({failing});
        EXPECT_EQ(ahead.wait(failing.key, std::chrono::seconds(30)),
                  c.failure ? pictures::LookAhead::Work::Done : pictures::LookAhead::Work::None);
        const std::optional<pictures::Picture> got = ahead.takeDone(failing.key);
        EXPECT_EQ(got.has_value(), c.failure);
        if (got) {
            EXPECT_EQ(got->loadError, std::bad_alloc().what());
        }
        ahead.request({small});
        EXPECT_TRUE(take(ahead, small).has_value());
    }
}

// A stamp asked off this thread: a stat that does not answer is not
// waited for beyond the bound, and not asked again while it hangs.
TEST(StampQuestions, BoundedAndOneHelperPerFile)
{
    TempDir dir;
    const std::string path = dir.path() + "bild.jpg";
    writeFile(path, {1, 2, 3});
    auto gate = std::make_shared<Gate>();
    std::atomic<int> starts{0};
    pictures::StampQuestions stamps(
        [gate](const std::string& p) {
            std::unique_lock lock(gate->mutex);
            ++gate->entered;
            gate->changed.wait(lock, [&] { return gate->open; });
            return pictures::stampOf(p);
        },
        [&](std::function<void()> body) {
            ++starts;
            return std::thread(std::move(body));
        });
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(stamps.ask(path, std::chrono::milliseconds(50)).has_value());
        EXPECT_LT(secondsSince(t0), notWaiting);
    }
    EXPECT_EQ(starts, 1);
    gate->openUp();
    const std::optional<pictures::FileStamp> got = stamps.ask(path, std::chrono::seconds(30));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == pictures::stampOf(path));
    // Answered, the file is asked afresh each time.
    const int before = starts;
    EXPECT_TRUE(stamps.ask(path, std::chrono::seconds(30)).has_value());
    EXPECT_EQ(starts, before + 1);
    // A thread that cannot start: no answer, nothing waits.
    pictures::StampQuestions none(pictures::stampOf, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_FALSE(none.ask(path, std::chrono::seconds(30)).has_value());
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
