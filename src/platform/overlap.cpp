#include "platform/overlap.h"

#include "platform/base/helpers.h"
#include "platform/caller.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace platform {

// Mechanism: a small pool of plain threads doing blocking calls. io_uring
// could keep the opens in flight from one thread, but it cannot list a
// folder, it would still leave every open of a FUSE or network file to the
// kernel's own worker threads, and the walk's test file systems answer only
// through FileSystem's calls. The threads sleep in the file system nearly all
// the time, so even 2 cores carry 64 of them.

namespace {

using Clock = std::chrono::steady_clock;

// The walk's thread does not wait longer than this without calling idle.
constexpr auto idlePeriod = std::chrono::milliseconds(10);

// One listing call's outcome: the code and the entry as the call left them,
// or what it threw.
struct Step {
    int code = 0;
    DirEntry entry;
    std::exception_ptr error;
    Overlap::Question question = Overlap::Question::none;  // foreseen by the lister
};

struct Pass {
    std::deque<Step> steps;  // produced, not yet used
    std::size_t used = 0;    // steps used by the walk
    std::size_t asked = 0;   // steps looked at for questions to ask ahead
    bool complete = false;   // the lister is through with this pass
    bool answered = false;   // the walk has had the open call's answer (not an exception)
    bool abandoned = false;  // the walk has moved on
    std::exception_ptr failure;  // the lister failed outside the listing's calls
};

struct Job {
    std::string folder;  // with "/"
    std::uint64_t serial = 0;
    Pass pass[2];
    bool started = false;
    bool dropped = false;
    bool inHand = false;  // the walk reads it: its steps take no room from the others
};

// Position in the walk's order: folder, pass, step.
using Tag = std::tuple<std::uint64_t, int, std::size_t>;

struct Ask {
    Overlap::Question kind = Overlap::Question::none;
    std::string path;
    Tag tag;
    // Set by the helper without the lock, after answer and error; the walk
    // reads those only once it has seen done.
    std::atomic<bool> done = false;
    bool answer = false;
    std::exception_ptr error;
};

// A helper takes up to a folder's worth of its questions at a time: each
// hand-off wakes a thread.
constexpr std::size_t maxRun = 32;
// A lister stores at most this many steps at a time, and only while each
// fetch comes back within atOnceLimit: a later step is not held back by a
// slow fetch.
constexpr std::size_t maxBatch = 64;
constexpr auto atOnceLimit = std::chrono::microseconds(20);
// Helpers on one folder's questions at a time. Shares that look the names of
// one folder up one at a time (libfuse's path API, and the kernel's FUSE lock
// per folder) only make a second one there sleep on that lock, which costs
// processor time: so one, and the helpers spread over the folders asked ahead.
// Where an answer takes slowAnswer (two round trips of a VPN) the processor
// waits anyway, and an open test is a lookup and then an open: three helpers
// keep the folder's lookups going one after the other.
constexpr int perFolderFast = 1;
constexpr int perFolderSlow = 3;
constexpr auto slowAnswer = std::chrono::microseconds(25000);

bool endsInSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }

}  // namespace

bool AheadWindow::waited(std::chrono::steady_clock::duration d, bool full)
{
    if (d < late) {
        lateInARow_ = 0;
        return false;
    }
    if (!full || ++lateInARow_ < lateWaits || (questions_ >= maxQuestions && folders_ >= maxFolders)) return false;
    lateInARow_ = 0;
    questions_ = std::min(maxQuestions, 2 * questions_);
    folders_ = std::min(maxFolders, 2 * folders_);
    return true;
}

struct Overlap::State : std::enable_shared_from_this<Overlap::State> {
    State(FileSystem& f, bool r, Predict p, std::function<void()> i, std::function<bool()> c)
        : fs(f), recursive(r), predict(std::move(p)), idle(std::move(i)), cancelled(std::move(c))
    {
    }

