// The one policy for helper threads that may never come back.
#include "platform/base/helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// A helper counts as alive until everything its body owned is gone, so that
// the exit never meets a helper still destroying what it held; an exception
// leaving the body does not end the program.
TEST(Helpers, CountAsAliveUntilTheirCapturesAreGone)
{
    // The helpers of tests before, ending, would count down meanwhile.
    for (int i = 0; i < 500 && platform::helpersAlive() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int before = platform::helpersAlive();
    std::atomic<int> aliveInDestructor{-1};
    struct Held {
        std::atomic<int>* seen;
        ~Held()
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seen->store(platform::helpersAlive());
        }
    };
    std::atomic<bool> go{false};
    std::thread t = platform::startHelper([held = std::make_shared<Held>(Held{&aliveInDestructor}), &go] {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw std::runtime_error("lost in the helper");
    });
    EXPECT_EQ(platform::helpersAlive(), before + 1);
    platform::leaveBehind(t);
    EXPECT_FALSE(t.joinable());
    go = true;
    for (int i = 0; i < 500 && platform::helpersAlive() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(aliveInDestructor.load(), before + 1);
    EXPECT_EQ(platform::helpersAlive(), before);
}

}  // namespace
