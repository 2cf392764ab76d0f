#include "platform/fs/level.h"

#include <algorithm>
#include <cstddef>

namespace platform {

namespace {

// A call that takes this long is a round trip to a share far away or busy.
constexpr double slowShareCallSeconds = 2e-3;
// Where the fastest tenth of a level's open tests take this long, they wait
// on a server far away; faster, a client answers them from its own cache
// (rclone's took 0.1 to 2 ms, also behind 5 ms round trips) and more
// tests at once only load this machine's cores.
constexpr double farSeconds = 4e-3;
// A doubling stays where it brings this many times the open tests a second:
// twice in theory, less once this machine's cores begin to bind.
constexpr double gain = 1.3;

}  // namespace

Latency latencyOf(std::span<const double> callSeconds)
{
    // Most of them, not the mean: on a busy machine a few calls of a local
    // disk take long too, and a client's cache answers a few fast.
    const auto most = [&](double secs) {
        const auto n = std::count_if(callSeconds.begin(), callSeconds.end(), [secs](double s) { return s >= secs; });
        return 2 * static_cast<std::size_t>(n) > callSeconds.size();
    };
    if (most(slowShareCallSeconds)) return Latency::slowShare;
    if (most(shareCallSeconds)) return Latency::share;
    return Latency::local;
}

// Where a share's climb begins. Measured with real clients: rclone's SMB
// backend answers slower beyond 16 at once at 0.5 ms and beyond 32 at 5 ms,
// and sshfs gains nothing beyond 32.
int testsInFlight(Latency latency, int cores)
{
    switch (latency) {
    case Latency::local: return std::max(1, cores);
    case Latency::share: return 16;
    case Latency::slowShare: return 32;
    }
    return 1;
}

void Climb::restart(int level)
{
    *this = Climb{};
    level_ = level;
    settled_ = level >= most;
}

bool Climb::observe(double now, double openSeconds, bool saturated)
{
    if (settled_) return false;
    ++calls_;
    // Where the walk has just begun, its first folders answer unlike the rest.
    if (skipUntil_ == 0) skipUntil_ = calls_ + 8L * level_;
    if (!saturated || calls_ < skipUntil_) {
        window_.clear();
        return false;
    }
    if (window_.empty()) t0_ = now;
    window_.push_back(openSeconds);
    // Several answers from each slot, so that one slow answer weighs little.
    if (window_.size() < 8U * static_cast<unsigned>(level_) || now <= t0_) return false;
    const double rate = static_cast<double>(window_.size()) / (now - t0_);
    std::nth_element(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(window_.size() / 10),
                     window_.end());
    const bool far = window_[window_.size() / 10] >= farSeconds;
    window_.clear();
    if (trying_ && (!far || rate < gain * rate_)) {
        // One slow window may be this machine's pause, not the share's
        // answer: a doubling fails on the second.
        if (!again_) {
            again_ = true;
            return false;
        }
        level_ /= 2;
        settled_ = true;
        return true;
    }
    if (!far || level_ >= most) {
        settled_ = true;
        return false;
    }
    rate_ = rate;
    level_ = std::min(most, 2 * level_);
    trying_ = true;
    again_ = false;
    // The tests of the slots busy before the change end first.
    skipUntil_ = calls_ + 2L * level_;
    return true;
}

}  // namespace platform