    FileSystem& fs;
    const bool recursive;
    const Predict predict;
    const std::function<void()> idle;
    const std::function<bool()> cancelled;

    std::mutex mu;
    std::condition_variable workCv;  // helpers: questions to answer
    std::condition_variable jobCv;   // listers: folders to read
    std::condition_variable roomCv;  // listers: room to read on
    std::condition_variable doneCv;  // the walk: what it waits for is there
    std::condition_variable exitCv;
    bool stop = false;
    std::atomic<bool> stopping = false;  // stop, read without the lock
    int alive = 0;
    // The walk's queue from the folder in hand on: as jobs as far as it is
    // listed ahead, beyond that as bare paths.
    std::deque<std::shared_ptr<Job>> jobs;
    std::deque<std::string> queued;
    // Questions not yet taken by a helper: the walk's own first, then by
    // folder. Some shares look up the new names of one folder one at a
    // time, so helpers spread over the folders asked ahead.
    std::deque<std::shared_ptr<Ask>> urgent;
    struct Folder {
        std::deque<std::shared_ptr<Ask>> asks;  // not yet taken
        int busy = 0;                           // helpers answering its questions
    };
    std::map<std::uint64_t, Folder> folders;  // by serial, while it has either
    int idleHelpers = 0;
    std::size_t toWake = 0;                    // helpers to wake once the lock is let go
    std::deque<std::shared_ptr<Ask>> pending;  // asked ahead, in the walk's order
    std::size_t buffered = 0;                  // steps held for folders not in hand
    std::uint64_t nextSerial = 0;
    // askAhead goes on from here: every pass before it is read and looked at in full.
    std::uint64_t askSerial = 0;
    int askPass = 0;
    Tag position{0, 0, 0};  // the step the walk used last
    // What the walk waits for (an Ask or a Pass), or null: only that wakes it,
    // not each of the thousands of answers and steps that come while it works.
    std::atomic<const void*> awaited{nullptr};
    Clock::time_point lastIdle = Clock::now();
    AheadWindow window;

    // --- the pool

    int answerers = 0;  // helpers started that answer questions
    int readers = 0;    // and that list folders
    bool poolFull = false;  // a thread could not be had

    // The pool grows with the window: listers from half their most to all at
    // its bounds, helpers as many as its folders can keep busy.
    static int wanted(int most, std::size_t folders)
    {
        constexpr std::size_t lo = AheadWindow::minFolders, hi = AheadWindow::maxFolders;
        const std::size_t half = static_cast<std::size_t>(most) / 2;
        return static_cast<int>(half + half * (std::min(folders, hi) - lo) / (hi - lo));
    }
    int wantedAnswerers() const
    {
        const std::size_t busy = window.folders() * static_cast<std::size_t>(perFolder());
        return static_cast<int>(std::clamp<std::size_t>(busy, inFlight / 4, inFlight));
    }

    // Starts the helpers the window calls for; throws std::system_error when
    // a thread cannot be had. The lock is let go while each one starts.
    void addHelpers(std::unique_lock<std::mutex>& lock)
    {
        while (!stop && (answerers < wantedAnswerers() || readers < wanted(listers, window.folders()))) {
            const bool answers = answerers < wantedAnswerers();
            int& count = answers ? answerers : readers;
            ++count;
            ++alive;
            lock.unlock();
            try {
                // Each thread holds the state, so one left behind finds it still there.
                std::thread t = startHelper([s = shared_from_this(), answers] {
                    if (answers)
                        s->answerQuestions();
                    else
                        s->readFolders();
                });
                leaveBehind(t);  // waited for through alive, and never longer than patience
            } catch (...) {
                lock.lock();
                --count;
                --alive;
                throw;
            }
            lock.lock();
        }
    }

    // --- helpers' side

    // How long a question takes to answer, smoothed (microseconds).
    std::atomic<std::int64_t> answerMicros{0};

