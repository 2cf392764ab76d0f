// The walk's calls made on a helper thread and waited for with the window
// alive, without a window, so that this also runs under ThreadSanitizer.
#include "platform/base/helpers.h"
#include "platform/caller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

void awaitHelpers(int count)
{
    for (int i = 0; i < 500 && platform::helpersAlive() > count; ++i) std::this_thread::sleep_for(10ms);
}

// Answers and exceptions come back as if the call had been made in place,
// on the helper's thread, with the window kept alive meanwhile.
TEST(Caller, HandsBackAnswersAndExceptionsFromTheHelper)
{
    const int before = platform::helpersAlive();
    {
        std::atomic<int> idles{0};
        platform::Caller c([&] { ++idles; }, [] { return false; });
        const auto caller = std::this_thread::get_id();
        EXPECT_NE(c.call([caller] { return std::this_thread::get_id() != caller; }), false);
        double secs = 0.0;
        EXPECT_EQ(c.call([] {
            std::this_thread::sleep_for(50ms);
            return std::string("spät");
        }, &secs), "spät");
        EXPECT_GE(secs, 0.04);
        EXPECT_GE(idles.load(), 2);  // about every 10 ms of the wait
        EXPECT_THROW(c.call([]() -> int { throw std::bad_alloc(); }), std::bad_alloc);
        EXPECT_THROW(c.call([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
        EXPECT_EQ(c.call([] { return 7; }), 7);  // and goes on after them
    }
    awaitHelpers(before);
    EXPECT_EQ(platform::helpersAlive(), before);
}

// A call that does not come back is given up once the walk is cancelled, a
// patience later; without a cancel it is waited for, however long it takes.
// The helper left behind ends once its call comes back, and its answer is
// dropped.
TEST(Caller, GivesUpOnACallThatHangsOnlyAfterACancel)
{
    const int before = platform::helpersAlive();
    auto release = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> cancel{false};
    platform::Caller c({}, [&] { return cancel.load(); });
    std::thread releaser([release] {
        std::this_thread::sleep_for(400ms);  // longer than the patience
        *release = true;
    });
    const auto hang = [release] {
        while (!*release) std::this_thread::sleep_for(2ms);
        return 1;
    };
    EXPECT_EQ(c.call(hang), 1);
    releaser.join();

    *release = false;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel = true;
    });
    EXPECT_THROW(c.call(hang), platform::Cancelled);
    const auto waited = std::chrono::steady_clock::now() - t0;
    canceller.join();
    EXPECT_GE(waited, 50ms + platform::patience);
    EXPECT_FALSE(*release) << "given up while the call still hung";
    EXPECT_EQ(platform::helpersAlive(), before + 1);
    // A new call after one was given up gets a helper of its own.
    cancel = false;
    EXPECT_EQ(c.call([] { return 2; }), 2);
    *release = true;
    awaitHelpers(before + 1);
    EXPECT_EQ(platform::helpersAlive(), before + 1);  // the one still serving c
}

}  // namespace
