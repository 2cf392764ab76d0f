#pragma once
// The look-ahead: helper threads that load the pictures the viewer will
// probably show next, while the current one is looked at; and the loads of
// the steps themselves, so that the window thread never reads a file.
//
// Each helper gets plain values (a path, how to size the picture, the
// display's colours) and hands back a Picture; it touches no widget and no
// shared list. A helper does one job at a time and keeps at most one
// result, so what the look-ahead holds is bounded by its number of helpers.
// The window thread never waits long for work it does not need: a helper
// stuck in a read (a share that stopped answering) is left behind, as
// platform/base/helpers.h says. A request for the picture such a helper is
// still stuck on takes that helper back instead of starting another, so at
// most one helper is ever stuck on the same picture.
#include "pictures/loader.h"
#include "platform/base/helpers.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pictures {

class LookAhead {
public:
    // How a helper thread is started and how it loads; tests replace them
    // to make a start fail or a read never return.
    struct Hooks {
        std::function<std::thread(std::function<void()>)> start;
        std::function<Picture(const Job&, const std::atomic<bool>* cancel)> load;
    };

    // How long the window thread waits for cancelled work to stop before it
    // leaves the helper behind: cancelled work stops within a few rows,
    // unless it is stuck in a read that does not return.
    static constexpr std::chrono::milliseconds patience = platform::patience;

    // As many helpers as the cores but one, for the window thread's paints;
    // at least 2, so that a step need not cancel the work that is about to
    // end; at most 8, which keep up with 50 steps a second.
    static int defaultHelpers();

    LookAhead();
    explicit LookAhead(Hooks hooks, int helpers = defaultHelpers());
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    int helpers() const { return helpers_; }

    // The work wanted now, most wanted first. Work and results for the
    // pictures of `wanted` and of `keep` stay; all other work is cancelled
    // and other results dropped. The pictures of `wanted` that no helper has
    // yet go to the helpers that are free, in order, until none is left;
    // the first of them gets a helper in any case, the one whose work began
    // last (its work is cancelled). Work on a picture that was cancelled but
    // has not stopped yet goes on, also a helper left behind in it. Helpers
    // are started as needed; without a thread nothing is done.
    void request(const std::vector<Job>& wanted, const std::vector<Key>& keep = {});

    // Where the work on a picture stands; target is a job's key, its stamp
    // is not looked at.
    enum class Work { Done, InWork, None };

    // Waits at most `bound` for the work on target to end, without reading
    // anything itself; returns early, InWork, when other work ends, whose
    // result the caller may want. Work queued behind cancelled work that
    // has not stopped after `patience` gets a new helper, the old one left
    // behind.
    Work wait(const Key& target, std::chrono::milliseconds bound);

    // How long the work on target has been inside one file-system call (a
    // share that does not answer): zero while it is in none, and for other
    // work.
    std::chrono::steady_clock::duration inFileCall(const Key& target);

    // The picture done for target, whatever its stamp (the caller checks
    // it), if it is there now.
    std::optional<Picture> takeDone(const Key& target);

    // How long a picture's work has taken lately; zero before any ended.
    std::chrono::steady_clock::duration workTime();

    // Abandons all work and results. Waits until every helper is idle, at
    // most `patience`; a helper still busy then is left behind and its
    // result dropped, and later requests start new ones.
    void cancel();

    // cancel(), then ends the threads. Idempotent; a later request starts
    // new threads.
    void stop();

    // Helpers left behind that have not ended yet (in the whole program).
    static int strays();

private:
    struct Shared;
    struct Worker;
    struct Helper;
    void abandon(std::size_t helper);
    bool start(const Job& job);
    bool resume(const Job& job);
    void give(std::size_t helper, const Job& job);

    Hooks hooks_;
    int helpers_;
    // The lock and signal of this look-ahead's helpers, also of those left
    // behind, which outlive this.
    std::shared_ptr<Shared> shared_;
    std::vector<Helper> running_;
    // Helpers left behind by this look-ahead, for a request of their picture.
    std::vector<std::weak_ptr<Worker>> left_;
};

}  // namespace pictures