    int perFolder() const
    {
        return answerMicros.load(std::memory_order_relaxed) >= slowAnswer.count() ? perFolderSlow : perFolderFast;
    }

    // The folder whose questions an idle helper takes next: the first in the
    // walk's order with room for another helper.
    Folder* folderToAnswer(std::uint64_t& serial)
    {
        const int most = perFolder();
        for (auto& [k, f] : folders) {
            if (f.asks.empty() || f.busy >= most) continue;
            serial = k;
            return &f;
        }
        return nullptr;
    }

    void answerQuestions()
    {
        std::array<std::shared_ptr<Ask>, maxRun> run;
        std::unique_lock lock(mu);
        std::uint64_t left = 0;  // the folder this helper answered last, questions still waiting
        for (;;) {
            Folder* f = nullptr;
            std::uint64_t serial = 0;
            ++idleHelpers;
            workCv.wait(lock, [&] { return stop || !urgent.empty() || (f = folderToAnswer(serial)) != nullptr; });
            --idleHelpers;
            if (stop) break;
            std::size_t n = 0;
            if (!urgent.empty()) {
                f = nullptr;
                run[n++] = std::move(urgent.front());
                urgent.pop_front();
            } else {
                // A share of the folder's questions, so that its helpers split them.
                const std::size_t helpers = static_cast<std::size_t>(std::max(1, perFolder() - f->busy));
                const std::size_t take = std::min(maxRun, (f->asks.size() + helpers - 1) / helpers);
                while (n < take) {
                    run[n++] = std::move(f->asks.front());
                    f->asks.pop_front();
                }
                ++f->busy;
                if (!f->asks.empty() && f->busy < perFolder()) ++toWake;  // for the rest
            }
            // The folder left behind is an idle helper's now.
            if (left != 0 && (f == nullptr || left != serial)) {
                const auto it = folders.find(left);
                if (it != folders.end() && !it->second.asks.empty() && it->second.busy < perFolder()) ++toWake;
            }
            left = 0;
            unlockAndWake(lock);
            for (std::size_t i = 0; i < n; ++i) {
                // Once stopped, the rest of the run is left unanswered: nobody waits for it.
                if (!stopping.load(std::memory_order_relaxed)) answerOne(*run[i]);
                run[i].reset();
            }
            lock.lock();
            if (f && --f->busy == 0) {
                if (f->asks.empty())
                    folders.erase(serial);
                else
                    left = serial;
            }
        }
        exit(lock);
    }

    // Without the lock.
    void answerOne(Ask& ask)
    {
        const auto began = Clock::now();
        try {
            ask.answer = ask.kind == Question::isdir ? fs.isdir(ask.path) : fs.canopenfile(ask.path);
        } catch (...) {
            // Also a failure to allocate: the walk logs it as it logs the file system's.
            ask.error = std::current_exception();
        }
        // Smoothed over the last few answers of all helpers; a lost update among them is no matter.
        const std::int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
        const std::int64_t was = answerMicros.load(std::memory_order_relaxed);
        answerMicros.store(was + (took - was) / 8, std::memory_order_relaxed);
        ask.done.store(true);
        // The walk sets awaited before it looks at done, so one of the two sees the other.
        if (awaited.load() == &ask) {
            std::lock_guard lock(mu);
            doneCv.notify_one();
        }
    }

    // Wakes the helpers owed a wake-up, with the lock let go meanwhile, so
    // that they do not wake only to wait for it.
    void wakeHelpers(std::unique_lock<std::mutex>& lock)
    {
        if (toWake == 0) return;
        unlockAndWake(lock);
        lock.lock();
    }

    void unlockAndWake(std::unique_lock<std::mutex>& lock)
    {
        const bool all = toWake >= static_cast<std::size_t>(idleHelpers);
        const std::size_t n = std::exchange(toWake, 0);
        lock.unlock();
        if (all) {
            workCv.notify_all();
        } else {
            for (std::size_t i = 0; i < n; ++i) workCv.notify_one();
        }
    }

