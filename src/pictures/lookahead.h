#pragma once
// The look-ahead: a worker thread that loads the picture the viewer will
// probably show next, while the current one is looked at; and the loads of
// the steps themselves, so that the window thread never reads a file.
//
// The worker gets plain values (a path, how to size the picture, the
// display's colours) and hands back a Picture; it touches no widget and no
// shared list. It does at most one job at a time and keeps at most one
// result. The window thread never waits long for work it does not need: a
// worker stuck in a read (a share that stopped answering) is left behind,
// as platform/base/helpers.h says. A request for the picture such a worker is
// still stuck on takes that worker back instead of starting another, so at
// most one worker is ever stuck on the same picture.
#include "pictures/loader.h"
#include "platform/base/helpers.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pictures {

class LookAhead {
public:
    // How the worker thread is started and how it loads; tests replace
    // them to make a start fail or a read never return.
    struct Hooks {
        std::function<std::thread(std::function<void()>)> start;
        std::function<Picture(const Job&, const std::atomic<bool>* cancel)> load;
    };

    // How long the window thread waits for cancelled work to stop before it
    // leaves the worker behind: cancelled work stops within a few rows,
    // unless it is stuck in a read that does not return.
    static constexpr std::chrono::milliseconds patience = platform::patience;

    LookAhead();
    explicit LookAhead(Hooks hooks);
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // Starts on job unless the same work is already in hand or done; any
    // other work is cancelled and any other result dropped. Work on the
    // same picture that was cancelled but has not stopped yet goes on, also
    // a worker left behind in it. Starts the worker if it is not running;
    // without a thread nothing is done.
    void request(const Job& job);

    // The picture for wanted (keyNow of a job): at once when it is done,
    // after waiting when it is in work; nothing when the worker has other
    // work or none, or when mayUse refuses its picture. Work queued behind
    // cancelled work that does not stop is not waited for.
    std::optional<Picture> take(const Key& wanted);

    // Where the work on a picture stands; target is a job's key, its stamp
    // is not looked at.
    enum class Work { Done, InWork, None };

    // Waits at most `bound` for the work on target to end, without reading
    // anything itself. Work queued behind cancelled work that has not
    // stopped after `patience` gets a new worker, the old one left behind.
    Work wait(const Key& target, std::chrono::milliseconds bound);

    // How long the work on target has been inside one file-system call (a
    // share that does not answer): zero while it is in none, and for other
    // work.
    std::chrono::steady_clock::duration inFileCall(const Key& target);

    // The picture done for target, whatever its stamp (the caller checks
    // it), if it is there now.
    std::optional<Picture> takeDone(const Key& target);

    // Abandons the work in progress and any result. Waits until the worker
    // is idle, at most `patience`; a worker still busy then is left behind
    // and its result dropped, and the next request starts a new one.
    void cancel();

    // cancel(), then ends the thread. Idempotent; a later request starts a
    // new thread.
    void stop();

    // Workers left behind that have not ended yet (in the whole program).
    static int strays();

private:
    struct Worker;
    void abandon(std::unique_lock<std::mutex>& lock);
    void start(const Job& job);
    bool resume(const Job& job);
    void retire();

    Hooks hooks_;
    // Shared with the worker's thread, which outlives this when left behind.
    std::shared_ptr<Worker> worker_;
    // Not joinable for a worker taken back after it was left behind.
    std::thread thread_;
    // Workers left behind by this look-ahead, for a request of their picture.
    std::vector<std::weak_ptr<Worker>> left_;
};

}  // namespace pictures
