/*
 * Hands one task at a time to a helper thread and does idle work until it is back. run() stores
 * the task in Shared and signals work; serve() runs it unlocked, stores the outcome and signals
 * done. Both sides own Shared, so either may go first. One helper serves call after call until the
 * Caller is destroyed or gives up on it.
 */
#include "platform/caller.h"

#include "platform/base/helpers.h"

#include <condition_variable>
#include <mutex>

namespace platform {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto idlePeriod = std::chrono::milliseconds(10);
}  // namespace

struct Caller::Shared {
    std::mutex mu;
    std::condition_variable work;
    std::condition_variable done;
    std::function<void()> task;  // the call in hand, until it is done
    std::exception_ptr error;
    double seconds = 0.0;
    bool finished = false;
    bool stop = false;

    void serve()
    {
        std::unique_lock lock(mu);
        for (;;) {
            work.wait(lock, [this] { return stop || task; });
            if (stop) return;
            std::function<void()> t = std::move(task);
            // A moved-from function need not be empty, and the wait above would take a leftover
            // for new work.
            task = nullptr;
            lock.unlock();
            std::exception_ptr e;
            const auto t0 = Clock::now();
            try {
                t();
            } catch (...) {
                e = std::current_exception();
            }
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            t = nullptr;  // what the call owned goes before the walk hears of it
            lock.lock();
            error = e;
            seconds = s;
            finished = true;
            done.notify_one();
        }
    }
};

Caller::Caller(std::function<void()> idle, std::function<bool()> cancelled)
    : idle_(std::move(idle)), cancelled_(std::move(cancelled))
{
}

Caller::~Caller()
{
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->stop = true;
    s_->work.notify_one();
}

void Caller::run(std::function<void()> task, double* seconds)
{
    if (!s_) {
        auto s = std::make_shared<Shared>();
        std::thread t = startHelper([s] { s->serve(); });
        leaveBehind(t);  // the count of helpers alive tells when it is gone
        s_ = std::move(s);
    }
    // This copy keeps the mutex alive for lock when s_ is reset below.
    const std::shared_ptr<Shared> s = s_;
    std::unique_lock lock(s->mu);
    s->task = std::move(task);
    s->finished = false;
    s->work.notify_one();
    bool cancelSeen = false;  // since cancelledAt
    Clock::time_point cancelledAt{};
    while (!s->finished) {
        if (s->done.wait_for(lock, idlePeriod, [&] { return s->finished; })) break;
        lock.unlock();
        if (idle_) idle_();
        const bool cancel = cancelled_ && cancelled_();
        lock.lock();
        // A call that finished during the idle work still delivers its result, even if cancelled.
        if (s->finished) break;
        if (!cancel) {
            cancelSeen = false;
            continue;
        }
        // Patience runs from the first check of an unbroken cancel: seen at 10 ms, it ends the
        // wait at about 210 ms.
        if (!cancelSeen) {
            cancelSeen = true;
            cancelledAt = Clock::now();
        }
        if (Clock::now() - cancelledAt >= patience) {
            // Left behind: it ends after its call, if that ever comes back.
            s->stop = true;
            s_.reset();
            throw Cancelled{};
        }
    }
    // Set even when the task threw, but not when it was given up.
    if (seconds) *seconds = s->seconds;
    if (s->error) std::rethrow_exception(std::exchange(s->error, nullptr));
}

}  // namespace platform