    std::shared_ptr<Job> jobToRead()
    {
        const std::size_t n = std::min(jobs.size(), window.folders() + 1);
        for (std::size_t i = 0; i < n; ++i) {
            if (!jobs[i]->started) return jobs[i];
        }
        return nullptr;
    }

    void passChanged(const Pass& pass)
    {
        if (awaited.load(std::memory_order_relaxed) == &pass) doneCv.notify_one();
    }

    // Stores a lister's steps; false when it is to stop reading this pass.
    bool store(std::unique_lock<std::mutex>& lock, Job& job, Pass& pass, std::vector<Step>& batch)
    {
        if (stop || job.dropped || pass.abandoned) return false;
        for (Step& step : batch) pass.steps.push_back(std::move(step));
        if (!job.inHand) buffered += batch.size();
        batch.clear();
        passChanged(pass);
        askAhead();
        // The folder in hand always reads on; the others wait for room.
        const auto room = [&] {
            return stop || job.dropped || pass.abandoned || job.inHand || buffered <= Overlap::bufferedSteps;
        };
        if (!room()) {
            wakeHelpers(lock);
            roomCv.wait(lock, room);
        }
        return !(stop || job.dropped || pass.abandoned);
    }

    // One pass read the way the walk reads it: opened until the open call
    // answers, then entry by entry to the first code that is not 0. Entries
    // that come at once (a listing read in one go) are stored a run at a
    // time, and their questions foreseen, without the lock.
    void readPass(std::unique_lock<std::mutex>& lock, Job& job, int p, DirEntry& entry, std::vector<Step>& batch)
    {
        Pass& pass = job.pass[p];
        const int mask = p == 0 ? 63 : faDirectory;
        std::unique_ptr<DirListing> listing;
        bool open = false;
        bool atOnce = true;  // every fetch of this listing came back at once
        for (;;) {
            // No more than there is room for, as one step at a time would.
            const std::size_t room = buffered < Overlap::bufferedSteps ? Overlap::bufferedSteps - buffered : 0;
            const std::size_t most = job.inHand ? maxBatch : std::clamp<std::size_t>(room + 1, 1, maxBatch);
            unlockAndWake(lock);
            bool last = false;
            bool fetched = false;  // the call was a fetch from an open listing
            do {
                Step step;
                fetched = open;
                const auto began = Clock::now();
                try {
                    step.code = open ? listing->next(entry) : fs.openListing(job.folder, "*.*", mask, entry, listing);
                    step.entry = entry;
                } catch (...) {
                    step.error = std::current_exception();
                    try {
                        step.entry = entry;
                    } catch (...) {
                        // The walk logs the entry's name as empty then.
                    }
                }
                if (fetched && Clock::now() - began > atOnceLimit) atOnce = false;
                // An open that threw ends the pass, as a code does: the walk does not try it again.
                last = step.error ? !open : step.code != 0;
                if (!open && !step.error && step.code == 0) open = true;
                if (last) listing.reset();  // closed before the walk can see the end
                if (!step.error && step.code == 0) {
                    try {
                        step.question = predict(job.folder, mask, step.entry);
                    } catch (...) {
                        step.question = Question::none;  // the walk will meet the same trouble in its turn
                    }
                }
                batch.push_back(std::move(step));
            } while (!last && fetched && atOnce && batch.size() < most && awaited.load() != &pass);
            lock.lock();
            if (!store(lock, job, pass, batch) || last) break;
        }
        pass.complete = true;
        passChanged(pass);
        askAhead();
        if (listing) {
            lock.unlock();
            listing.reset();
            lock.lock();
        }
    }

