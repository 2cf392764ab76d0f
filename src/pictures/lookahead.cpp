#include "pictures/lookahead.h"

#include <condition_variable>
#include <system_error>

namespace pictures {

namespace {

std::atomic<int> strayCount{0};

std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

// One thread's state. A worker left behind keeps it alive alone, so its
// late result lands here, where nobody looks.
struct LookAhead::Worker {
    explicit Worker(std::function<Picture(const Job&, const std::atomic<bool>*)> l) : load(std::move(l)) {}

    const std::function<Picture(const Job&, const std::atomic<bool>*)> load;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Job> queued;
    std::optional<Job> working;
    std::optional<Picture> done;
    std::atomic<bool> cancel{false};
    bool quit = false;
    bool abandoned = false;

    bool busyWith(const Key& key) const
    {
        return (working && sameTarget(working->key, key)) || (queued && sameTarget(queued->key, key));
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return quit || queued; });
            if (quit) break;
            working = std::move(queued);
            queued.reset();
            cancel = false;
            const Job job = *working;
            lock.unlock();
            std::optional<Picture> result;
            try {
                result = load(job, &cancel);
            } catch (...) {
                // Cancelled, or out of memory: nothing to hand back.
            }
            lock.lock();
            working.reset();
            if (result && !cancel && !quit) done = std::move(result);
            changed.notify_all();
        }
        if (abandoned) strayCount.fetch_sub(1);
    }
};

LookAhead::LookAhead() : LookAhead(Hooks{startThread, load}) {}

LookAhead::LookAhead(Hooks hooks) : hooks_(std::move(hooks)) {}

LookAhead::~LookAhead() { stop(); }

int LookAhead::strays() { return strayCount.load(); }

void LookAhead::abandon(std::unique_lock<std::mutex>& lock)
{
    Worker& w = *worker_;
    w.quit = true;
    w.cancel = true;
    w.abandoned = true;
    strayCount.fetch_add(1);
    w.changed.notify_all();
    lock.unlock();
    thread_.detach();
    worker_.reset();
}

void LookAhead::request(const Job& job)
{
    if (worker_) {
        Worker& w = *worker_;
        std::lock_guard lock(w.mutex);
        // A picture done for the same target stays: take() checks its stamp.
        if (w.busyWith(job.key) || (w.done && sameTarget(w.done->key, job.key))) return;
        w.done.reset();
        if (w.working) w.cancel = true;
        w.queued = job;
        w.changed.notify_all();
        return;
    }
    auto w = std::make_shared<Worker>(hooks_.load);
    w->queued = job;
    try {
        thread_ = hooks_.start([w] { w->run(); });
    } catch (const std::system_error&) {
        // No thread: the viewer loads every picture itself, as without a
        // look-ahead; the next request tries again.
        return;
    }
    worker_ = std::move(w);
}

std::optional<Picture> LookAhead::take(const Key& wanted)
{
    if (!worker_) return std::nullopt;
    Worker& w = *worker_;
    std::unique_lock lock(w.mutex);
    // Queued behind cancelled work: that stops soon, or it is stuck.
    const bool behind = !w.changed.wait_for(lock, patience, [&] {
        return !(w.queued && sameTarget(w.queued->key, wanted) && w.working);
    });
    if (behind) {
        abandon(lock);
        return std::nullopt;
    }
    // Work on this very picture is waited for: loading it here would wait
    // on the same file.
    w.changed.wait(lock, [&] { return !w.busyWith(wanted); });
    if (!w.done || !mayUse(w.done->key, wanted)) return std::nullopt;
    std::optional<Picture> result = std::move(w.done);
    w.done.reset();
    return result;
}

void LookAhead::cancel()
{
    if (!worker_) return;
    Worker& w = *worker_;
    std::unique_lock lock(w.mutex);
    w.queued.reset();
    w.done.reset();
    if (w.working) w.cancel = true;
    if (!w.changed.wait_for(lock, patience, [&] { return !w.working; })) abandon(lock);
}

void LookAhead::stop()
{
    cancel();
    if (!worker_) return;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->quit = true;
        worker_->changed.notify_all();
    }
    // Idle and with nothing queued, so it ends at once.
    thread_.join();
    worker_.reset();
}

}  // namespace pictures
