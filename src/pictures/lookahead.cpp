#include "pictures/lookahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>

namespace pictures {

namespace {

using Clock = std::chrono::steady_clock;

// Helpers left behind, for strays(). Only the threads that ask look-aheads
// touch it, never a helper: it may be gone when a stray ends.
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

// One lock for all of a look-ahead's helpers: a step looks at all of them
// at once, and a wait wakes when any of them ends its work.
struct LookAhead::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // Work that ended, counted, so that a wait tells when other work ended.
    std::uint64_t ended = 0;
    Clock::duration workTime{};
};

// One thread's state, under the shared lock but for cancel and calls. A
// helper left behind keeps it alive alone, so its late result lands here,
// where nobody looks, unless a request for its picture takes it back.
struct LookAhead::Worker {
    using Load = std::function<Picture(const Job&, const std::atomic<bool>*)>;
    Worker(std::shared_ptr<Shared> s, Load l) : shared(std::move(s)), load(std::move(l)) {}

    const std::shared_ptr<Shared> shared;
    const Load load;
    std::optional<Job> queued;
    Clock::time_point queuedAt;
    std::optional<Job> working;
    Clock::time_point startedAt;
    Clock::time_point cancelledAt;
    std::optional<Picture> done;
    std::atomic<bool> cancel{false};
    bool quit = false;
    FileCallWatch calls;

    // Cancelled work is no longer work on its picture.
    bool busyWith(const Key& key) const
    {
        return (working && !cancel && sameTarget(working->key, key)) || (queued && sameTarget(queued->key, key));
    }
    bool holds(const Key& key) const { return busyWith(key) || (done && sameTarget(done->key, key)); }
    // Nothing queued, no result, no work that goes on.
    bool free() const { return !queued && !done && (!working || cancel); }
    bool idle() const { return !queued && !done && !working; }
    // Cancelled work that has not stopped within `patience`: stuck in a read.
    bool stuck(Clock::time_point now) const { return working && cancel && now - cancelledAt >= patience; }

    void stopWork()
    {
        if (!working || cancel) return;
        cancel = true;
        cancelledAt = Clock::now();
    }

    void enqueue(const Job& job)
    {
        queued = job;
        queuedAt = Clock::now();
    }

    // What a load gives, as a value: nothing when cancelled, the failure's
    // text for any other exception (as the loader gives it), so that no
    // exception, not even bad_alloc, leaves the helper's loop.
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
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&] { return quit || queued; });
            if (quit) break;
            working = std::move(queued);
            queued.reset();
            cancel = false;
            startedAt = Clock::now();
            lock.unlock();
            // Only this thread changes `working` while it is set.
            bool cancelled = false;
            std::optional<Picture> result = attempt(*working, &cancelled);
            lock.lock();
            if (result && !cancel && !quit) {
                if (result->loadError.empty()) {
                    const Clock::duration took = Clock::now() - startedAt;
                    Clock::duration& lately = shared->workTime;
                    lately = lately == Clock::duration::zero() ? took : (3 * lately + took) / 4;
                }
                done = std::move(result);
            }
            // Asked for again after the reader had seen the cancel: again.
            if (cancelled && !cancel && !quit && !queued) enqueue(*working);
            working.reset();
            ++shared->ended;
            shared->changed.notify_all();
        }
    }
};

struct LookAhead::Helper {
    std::shared_ptr<Worker> worker;
    // Not joinable for a helper taken back after it was left behind.
    std::thread thread;
};

int LookAhead::defaultHelpers() { return std::clamp(platform::usableCores() - 1, 2, 8); }

LookAhead::LookAhead() : LookAhead(Hooks{platform::startHelper, load}) {}

LookAhead::LookAhead(Hooks hooks, int helpers)
    : hooks_(std::move(hooks)), helpers_(std::max(1, helpers)), shared_(std::make_shared<Shared>())
{
}

LookAhead::~LookAhead() { stop(); }

int LookAhead::strays()
{
    LeftBehind& l = leftBehind();
    std::lock_guard lock(l.mutex);
    std::erase_if(l.workers, [](const std::weak_ptr<const void>& w) { return w.expired(); });
    return static_cast<int>(l.workers.size());
}