    void readFolders()
    {
        std::vector<Step> batch;
        std::unique_lock lock(mu);
        for (;;) {
            std::shared_ptr<Job> job;
            wakeHelpers(lock);
            jobCv.wait(lock, [&] { return stop || (job = jobToRead()) != nullptr; });
            if (stop) break;
            job->started = true;
            try {
                DirEntry entry;  // as the walk's, carried from the file pass to the subfolder pass
                readPass(lock, *job, 0, entry, batch);
                if (recursive && !job->dropped && !stop) readPass(lock, *job, 1, entry, batch);
            } catch (...) {
                batch.clear();
                // Out of memory while storing a step: the walk gets that as the
                // pass's next step, and the pass ends.
                if (!lock.owns_lock()) lock.lock();
                for (Pass& pass : job->pass) {
                    if (!pass.complete) pass.failure = std::current_exception();
                }
            }
            job->pass[0].complete = job->pass[1].complete = true;
            passChanged(job->pass[0]);
            passChanged(job->pass[1]);
            askAhead();
        }
        exit(lock);
    }

    void exit(std::unique_lock<std::mutex>&)
    {
        --alive;
        exitCv.notify_all();
    }

    // --- the walk's side (all under mu)

    // True when the walk could have been served further ahead by a larger window.
    bool windowFull() const
    {
        return pending.size() >= window.questions() || (jobs.size() > window.folders() && !queued.empty());
    }

    template <class Ready>
    void wait(std::unique_lock<std::mutex>& lock, const void* what, Ready ready)
    {
        wakeHelpers(lock);
        if (ready()) return;
        const bool full = windowFull();
        const auto began = Clock::now();
        waitFor(lock, what, ready);
        const bool grew = window.waited(Clock::now() - began, full);
        if (grew) {
            refill();
            askAhead();
            wakeHelpers(lock);
        }
        if (!poolFull && (grew || answerers < wantedAnswerers())) {
            try {
                addHelpers(lock);
            } catch (...) {
                poolFull = true;  // no more threads to be had: the helpers there are go on alone
            }
        }
    }

    template <class Ready>
    void waitFor(std::unique_lock<std::mutex>& lock, const void* what, Ready ready)
    {
        bool cancelSeen = false;  // since cancelledAt
        Clock::time_point cancelledAt{};
        struct Clear {
            std::atomic<const void*>& a;
            ~Clear() { a.store(nullptr); }
        } clear{awaited};
        awaited.store(what);
        while (!ready()) {
            const auto until = lastIdle + idlePeriod;
            doneCv.wait_until(lock, until);
            if (ready()) break;
            askAhead();
            wakeHelpers(lock);
            if (Clock::now() >= until) {
                lock.unlock();
                if (idle) idle();
                const bool cancel = cancelled && cancelled();
                lock.lock();
                lastIdle = Clock::now();
                if (!cancel) {
                    cancelSeen = false;
                } else if (!cancelSeen) {
                    cancelSeen = true;
                    cancelledAt = lastIdle;
                } else if (lastIdle - cancelledAt >= patience && !ready()) {
                    throw Cancelled{};
                }
            }
        }
    }

    // Keeps as jobs the folders that may be listed ahead.
    void refill()
    {
        while (jobs.size() < window.folders() + 1 && !queued.empty()) {
            auto job = std::make_shared<Job>();
            job->folder = std::move(queued.front());
            job->serial = ++nextSerial;
            queued.pop_front();
            jobs.push_back(std::move(job));
            jobCv.notify_one();
        }
    }

    void drop(const std::shared_ptr<Job>& job)
    {
        job->dropped = true;
        for (Pass& p : job->pass) {
            if (!job->inHand) buffered -= p.steps.size();
            p.steps.clear();
        }
        roomCv.notify_all();
    }

    bool passLookedAt(const Pass& pass, int p) const
    {
        return pass.abandoned || (p == 1 && !recursive) || (pass.complete && pass.asked >= pass.used + pass.steps.size());
    }

