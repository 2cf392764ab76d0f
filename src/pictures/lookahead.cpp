#include "pictures/lookahead.h"

namespace pictures {

LookAhead::~LookAhead() { stop(); }

bool LookAhead::busyWith(const Job& job) const
{
    return (working_ && working_->sameWork(job)) || (queued_ && queued_->sameWork(job));
}

void LookAhead::request(const Job& job)
{
    std::lock_guard lock(mutex_);
    if (busyWith(job) || (doneJob_ && doneJob_->sameWork(job))) return;
    doneJob_.reset();
    done_.reset();
    if (working_) cancel_ = true;
    queued_ = job;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.notify_all();
}

std::optional<Picture> LookAhead::take(const Job& job)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busyWith(job); });
    if (!doneJob_ || !doneJob_->sameWork(job)) return std::nullopt;
    std::optional<Picture> result = std::move(done_);
    doneJob_.reset();
    done_.reset();
    return result;
}

void LookAhead::cancel()
{
    std::unique_lock lock(mutex_);
    queued_.reset();
    doneJob_.reset();
    done_.reset();
    if (working_) cancel_ = true;
    changed_.wait(lock, [&] { return !working_; });
}

void LookAhead::stop()
{
    cancel();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    quit_ = false;
}

void LookAhead::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return quit_ || queued_; });
        if (quit_) return;
        working_ = std::move(queued_);
        queued_.reset();
        cancel_ = false;
        const Job job = *working_;
        lock.unlock();
        std::optional<Picture> result;
        try {
            result = load(job.path, job.kind, job.sizing, job.fewColours, &cancel_);
        } catch (...) {
            // Cancelled, or out of memory: nothing to hand back.
        }
        lock.lock();
        working_.reset();
        if (result && !cancel_) {
            doneJob_ = job;
            done_ = std::move(result);
        }
        changed_.notify_all();
    }
}

}  // namespace pictures
