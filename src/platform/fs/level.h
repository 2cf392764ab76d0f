#pragma once
// How many open tests the walk's helpers ask of a file system at once: the
// level. A local disk answers in microseconds and is asked on every core the
// program may use; a share answers in round trips, so several tests are
// asked at once to fill them, more the longer a round trip is, but no more
// than a client and its server answer at once. The level counts open tests,
// not folders: one folder of 5,000 pictures fills it as 400 folders of 25 do.
#include <span>
#include <vector>

namespace platform {

// A call that takes this long is a round trip to a share, not a local disk.
inline constexpr double shareCallSeconds = 100e-6;

enum class Latency { local, share, slowShare };
// The latency most of the given calls show (seconds each).
Latency latencyOf(std::span<const double> callSeconds);
// Where the level begins: on a share, where the climb starts from.
int testsInFlight(Latency latency, int cores);

// How many open tests a share answers best at once. Clients differ: a
// server whose every request waits on its own answers twice the tests when
// asked twice as many; a client with a few workers answers no more, and one
// that answers from its own cache only loads this machine. So from where
// the latency puts it, the level doubles while the tests wait on the server
// and doubling brings clearly more of them a second, measured while every
// slot is busy and tests wait; else, found twice, it goes back and stays.
class Climb {
public:
    static constexpr int most = 128;
    // Starts anew from level.
    void restart(int level);
    int level() const { return level_; }
    bool settled() const { return settled_; }
    // An open test ended at now (seconds) after openSeconds; saturated:
    // every slot busy, tests waiting. True where the level changed.
    bool observe(double now, double openSeconds, bool saturated);

private:
    int level_ = 1;
    bool settled_ = true;
    bool trying_ = false;  // the level is a doubling on trial
    bool again_ = false;   // its first window did not pay
    double rate_ = 0;      // tests a second at the level before
    long calls_ = 0;
    long skipUntil_ = 0;   // tests of the slots busy before a change
    std::vector<double> window_;  // the tests measured, in seconds
    double t0_ = 0;
};

}  // namespace platform