    // Puts the questions of the entries listed so far in flight, in the walk's
    // order, up to the window's questions unanswered or unused. Called by the
    // walk and by the listers, under mu.
    void askAhead()
    {
        if (pending.size() >= window.questions()) return;
        const auto from = std::lower_bound(jobs.begin(), jobs.end(), askSerial,
                                           [](const std::shared_ptr<Job>& j, std::uint64_t s) { return j->serial < s; });
        for (auto it = from; it != jobs.end(); ++it) {
            const auto& job = *it;
            for (int p = job->serial == askSerial ? askPass : 0; p < 2; ++p) {
                Pass& pass = job->pass[p];
                if (pass.asked < pass.used) pass.asked = pass.used;
                if (!pass.abandoned) {
                    while (pass.asked < pass.used + pass.steps.size()) {
                        if (pending.size() >= window.questions()) return;
                        const Step& step = pass.steps[pass.asked - pass.used];
                        const std::size_t seq = pass.asked++;
                        const Question q = step.question;
                        if (q == Question::none) continue;
                        auto ask = std::make_shared<Ask>();
                        ask->kind = q;
                        ask->path = job->folder + step.entry.name;
                        ask->tag = Tag{job->serial, p, seq};
                        pending.push_back(ask);
                        Folder& f = folders[job->serial];
                        f.asks.push_back(std::move(ask));
                        // A helper for the folder's first question; the rest are its.
                        if (f.busy < perFolder() && f.asks.size() == 1) ++toWake;
                    }
                }
                if (!passLookedAt(pass, p)) return;  // later questions would go out of order
                askSerial = job->serial;
                askPass = p + 1;
            }
        }
    }

    bool answer(std::unique_lock<std::mutex>& lock, Question kind, const std::string& path)
    {
        askAhead();
        while (!pending.empty() && pending.front()->tag < position) pending.pop_front();
        std::shared_ptr<Ask> ask;
        if (!pending.empty() && pending.front()->tag == position && pending.front()->kind == kind &&
            pending.front()->path == path) {
            ask = std::move(pending.front());
            pending.pop_front();
            askAhead();
        } else {
            // Not foreseen (a short name after the long one failed): asked now, before the rest.
            ask = std::make_shared<Ask>();
            ask->kind = kind;
            ask->path = path;
            urgent.push_back(ask);
            ++toWake;
        }
        const Ask* a = ask.get();
        wait(lock, a, [a] { return a->done.load(); });
        if (ask->error) std::rethrow_exception(ask->error);
        return ask->answer;
    }

    // The next step of the pass, waited for.
    Step take(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job, int p)
    {
        Pass& pass = job->pass[p];
        askAhead();
        wait(lock, &pass, [&] { return !pass.steps.empty() || pass.complete || stop; });
        if (pass.steps.empty()) {
            // Only a lister told to stop, or one that failed, leaves a pass without its last code.
            Step end;
            end.code = errNoMoreFiles;
            if (pass.failure) end.error = std::exchange(pass.failure, nullptr);
            return end;
        }
        Step step = std::move(pass.steps.front());
        pass.steps.pop_front();
        position = Tag{job->serial, p, pass.used};
        ++pass.used;
        askAhead();
        return step;
    }
};

namespace {

class ReplayListing : public DirListing {
public:
    ReplayListing(std::shared_ptr<Overlap::State> s, std::shared_ptr<Job> job, int pass)
        : s_(std::move(s)), job_(std::move(job)), pass_(pass)
    {
    }
    int next(DirEntry& entry) override
    {
        std::unique_lock lock(s_->mu);
        Step step = s_->take(lock, job_, pass_);
        s_->unlockAndWake(lock);
        entry = std::move(step.entry);
        if (step.error) std::rethrow_exception(step.error);
        return step.code;
    }

private:
    std::shared_ptr<Overlap::State> s_;
    std::shared_ptr<Job> job_;
    int pass_;
};

}  // namespace

