/*
 * Checks that platform::now() counts in days: a 20 ms sleep must show as 15 ms to 5 s.
 */
#include "platform/base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Clock, DaysGrowMonotonically)
{
    const double a = platform::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double b = platform::now();
    EXPECT_GT(b - a, 0.015 / 86400.0);
    EXPECT_LT(b - a, 5.0 / 86400.0);
}

}  // namespace
