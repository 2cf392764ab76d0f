#include "pictures/lookahead.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>

namespace pictures {

namespace {

using Clock = std::chrono::steady_clock;

// Workers left behind, for strays(). Only the threads that ask look-aheads
// touch it, never a worker: it may be gone when a stray ends.
struct LeftBehind {
    std::mutex mutex;
    std::vector<std::weak_ptr<const void>> workers;
};

LeftBehind& leftBehind()
{
    static LeftBehind l;
    return l;
}

}  // namespace

// One thread's state. A worker left behind keeps it alive alone, so its
// late result lands here, where nobody looks, unless a request for its
// picture takes it back.
struct LookAhead::Worker {
    explicit Worker(std::function<Picture(const Job&, const std::atomic<bool>*)> l) : load(std::move(l)) {}

    const std::function<Picture(const Job&, const std::atomic<bool>*)> load;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Job> queued;
    Clock::time_point queuedAt;
    std::optional<Job> working;
    std::optional<Picture> done;
    std::atomic<bool> cancel{false};
    bool quit = false;
    FileCallWatch calls;

    // Cancelled work is no longer work on its picture.
    bool busyWith(const Key& key) const
    {
        return (working && !cancel && sameTarget(working->key, key)) || (queued && sameTarget(queued->key, key));
    }

    void enqueue(const Job& job)
    {
        queued = job;
        queuedAt = Clock::now();
    }

    // What a load gives, as a value: nothing when cancelled, the failure's
    // text for any other exception (as the loader gives it), so that no
    // exception, not even bad_alloc, leaves the worker's loop.
    std::optional<Picture> attempt(const Job& job, bool* cancelled) noexcept
    {
        try {
            try {
                return load(job, &cancel);
            } catch (const Cancelled&) {
                *cancelled = true;
            } catch (const std::exception& e) {
                Picture failed;
                failed.key = job.key;
                failed.loadError = e.what();
                return failed;
            }
        } catch (...) {
        }
        return std::nullopt;
    }

    void run()
    {
        const WatchedFileCalls watched(&calls);
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return quit || queued; });
            if (quit) break;
            working = std::move(queued);
            queued.reset();
            cancel = false;
            lock.unlock();
            // Only this thread changes `working` while it is set.
            bool cancelled = false;
            std::optional<Picture> result = attempt(*working, &cancelled);
            lock.lock();
            if (result && !cancel && !quit) done = std::move(result);
            // Asked for again after the reader had seen the cancel: again.
            if (cancelled && !cancel && !quit && !queued) {
                queued = std::move(working);
                queuedAt = Clock::now();
            }
            working.reset();
            changed.notify_all();
        }
    }
};

LookAhead::LookAhead() : LookAhead(Hooks{platform::startHelper, load}) {}

LookAhead::LookAhead(Hooks hooks) : hooks_(std::move(hooks)) {}

LookAhead::~LookAhead() { stop(); }

int LookAhead::strays()
{
    LeftBehind& l = leftBehind();
    std::lock_guard lock(l.mutex);
    std::erase_if(l.workers, [](const std::weak_ptr<const void>& w) { return w.expired(); });
    return static_cast<int>(l.workers.size());
}

void LookAhead::abandon(std::unique_lock<std::mutex>& lock)
{
    Worker& w = *worker_;
    w.quit = true;
    w.cancel = true;
    w.changed.notify_all();
    lock.unlock();
    platform::leaveBehind(thread_);
    {
        LeftBehind& l = leftBehind();
        std::lock_guard all(l.mutex);
        l.workers.push_back(worker_);
    }
    std::erase_if(left_, [](const std::weak_ptr<Worker>& s) { return s.expired(); });
    left_.push_back(worker_);
    worker_.reset();
}

// Ends the worker in hand without waiting: an idle one at once, a busy one
// (its work cancelled) is left behind.
void LookAhead::retire()
{
    if (!worker_) return;
    std::unique_lock lock(worker_->mutex);
    if (worker_->working) {
        abandon(lock);
        return;
    }
    worker_->quit = true;
    worker_->changed.notify_all();
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    worker_.reset();
}