// The private members run under the shared lock.

void LookAhead::abandon(std::size_t helper)
{
    const std::shared_ptr<Worker> w = running_[helper].worker;
    w->quit = true;
    w->stopWork();
    shared_->changed.notify_all();
    platform::leaveBehind(running_[helper].thread);
    {
        LeftBehind& l = leftBehind();
        std::lock_guard all(l.mutex);
        l.workers.push_back(w);
    }
    std::erase_if(left_, [](const std::weak_ptr<Worker>& s) { return s.expired(); });
    left_.push_back(w);
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(helper));
}

// Takes back a helper left behind that is still on job's picture.
bool LookAhead::resume(const Job& job)
{
    for (auto it = left_.begin(); it != left_.end(); ++it) {
        std::shared_ptr<Worker> s = it->lock();
        if (!s || !s->working || !sameTarget(s->working->key, job.key)) continue;
        s->quit = false;
        s->cancel = false;
        s->queued.reset();
        left_.erase(it);
        {
            LeftBehind& l = leftBehind();
            std::lock_guard all(l.mutex);
            const std::weak_ptr<const void> mine(s);
            std::erase_if(l.workers, [&](const std::weak_ptr<const void>& w) {
                return !w.owner_before(mine) && !mine.owner_before(w);
            });
        }
        running_.push_back({std::move(s), std::thread()});
        return true;
    }
    return false;
}

bool LookAhead::start(const Job& job)
{
    auto w = std::make_shared<Worker>(shared_, hooks_.load);
    w->enqueue(job);
    try {
        std::thread t = hooks_.start([w] { w->run(); });
        running_.push_back({std::move(w), std::move(t)});
        return true;
    } catch (const std::system_error&) {
        // No thread: the viewer loads the picture itself, as without a
        // look-ahead; the next request tries again.
        return false;
    }
}

void LookAhead::give(std::size_t helper, const Job& job)
{
    Worker& w = *running_[helper].worker;
    w.done.reset();
    w.stopWork();
    w.enqueue(job);
}

void LookAhead::request(const std::vector<Job>& wanted, const std::vector<Key>& keep)
{
    std::unique_lock lock(shared_->mutex);
    // Where a picture stands in wanted; past its end for one only kept;
    // nothing for one not asked for at all.
    auto rank = [&](const Key& key) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (sameTarget(wanted[i].key, key)) return i;
        for (const Key& k : keep)
            if (sameTarget(k, key)) return wanted.size();
        return std::nullopt;
    };
    const Clock::time_point now = Clock::now();
    for (std::size_t i = running_.size(); i-- > 0;) {
        Worker& w = *running_[i].worker;
        if (w.done && !rank(w.done->key)) w.done.reset();
        if (w.queued) {
            const std::optional<std::size_t> r = rank(w.queued->key);
            if (!r || *r >= wanted.size()) w.queued.reset();
        }
        if (!w.working) continue;
        if (!rank(w.working->key)) {
            w.stopWork();
        } else if (w.cancel) {
            // Cancelled, but not stopped yet: it goes on, and what was
            // queued behind it finds another helper.
            w.cancel = false;
            w.queued.reset();
        }
        // What waits behind it gets a new helper in its place.
        if (w.stuck(now)) abandon(i);
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const Job& job = wanted[i];
        if (std::any_of(running_.begin(), running_.end(), [&](const Helper& h) { return h.worker->holds(job.key); }))
            continue;
        // A helper left behind on this very picture is waited for, not doubled.
        if (resume(job)) continue;
        // An idle helper, else a new one, else one whose work stops.
        const auto idle = std::find_if(running_.begin(), running_.end(), [](const Helper& h) { return h.worker->idle(); });
        if (idle != running_.end()) {
            give(static_cast<std::size_t>(idle - running_.begin()), job);
            continue;
        }
        if (static_cast<int>(running_.size()) < helpers_ && start(job)) continue;
        const auto stopping = std::find_if(running_.begin(), running_.end(), [](const Helper& h) { return h.worker->free(); });
        if (stopping != running_.end()) {
            give(static_cast<std::size_t>(stopping - running_.begin()), job);
            continue;
        }
        if (i > 0 || running_.empty()) break;
        // The first gets the helper that has done least for the others:
        // the one whose work began last, else the one whose queued work or
        // result is wanted least.
        std::size_t victim = 0;
        auto worth = [&](const Worker& w) {
            if (w.working && !w.cancel) return std::make_pair(0, -w.startedAt.time_since_epoch().count());
            const Key& key = w.queued ? w.queued->key : w.done->key;
            return std::make_pair(w.queued ? 1 : 2, -static_cast<Clock::rep>(rank(key).value_or(wanted.size())));
        };
        for (std::size_t k = 1; k < running_.size(); ++k)
            if (worth(*running_[k].worker) < worth(*running_[victim].worker)) victim = k;
        give(victim, job);
    }
    shared_->changed.notify_all();
}

