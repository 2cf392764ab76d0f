#pragma once
// The look-ahead: one worker thread that loads the picture the viewer will
// probably show next, while the current one is looked at.
//
// The worker gets plain values (a path, how to size the picture, the
// display's colours) and hands back a Picture; it touches no widget and no
// shared list. It does at most one job at a time and keeps at most one
// result. The window thread never waits long for work it does not need: a
// worker stuck in a read (a share that stopped answering) is left behind.
#include "pictures/loader.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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
    static constexpr std::chrono::milliseconds patience{200};

    LookAhead();
    explicit LookAhead(Hooks hooks);
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // Starts on job unless the same work is already in hand or done; any
    // other work is cancelled and any other result dropped. Starts the
    // worker if it is not running; without a thread nothing is done.
    void request(const Job& job);

    // The picture for wanted (keyNow of a job): at once when it is done,
    // after waiting when it is in work; nothing when the worker has other
    // work or none, or when mayUse refuses its picture. Work queued behind
    // cancelled work that does not stop is not waited for.
    std::optional<Picture> take(const Key& wanted);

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

    Hooks hooks_;
    // Shared with the worker's thread, which outlives this when left behind.
    std::shared_ptr<Worker> worker_;
    std::thread thread_;
};

}  // namespace pictures
