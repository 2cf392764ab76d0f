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
    job.path = path;
    job.kind = kind;
    job.sizing = quarter;
    job.area = QSize(1, 4);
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

// What a direct load on this thread gives.
pictures::Picture direct(const Job& job) { return pictures::load(job.path, job.kind, job.sizing, job.fewColours); }

TEST(LookAhead, HandsBackWhatALoadGives)
{
    Files f;
    pictures::LookAhead ahead;
    for (const Job& job : {jobFor(f.big), jobFor(f.small), jobFor(f.broken, Kind::Bmp)}) {
        SCOPED_TRACE(job.path);
        ahead.request(job);
        // Waits when the job is still in work.
        const std::optional<pictures::Picture> got = ahead.take(job);
        ASSERT_TRUE(got.has_value());
        const pictures::Picture want = direct(job);
        EXPECT_EQ(got->loadError, want.loadError);
        EXPECT_EQ(QSize(got->width, got->height), QSize(want.width, want.height));
        EXPECT_TRUE(got->image == want.image);
        EXPECT_TRUE(got->stamp == want.stamp);
        // Taken: gone.
        EXPECT_FALSE(ahead.take(job).has_value());
    }
    EXPECT_EQ(direct(jobFor(f.broken, Kind::Bmp)).loadError, "Stream-Read-Fehler");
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
        const pictures::Picture beside = direct(jobFor(paths[static_cast<std::size_t>((round + 1) % 3)]));
        const std::optional<pictures::Picture> got = ahead.take(job);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->image == direct(job).image);
        EXPECT_FALSE(got->image == pictures::readJpeg(pictures::FileSource(job.path), job.sizing, false).image);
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
    EXPECT_FALSE(ahead.take(big).has_value());
    EXPECT_TRUE(ahead.take(small).has_value());

    // Taking another picture neither waits for nor disturbs the work.
    ahead.request(big);
    EXPECT_FALSE(ahead.take(small).has_value());
    EXPECT_TRUE(ahead.take(big).has_value());

    // The same path for another display is other work.
    Job wider = big, finer = big, fewer = big;
    wider.area = QSize(2, 4);
    finer.pixelRatio = 2;
    fewer.fewColours = true;
    for (const Job& other : {wider, finer, fewer}) {
        ahead.request(big);
        EXPECT_FALSE(ahead.take(other).has_value());
    }

    // cancel() drops work and result alike.
    ahead.request(big);
    ahead.cancel();
    EXPECT_FALSE(ahead.take(big).has_value());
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
    EXPECT_FALSE(ahead.take(jobFor(f.big)).has_value());
    ahead.request(jobFor(f.small));
    EXPECT_TRUE(ahead.take(jobFor(f.small)).has_value());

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
        const std::optional<pictures::Picture> got = ahead.take(jobs[n]);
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

pictures::Picture plainLoad(const Job& job, const std::atomic<bool>* cancel)
{
    return pictures::load(job.path, job.kind, job.sizing, job.fewColours, cancel);
}

std::thread plainStart(std::function<void()> body) { return std::thread(std::move(body)); }

pictures::LookAhead::Hooks stallingOn(const std::string& path, const std::shared_ptr<Stall>& stall)
{
    return {plainStart, [path, stall](const Job& job, const std::atomic<bool>* cancel) {
                if (job.path == path) {
                    std::unique_lock lock(stall->mutex);
                    stall->entered = true;
                    stall->changed.notify_all();
                    stall->changed.wait(lock, [&] { return stall->released; });
                }
                return plainLoad(job, cancel);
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
             EXPECT_FALSE(ahead->take(next).has_value());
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
        EXPECT_FALSE(ahead->take(stuck).has_value());
        ahead->request(next);
        EXPECT_TRUE(ahead->take(next).has_value());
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
                               plainLoad});
    const Job job = jobFor(f.big);
    EXPECT_NO_THROW(ahead.request(job));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ahead.take(job).has_value());
    ahead.cancel();
    EXPECT_LT(secondsSince(t0), notWaiting);

    ahead.request(job);
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(ahead.take(job).has_value());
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

// A file changed after it was read is told apart by its stamp.
TEST(FileStamp, TellsAChangedFile)
{
    TempDir dir;
    const std::string path = dir.path() + "bild.jpg";
    const Bytes first = testsupport::encodeJpeg(busy(64, 48), false);
    const Bytes second = testsupport::encodeJpeg(busy(64, 48, 50), false);
    struct Case {
        const char* what;
        std::function<void()> change;  // empty: none
        bool changed;
    };
    const Case cases[] = {
        {"untouched", {}, false},
        {"replaced by rename", [&] { writeFile(dir.path() + "neu", second); std::rename((dir.path() + "neu").c_str(), path.c_str()); }, true},
        {"rewritten, other size", [&] { writeFile(path, Bytes(first.begin(), first.end() - 1)); }, true},
        {"rewritten in place, same size, other time",
         [&] {
             writeFile(path, Bytes(first.size(), 0));
             const timespec times[2] = {{1, 0}, {1000, 5}};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         },
         true},
        {"gone", [&] { std::remove(path.c_str()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, first);
        const pictures::Picture p = pictures::load(path, Kind::Jpeg, picturetest::natural, false);
        if (c.change) c.change();
        EXPECT_EQ(!pictures::unchanged(p, path), c.changed);
    }
}

}  // namespace