LookAhead::Work LookAhead::wait(const Key& target, std::chrono::milliseconds bound)
{
    std::unique_lock lock(shared_->mutex);
    const Clock::time_point until = Clock::now() + bound;
    const std::uint64_t ended = shared_->ended;
    for (;;) {
        for (const Helper& h : running_)
            if (h.worker->done && sameTarget(h.worker->done->key, target)) return Work::Done;
        const auto on = std::find_if(running_.begin(), running_.end(),
                                     [&](const Helper& h) { return h.worker->busyWith(target); });
        if (on == running_.end()) return Work::None;
        Worker& w = *on->worker;
        const bool behind = w.queued && sameTarget(w.queued->key, target) && w.working;
        const Clock::time_point givingUp = w.queuedAt + patience;
        if (behind && Clock::now() >= givingUp) {
            const Job job = std::move(*w.queued);
            w.queued.reset();
            abandon(static_cast<std::size_t>(on - running_.begin()));
            if (resume(job)) return Work::InWork;
            const auto idle = std::find_if(running_.begin(), running_.end(), [](const Helper& h) { return h.worker->idle(); });
            if (idle != running_.end()) {
                give(static_cast<std::size_t>(idle - running_.begin()), job);
                shared_->changed.notify_all();
                return Work::InWork;
            }
            return start(job) ? Work::InWork : Work::None;
        }
        if (shared_->ended != ended || Clock::now() >= until) return Work::InWork;
        shared_->changed.wait_until(lock, behind ? std::min(until, givingUp) : until);
    }
}

std::chrono::steady_clock::duration LookAhead::inFileCall(const Key& target)
{
    std::lock_guard lock(shared_->mutex);
    for (const Helper& h : running_) {
        const Worker& w = *h.worker;
        if (w.working && !w.cancel && sameTarget(w.working->key, target)) return w.calls.inCall();
    }
    return {};
}

std::optional<Picture> LookAhead::takeDone(const Key& target)
{
    std::lock_guard lock(shared_->mutex);
    for (Helper& h : running_) {
        std::optional<Picture>& done = h.worker->done;
        if (!done || !sameTarget(done->key, target)) continue;
        std::optional<Picture> result = std::move(done);
        done.reset();
        return result;
    }
    return std::nullopt;
}

std::chrono::steady_clock::duration LookAhead::workTime()
{
    std::lock_guard lock(shared_->mutex);
    return shared_->workTime;
}

void LookAhead::cancel()
{
    std::unique_lock lock(shared_->mutex);
    for (Helper& h : running_) {
        Worker& w = *h.worker;
        w.queued.reset();
        w.done.reset();
        w.stopWork();
    }
    shared_->changed.notify_all();
    const auto idle = [&] {
        return std::none_of(running_.begin(), running_.end(), [](const Helper& h) { return h.worker->working.has_value(); });
    };
    if (shared_->changed.wait_for(lock, patience, idle)) return;
    for (std::size_t i = running_.size(); i-- > 0;)
        if (running_[i].worker->working) abandon(i);
}

void LookAhead::stop()
{
    cancel();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(shared_->mutex);
        for (Helper& h : running_) {
            h.worker->quit = true;
            threads.push_back(std::move(h.thread));
        }
        running_.clear();
        shared_->changed.notify_all();
    }
    // Idle and with nothing queued, so each ends at once; one taken back
    // was detached when it was left behind, and ends by itself.
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

}  // namespace pictures