// Takes back a worker left behind that is still on job's picture.
bool LookAhead::resume(const Job& job)
{
    for (auto it = left_.begin(); it != left_.end(); ++it) {
        std::shared_ptr<Worker> s = it->lock();
        if (!s) continue;
        {
            std::lock_guard lock(s->mutex);
            if (!s->working || !sameTarget(s->working->key, job.key)) continue;
            s->quit = false;
            s->cancel = false;
            s->queued.reset();
        }
        left_.erase(it);
        {
            LeftBehind& l = leftBehind();
            std::lock_guard all(l.mutex);
            std::erase_if(l.workers, [&](const std::weak_ptr<const void>& w) {
                return !w.owner_before(std::weak_ptr<const void>(s)) && !std::weak_ptr<const void>(s).owner_before(w);
            });
        }
        retire();
        worker_ = std::move(s);
        return true;
    }
    return false;
}

void LookAhead::start(const Job& job)
{
    auto w = std::make_shared<Worker>(hooks_.load);
    w->enqueue(job);
    try {
        thread_ = hooks_.start([w] { w->run(); });
    } catch (const std::system_error&) {
        // No thread: the viewer loads every picture itself, as without a
        // look-ahead; the next request tries again.
        return;
    }
    worker_ = std::move(w);
}

void LookAhead::request(const Job& job)
{
    if (worker_) {
        Worker& w = *worker_;
        std::lock_guard lock(w.mutex);
        // A picture done for the same target stays: take() checks its stamp.
        if (w.busyWith(job.key) || (w.done && sameTarget(w.done->key, job.key))) return;
        if (w.working && sameTarget(w.working->key, job.key)) {
            // Cancelled, but not stopped yet: it goes on.
            w.done.reset();
            w.cancel = false;
            w.queued.reset();
            w.changed.notify_all();
            return;
        }
    }
    // A worker left behind on this very picture is waited for, not doubled.
    if (resume(job)) return;
    if (!worker_) {
        start(job);
        return;
    }
    Worker& w = *worker_;
    std::lock_guard lock(w.mutex);
    w.done.reset();
    if (w.working) w.cancel = true;
    w.enqueue(job);
    w.changed.notify_all();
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

LookAhead::Work LookAhead::wait(const Key& target, std::chrono::milliseconds bound)
{
    if (!worker_) return Work::None;
    Worker& w = *worker_;
    std::unique_lock lock(w.mutex);
    const Clock::time_point until = Clock::now() + bound;
    for (;;) {
        if (w.done && sameTarget(w.done->key, target)) return Work::Done;
        if (!w.busyWith(target)) return Work::None;
        const bool behind = w.queued && sameTarget(w.queued->key, target) && w.working;
        const Clock::time_point givingUp = w.queuedAt + patience;
        if (behind && Clock::now() >= givingUp) {
            const Job job = std::move(*w.queued);
            w.queued.reset();
            abandon(lock);
            if (!resume(job)) start(job);
            return worker_ ? Work::InWork : Work::None;
        }
        if (Clock::now() >= until) return Work::InWork;
        w.changed.wait_until(lock, behind ? std::min(until, givingUp) : until);
    }
}

std::chrono::steady_clock::duration LookAhead::inFileCall(const Key& target)
{
    if (!worker_) return {};
    Worker& w = *worker_;
    std::lock_guard lock(w.mutex);
    if (!w.working || w.cancel || !sameTarget(w.working->key, target)) return {};
    return w.calls.inCall();
}

std::optional<Picture> LookAhead::takeDone(const Key& target)
{
    if (!worker_) return std::nullopt;
    Worker& w = *worker_;
    std::lock_guard lock(w.mutex);
    if (!w.done || !sameTarget(w.done->key, target)) return std::nullopt;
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
    // Idle and with nothing queued, so it ends at once; a worker taken back
    // was detached when it was left behind, and ends by itself.
    if (thread_.joinable()) thread_.join();
    worker_.reset();
}

}  // namespace pictures
