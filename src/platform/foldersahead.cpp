#include "platform/foldersahead.h"

#include "platform/base/helpers.h"
#include "platform/filetable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sched.h>

namespace platform {

// Mechanism: plain threads making plain calls. io_uring was measured for the
// open tests (a folder's opens and closes submitted as one batch): the
// kernel does the same work inline, so it saved at most a tenth of their
// time, and forced onto its own workers it took two to three times as long.
// Its requests would also pass by the system-call filter of the confinement
// unless the ring were restricted. Threads of their own, each with its own
// table of open files, open on every core at once.

ReadListing::ReadListing(std::unique_ptr<DirListing> listing, DirEntry& entry)
{
    steps_.reserve(listing->callsLeft());
    for (;;) {
        Step step;
        try {
            step.code = listing->next(entry);
        } catch (...) {
            step.error = std::current_exception();
        }
        step.entry = entry;
        const bool last = step.error || step.code != 0;
        steps_.push_back(std::move(step));
        if (last) break;
    }
    // Read to its end, the listing is closed at once; after a throw the walk
    // may ask it on.
    if (steps_.back().error) rest_ = std::move(listing);
}

int ReadListing::next(DirEntry& entry)
{
    if (used_ == steps_.size()) {
        if (rest_) return rest_->next(entry);
        // Asked past its end, a listing answers as its last call did.
        entry = steps_.back().entry;
        return steps_.back().code;
    }
    Step& s = steps_[used_++];
    entry = std::move(s.entry);
    if (s.error) std::rethrow_exception(s.error);
    return s.code;
}

namespace {

using Clock = std::chrono::steady_clock;

// The walk's thread does not wait longer than this without calling idle.
constexpr auto idlePeriod = std::chrono::milliseconds(10);

bool endsInSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }

}  // namespace

// What a helper read of a folder: the memory it took for it.
struct FoldersAheadReading {
    // One pass as a helper read it: the open call's answer and the rest.
    struct Pass {
        bool read = false;
        int code = 0;
        DirEntry entry;  // as the open call left it
        std::exception_ptr error;
        std::unique_ptr<ReadListing> listing;
    };

    Pass pass[2];
    // The files the walk will test (their names in folder), in its order,
    // and the answers of the first `tested` of them. Names only: a camera's
    // names need no memory of their own.
    std::vector<std::string> names;
    std::vector<char> answers;
    std::vector<std::exception_ptr> errors;  // made at the first
};

struct FoldersAhead::Job : FoldersAheadReading {
    enum class By { none, helper, walk };

    std::string folder;  // with "/"
    By by = By::none;
    std::thread::id reader;            // the thread that read it
    bool emptied = false;              // what it read is freed
    bool done = false;                 // the helper is through with it
    std::atomic<bool> dropped{false};  // the walk passed it over or ended
    std::size_t tested = 0;
    std::size_t held = 0;  // entries read ahead, while the walk has not come to it
};

// The walk's listing of a pass a helper read: the reading stays the job's.
class FoldersAhead::Replay : public DirListing {
public:
    Replay(std::shared_ptr<Job> job, int pass) : job_(std::move(job)), listing_(*job_->pass[pass].listing) {}
    int next(DirEntry& entry) override { return listing_.next(entry); }

private:
    std::shared_ptr<Job> job_;
    ReadListing& listing_;
};

struct FoldersAhead::State {
    State(FileSystem& f, bool r, OpensFile o, std::function<void()> i)
        : fs(f), recursive(r), opensFile(std::move(o)), idle(std::move(i))
    {
    }

    FileSystem& fs;
    const bool recursive;
    const OpensFile opensFile;
    const std::function<void()> idle;

    std::mutex mu;
    std::condition_variable workCv;  // helpers: folders to take
    std::condition_variable doneCv;  // the walk: a folder done
    std::condition_variable exitCv;
    std::atomic<bool> stop{false};
    bool walkWaits = false;
    int sleeping = 0;  // helpers waiting for a folder
    int alive = 0;
    // The walk's queue from the folder in hand on.
    std::deque<std::shared_ptr<Job>> jobs;
    // Folders the walk is through with, read by a helper. Memory freed by
    // a thread other than the one that took it waits for that thread's
    // heap, which both then contend for: the helper frees what it read, the
    // walk the rest.
    std::vector<std::shared_ptr<Job>> spent;

    // What this thread read of the spent jobs nobody uses, taken out of them.
    std::vector<FoldersAheadReading> takeSpent()
    {
        std::vector<FoldersAheadReading> mine;
        const auto id = std::this_thread::get_id();
        for (auto& j : spent) {
            if (j->reader != id || j.use_count() != 1 || j->emptied) continue;
            mine.push_back(std::move(static_cast<FoldersAheadReading&>(*j)));
            j->emptied = true;
        }
        return mine;
    }