Overlap::Overlap(FileSystem& fs, bool recursive, Predict predict, std::function<void()> idle,
                 std::function<bool()> cancelled)
    : s_(std::make_shared<State>(fs, recursive, std::move(predict), std::move(idle), std::move(cancelled)))
{
    std::unique_lock lock(s_->mu);
    try {
        s_->addHelpers(lock);
    } catch (...) {
        // No more threads to be had: those started end at once.
        s_->stop = true;
        s_->stopping = true;
        s_->workCv.notify_all();
        s_->jobCv.notify_all();
        throw;
    }
}

Overlap::~Overlap()
{
    std::unique_lock lock(s_->mu);
    s_->stop = true;
    s_->stopping = true;
    for (const auto& job : s_->jobs) job->dropped = true;
    s_->workCv.notify_all();
    s_->jobCv.notify_all();
    s_->roomCv.notify_all();
    // Most helpers end at once; one inside a call of a slow share is waited
    // for a little, with the window kept alive, and then left behind.
    const auto until = Clock::now() + patience;
    while (!s_->exitCv.wait_for(lock, idlePeriod, [this] { return s_->alive == 0; })) {
        if (Clock::now() >= until) break;
        if (s_->idle) {
            lock.unlock();
            try {
                s_->idle();
            } catch (...) {
                // Nothing may leave a destructor.
            }
            lock.lock();
        }
    }
}

AheadWindow Overlap::window() const
{
    std::lock_guard lock(s_->mu);
    return s_->window;
}

void Overlap::readAhead(const std::string& folder)
{
    std::string f = endsInSlash(folder) ? folder : folder + "/";
    std::lock_guard lock(s_->mu);
    s_->queued.push_back(std::move(f));
    s_->refill();
}

int Overlap::openListing(const std::string& folder, const std::string& pattern, int mask, DirEntry& entry,
                         std::unique_ptr<DirListing>& listing)
{
    const int p = mask == 63 ? 0 : mask == faDirectory ? 1 : -1;
    if (pattern != "*.*" || p < 0 || (p == 1 && !s_->recursive) || !endsInSlash(folder))
        return s_->fs.openListing(folder, pattern, mask, entry, listing);
    listing.reset();
    std::unique_lock lock(s_->mu);
    auto& jobs = s_->jobs;
    // Folders before this one were passed over (or read in full): their readings go.
    s_->refill();
    while (!jobs.empty() && (jobs.front()->folder != folder || jobs.front()->pass[p].answered ||
                             (p == 0 && jobs.front()->pass[1].used > 0))) {
        s_->drop(jobs.front());
        jobs.pop_front();
        s_->refill();
    }
    if (jobs.empty()) {
        auto job = std::make_shared<Job>();
        job->folder = folder;
        job->serial = ++s_->nextSerial;
        jobs.push_back(std::move(job));
        s_->jobCv.notify_one();
    }
    const auto job = jobs.front();
    // Now in hand: its steps count no longer against the room for the rest.
    if (!job->inHand) {
        job->inHand = true;
        for (Pass& pass : job->pass) s_->buffered -= pass.steps.size();
        s_->roomCv.notify_all();
    }
    if (p == 1 && !job->pass[0].abandoned) {
        job->pass[0].abandoned = true;
        job->pass[0].steps.clear();
        s_->roomCv.notify_all();
    }
    Step step = s_->take(lock, job, p);
    if (!step.error) job->pass[p].answered = true;
    s_->unlockAndWake(lock);
    entry = std::move(step.entry);
    if (step.error) std::rethrow_exception(step.error);
    if (step.code == 0) listing = std::make_unique<ReplayListing>(s_, job, p);
    return step.code;
}

bool Overlap::canopenfile(const std::string& path)
{
    std::unique_lock lock(s_->mu);
    const bool a = s_->answer(lock, Question::canopenfile, path);
    s_->unlockAndWake(lock);
    return a;
}

bool Overlap::isdir(const std::string& path)
{
    std::unique_lock lock(s_->mu);
    const bool a = s_->answer(lock, Question::isdir, path);
    s_->unlockAndWake(lock);
    return a;
}

}  // namespace platform
