#include "platform/base/clock.h"

#include <ctime>

namespace platform {

double now()
{
    // The scan asks for every entry it reads. The coarse clock is read from
    // memory without a hardware counter, and its few milliseconds of
    // resolution are plenty for a spinner and for paints 40 ms apart.
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return (static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9) / secondsPerDay;
}

}  // namespace platform
