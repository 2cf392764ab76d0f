#pragma once
// The look-ahead: one worker thread that loads the picture the viewer will
// probably show next, while the current one is looked at.
//
// The worker gets plain values (a path, how to size the picture, the
// display's colours) and hands back a Picture; it touches no widget and no
// shared list. It does at most one job at a time and keeps at most one
// result.
#include "pictures/loader.h"

#include <QSize>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pictures {

struct Job {
    std::string path;
    Kind kind = Kind::Jpeg;
    Sizing sizing;
    // What sizing depends on besides the picture (the display area and its
    // pixel ratio), so that two jobs can be compared.
    QSize area;
    double pixelRatio = 1.0;
    bool fewColours = false;

    // Whether both give the same picture from the same file.
    bool sameWork(const Job& o) const
    {
        return path == o.path && kind == o.kind && area == o.area && pixelRatio == o.pixelRatio &&
               fewColours == o.fewColours;
    }
};

class LookAhead {
public:
    LookAhead() = default;
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // Starts on job unless the same work is already in hand or done; any
    // other work is cancelled and any other result dropped. Starts the
    // worker if it is not running.
    void request(const Job& job);

    // The picture for job: at once when it is done, after waiting when it
    // is in work; nothing when the worker has other work or none.
    std::optional<Picture> take(const Job& job);

    // Abandons the work in progress and any result, and waits until the
    // worker is idle (cancelled work stops within a few rows).
    void cancel();

    // cancel(), then ends the thread and waits for it. Idempotent; a later
    // request starts a new thread.
    void stop();

private:
    void run();
    bool busyWith(const Job& job) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    std::optional<Job> queued_;
    std::optional<Job> working_;
    std::optional<Job> doneJob_;
    std::optional<Picture> done_;
    std::atomic<bool> cancel_{false};
    bool quit_ = false;
};

}  // namespace pictures