    std::size_t held = 0;  // in all jobs

    std::shared_ptr<Job> jobToTake() const
    {
        if (held >= heldEntries) return nullptr;
        const std::size_t n = std::min(jobs.size(), ahead + 1);
        for (std::size_t i = 0; i < n; ++i) {
            if (jobs[i]->by == Job::By::none) return jobs[i];
        }
        return nullptr;
    }

    void work()
    {
        // The walk opens files on its thread, a helper on its own: sharing
        // one table of open files, each waited for the other's opens and
        // closes, and on two cores 100,000 opens took 0.13-0.24 s against
        // 0.10-0.14 s with a table each (one thread alone: 0.20 s).
        FileTable::makeOwn();
        std::unique_lock lock(mu);
        for (;;) {
            if (!spent.empty()) {
                auto freed = takeSpent();
                lock.unlock();
                freed.clear();
                lock.lock();
            }
            std::shared_ptr<Job> job;
            ++sleeping;
            workCv.wait(lock, [&] { return stop || (job = jobToTake()) != nullptr; });
            --sleeping;
            if (stop) break;
            readAhead(lock, job);
        }
        --alive;
        exitCv.notify_all();
    }

    // Takes job and reads it, unlocked meanwhile.
    void readAhead(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job)
    {
        job->by = Job::By::helper;
        job->reader = std::this_thread::get_id();
        lock.unlock();
        read(*job);
        std::size_t entries = 0;
        for (const auto& pass : job->pass)
            if (pass.listing) entries += pass.listing->size();
        lock.lock();
        // A folder the walk passed over meanwhile is gone from its queue.
        if (!job->dropped) {
            job->held = entries;
            held += entries;
        }
        job->done = true;
        if (walkWaits) doneCv.notify_one();
    }

    // Only a helper that sleeps is woken.
    void wakeHelper()
    {
        if (sleeping > 0) workCv.notify_one();
    }

    // What the walk does with a folder, done ahead: the file pass read and
    // its files tested, then the subfolder pass read. The entry is carried
    // from call to call as the walk carries it.
    void read(Job& job)
    {
        DirEntry entry;
        Job::Pass& files = job.pass[0];
        try {
            std::unique_ptr<DirListing> listing;
            files.code = fs.openListing(job.folder, "*.*", 63, entry, listing);
            files.entry = entry;
            if (files.code == 0) {
                if (opensFile(job.folder, entry)) job.names.push_back(entry.name);
                files.listing = std::make_unique<ReadListing>(std::move(listing), entry);
                files.listing->forEachEntry([&](const DirEntry& e) {
                    if (opensFile(job.folder, e)) job.names.push_back(e.name);
                });
            }
        } catch (...) {
            // Also a failure to allocate: the walk meets it in its turn.
            files.error = std::current_exception();
            files.entry = entry;
            job.names.clear();
        }
        files.read = true;
        job.answers.resize(job.names.size());
        std::string path;
        for (std::size_t i = 0; i < job.names.size(); ++i) {
            if (isDropped(job)) return;
            try {
                path.assign(job.folder).append(job.names[i]);
                job.answers[i] = fs.canopenfile(path);
            } catch (...) {
                job.errors.resize(job.names.size());
                job.errors[i] = std::current_exception();
            }
            job.tested = i + 1;
        }
        // A file pass cut short by a throw is read on by the walk, and so is
        // the subfolder pass after it.
        if (!recursive || (files.listing && files.listing->interrupted()) || isDropped(job)) return;
        Job::Pass& folders = job.pass[1];
        try {
            std::unique_ptr<DirListing> listing;
            folders.code = fs.openListing(job.folder, "*.*", faDirectory, entry, listing);
            folders.entry = entry;
            if (folders.code == 0) folders.listing = std::make_unique<ReadListing>(std::move(listing), entry);
        } catch (...) {
            folders.error = std::current_exception();
            folders.entry = entry;
        }
        folders.read = true;
    }

    bool isDropped(const Job& job) const
    {
        return stop.load(std::memory_order_relaxed) || job.dropped.load(std::memory_order_relaxed);
    }

    // The walk waits for a helper's folder, the window kept alive; meanwhile
    // it reads a folder further on itself, if one is left, as a helper would.
    // As any call in place, the wait is not cut short by a cancel: the
    // folder in hand is finished, and on a local disk that is soon.
    void waitFor(std::unique_lock<std::mutex>& lock, const Job& job)
    {
        auto lastIdle = Clock::now();
        while (!job.done) {
            if (auto other = jobToTake()) {
                readAhead(lock, other);
            } else {
                walkWaits = true;
                doneCv.wait_until(lock, lastIdle + idlePeriod);
                walkWaits = false;
            }
            if (job.done) break;
            if (Clock::now() < lastIdle + idlePeriod) continue;
            lock.unlock();
            if (idle) idle();
            lock.lock();
            lastIdle = Clock::now();
        }
    }
};

FoldersAhead::FoldersAhead(FileSystem& fs, int helpers, bool recursive, OpensFile opensFile,
                           std::function<void()> idle)
    : s_(std::make_shared<State>(fs, recursive, std::move(opensFile), std::move(idle)))
{
    std::lock_guard lock(s_->mu);
    try {
        for (int i = 0; i < helpers; ++i) {
            std::thread t = startHelper([s = s_] { s->work(); });
            ++s_->alive;
            leaveBehind(t);  // waited for through alive
        }
    } catch (const std::system_error&) {
        // No more threads to be had: those started do the work.
    }
}

FoldersAhead::~FoldersAhead()
{
    std::unique_lock lock(s_->mu);
    s_->stop = true;
    for (const auto& job : s_->jobs) job->dropped = true;
    s_->workCv.notify_all();
    // A helper stops after the call in hand, on a local disk a short one.
    s_->exitCv.wait_for(lock, patience, [this] { return s_->alive == 0; });
}

int FoldersAhead::helpersForThisMachine()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 0, maxHelpers);
}

void FoldersAhead::readAhead(const std::string& folder)
{
    auto job = std::make_shared<Job>();
    job->folder = endsInSlash(folder) ? folder : folder + "/";
    std::lock_guard lock(s_->mu);
    s_->jobs.push_back(std::move(job));
    if (s_->jobs.size() <= ahead + 1) s_->wakeHelper();
}

int FoldersAhead::openListing(const std::string& folder, const std::string& pattern, int mask, DirEntry& entry,
                              std::unique_ptr<DirListing>& listing)
{
    const int p = mask == 63 ? 0 : mask == faDirectory ? 1 : -1;
    std::shared_ptr<Job> job;
    if (pattern == "*.*" && p >= 0 && endsInSlash(folder)) {
        std::unique_lock lock(s_->mu);
        if (p == 0) {
            inHand_.reset();
            // Folders before this one were passed over, or are through.
            auto& jobs = s_->jobs;
            std::erase_if(s_->spent, [](const std::shared_ptr<Job>& j) { return j->emptied; });
            while (!jobs.empty() && jobs.front()->folder != folder) {
                s_->held -= std::exchange(jobs.front()->held, 0);
                jobs.front()->dropped = true;
                if (jobs.front()->by == Job::By::helper && jobs.front()->reader != std::this_thread::get_id())
                    s_->spent.push_back(std::move(jobs.front()));
                jobs.pop_front();
            }
            if (!jobs.empty()) {
                if (jobs.front()->by == Job::By::none) {
                    jobs.front()->by = Job::By::walk;  // done here, in place
                } else {
                    s_->waitFor(lock, *jobs.front());
                    inHand_ = jobs.front();
                    nextTest_ = 0;
                }
                // One folder further may now be taken ahead.
                s_->wakeHelper();
            }
        }
        if (inHand_ && inHand_->folder == folder && inHand_->pass[p].read) job = inHand_;
    }
    if (!job) return s_->fs.openListing(folder, pattern, mask, entry, listing);
    Job::Pass& pass = job->pass[p];
    pass.read = false;  // served once
    listing.reset();
    entry = pass.entry;
    if (pass.error) std::rethrow_exception(pass.error);
    if (pass.code == 0) listing = std::make_unique<Replay>(std::move(job), p);
    return pass.code;
}

bool FoldersAhead::canopenfile(const std::string& path)
{
    const auto isNext = [&] {
        const std::string& folder = inHand_->folder;
        const std::string& name = inHand_->names[nextTest_];
        return path.size() == folder.size() + name.size() && path.compare(folder.size(), name.size(), name) == 0 &&
               path.compare(0, folder.size(), folder) == 0;
    };
    if (!inHand_ || nextTest_ >= inHand_->tested || !isNext()) return s_->fs.canopenfile(path);
    const std::size_t i = nextTest_++;
    if (i < inHand_->errors.size() && inHand_->errors[i]) std::rethrow_exception(inHand_->errors[i]);
    return inHand_->answers[i] != 0;
}

}  // namespace platform
