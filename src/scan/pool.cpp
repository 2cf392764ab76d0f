#include "scan/pool.h"

#include "platform/base/helpers.h"
#include "platform/fs/level.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>

namespace scan {

using platform::FileSystem;
using platform::Latency;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The helpers judge the latency from this many calls at a time.
constexpr std::size_t judgedCalls = 16;
// News of the watched folder wakes the walk at once at a pass (its status
// line is to be painted before the pass's calls, which may take long), at
// the end, and where it came after a share's call; else only every this
// many records, which from a local disk come in microseconds.
constexpr std::size_t wakeEvery = 64;
constexpr std::size_t none = static_cast<std::size_t>(-1);
// On a local disk a helper is woken for this many open tests waiting: each
// takes microseconds, as a wake-up does.
constexpr std::size_t localShare = 64;

enum Answer : std::uint8_t { pending, yes, no, threw };

// A folder's open tests, asked ahead by its reader, which takes the answers
// in order, and claimed one by one, in order too, by helpers with nothing
// else to do; the reader makes a test itself only where nobody has claimed
// the one it needs next. On the heap and shared: a helper left behind in a
// call that never returns still writes its answer here.
struct Batch {
    Batch(int r, std::vector<std::string> p) : row(r), paths(std::move(p)), answers(paths.size()) {}
    struct Slot {
        std::atomic<std::uint8_t> answer{pending};
        std::exception_ptr error;  // written before answer
    };
    const int row;
    const std::vector<std::string> paths;
    std::vector<Slot> answers;
    std::atomic<std::size_t> next{0};        // the first test not claimed
    std::atomic<std::size_t> awaited{none};  // the answer the reader waits for
    std::atomic<bool> dropped{false};        // the reader is through with it, or given up on
    std::atomic<int> helping{0};             // helpers claiming its tests

    std::mutex mu;
    std::condition_variable answered;

    std::size_t unclaimed() const
    {
        const std::size_t n = next.load(std::memory_order_relaxed);
        return dropped.load(std::memory_order_relaxed) || n >= paths.size() ? 0 : paths.size() - n;
    }
    // A helper's claim: the next test, or none.
    std::size_t claim()
    {
        if (dropped.load(std::memory_order_relaxed)) return none;
        const std::size_t i = next.fetch_add(1);
        return i < paths.size() ? i : none;
    }
    // The reader's claim of test i, which it needs next; false where a
    // helper has claimed it.
    bool claimFirst(std::size_t i)
    {
        std::size_t n = i;
        return next.compare_exchange_strong(n, i + 1);
    }
    void answer(std::size_t i, Answer a)
    {
        answers[i].answer.store(a);
        if (awaited.load() == i) wakeReader();
    }
    void drop()
    {
        dropped = true;
        wakeReader();
    }

private:
    void wakeReader()
    {
        // Taken, so that the reader is either waiting or yet to look.
        { std::lock_guard lock(mu); }
        answered.notify_one();
    }
};

}  // namespace

struct FolderPool::Job {
    explicit Job(Folder f) : row(f.row), folder(std::move(f.path)), start(f.start) {}
    const int row;
    const std::string folder;
    const bool start;
    std::atomic<bool> cancelled{false};
    std::shared_ptr<Batch> batch;  // its open tests; guarded by State::mu
    std::mutex mu;                 // guards what follows
    std::condition_variable news;  // the walk waits here for the row's records
    std::vector<Record> records;
    bool ended = false;
    bool watched = false;  // the walk waits for news
};

struct FolderPool::State : std::enable_shared_from_this<State> {
    State(FileSystem& f, Read r, int n) : fs(f), read(std::move(r)), fixed(n) {}
    FileSystem& fs;
    const Read read;
    const int fixed;  // open tests in flight, 0 for the level policy
    const int cores = platform::usableCores();
    std::atomic<int> latency{static_cast<int>(Latency::local)};  // only grows
    // The level: open tests in flight at once. Set with mu held, read
    // without: the walk asks it at every step.
    std::atomic<int> inFlight{fixed > 0 ? fixed : platform::testsInFlight(Latency::local, cores)};
    std::atomic<int> head{0};   // the row in hand
    std::atomic<long> held{0};  // records published, not taken
    // !climb.settled(), readable without mu: a settled level costs the open
    // tests no lock.
    std::atomic<bool> climbing{false};

    std::mutex mu;                 // guards what follows
    std::condition_variable work;  // a permit to work, or stop
    std::condition_variable room;  // held fell, the row in hand moved, or a cancel
    std::condition_variable gone;  // a helper ended
    std::deque<std::shared_ptr<Job>> queued;
    std::vector<std::shared_ptr<Batch>> batches;  // posted, perhaps with tests to claim
    int helpers = 0;  // started and not ended
    int parked = 0;   // of them, waiting for a permit
    int permits = 0;  // granted to parked ones, not taken yet
    platform::Climb climb;  // the level on a share
    bool stop = false;
    bool noMoreThreads = false;

    int level() const { return inFlight.load(std::memory_order_relaxed); }
    int awake() const { return helpers - parked; }

    // Work no helper has taken yet; with mu held.
    std::size_t waiting()
    {
        std::erase_if(batches, [](const std::shared_ptr<Batch>& b) { return b->unclaimed() == 0; });
        std::size_t n = queued.size();
        for (const auto& b : batches) n += b->unclaimed();
        return n;
    }
    // The batch with tests to claim that the fewest helpers claim from, of
    // those the walk's earliest; null where none. A share may look up the
    // names in one folder one at a time: helpers spread over the folders
    // get as many answers at once as there are folders. With mu held.
    std::shared_ptr<Batch> claimable()
    {
        std::shared_ptr<Batch> best;
        for (const auto& b : batches) {
            if (b->unclaimed() == 0) continue;
            if (!best || b->helping < best->helping || (b->helping == best->helping && b->row < best->row)) best = b;
        }
        return best;
    }

    // Sets up to `more` helpers more to work, as far as the level allows: a
    // parked one, else a new one. With mu held.
    void offer(std::size_t more)
    {
        for (; more > 0 && awake() + permits < level(); --more) {
            if (permits < parked) {
                ++permits;
                work.notify_one();
                continue;
            }
            if (noMoreThreads) return;
            try {
                std::thread t = platform::startHelper([s = shared_from_this()] { serve(s); });
                platform::leaveBehind(t);  // it ends by itself once the pool stops
                ++helpers;
            } catch (...) {
                noMoreThreads = true;  // the helpers there are go on
                return;
            }
        }
    }
    // New work came; with mu held: a helper for each folder waiting and,
    // on a share, where every test waits a round trip, for each test; a
    // local disk answers a test in microseconds, about what waking a helper
    // costs, so there a helper for each localShare tests. More come when
    // the walk has to wait for them (await).
    void offerNew()
    {
        const std::size_t folders = queued.size(), tests = waiting() - folders;
        const bool local = fixed == 0 && static_cast<Latency>(latency.load()) == Latency::local;
        offer(folders + (local ? tests / localShare : tests));
    }

    void judged(Latency l) noexcept
    {
        int was = latency.load();
        while (static_cast<int>(l) > was) {
            if (latency.compare_exchange_weak(was, static_cast<int>(l))) {
                std::lock_guard lock(mu);
                if (fixed == 0) {
                    climb.restart(platform::testsInFlight(l, cores));
                    climbing = !climb.settled();
                    inFlight = climb.level();
                }
                offerNew();
                return;
            }
        }
    }
    void judge(double secs) noexcept
    {
        thread_local std::array<double, judgedCalls> calls{};
        thread_local std::size_t n = 0;
        calls[n++] = secs;
        if (n < judgedCalls) return;
        n = 0;
        judged(platform::latencyOf(calls));
    }

    // A call of the file system, timed for the latency rule: its seconds go
    // to secs.
    template <class F>
    auto timed(double& secs, F f) -> decltype(f())
    {
        struct Judge {
            State& s;
            double& secs;
            Clock::time_point t0 = Clock::now();
            ~Judge()
            {
                secs = secondsSince(t0);
                s.judge(secs);
            }
        } judge{*this, secs};
        return f();
    }

    // An open test on a share ended after secs.
    void measure(double secs)
    {
        const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        std::lock_guard lock(mu);
        const bool saturated = awake() >= climb.level() && waiting() > 0;
        if (climb.observe(now, secs, saturated)) {
            inFlight = climb.level();
            offerNew();
        }
        climbing = !climb.settled();
    }

    bool open(const std::string& path, bool listed, double& secs)
    {
        const bool can = timed(secs, [&] { return listed ? fs.canopenlisted(path) : fs.canopenfile(path); });
        // The climb counts open tests alone: the other calls ask for more or
        // less in one, and their mix changes as the walk goes down.
        if (climbing.load(std::memory_order_relaxed)) measure(secs);
        return can;
    }

    // A helper's test i of b; what it throws is its answer. Its seconds go
    // to secs.
    void test(Batch& b, std::size_t i, double& secs)
    {
        Answer a = threw;
        try {
            a = open(b.paths[i], true, secs) ? yes : no;
        } catch (...) {
            b.answers[i].error = std::current_exception();
        }
        b.answer(i, a);
    }

    void post(Job& j, const std::shared_ptr<Batch>& b)
    {
        std::lock_guard lock(mu);
        if (j.cancelled.load() || stop) {
            b->drop();
            return;
        }
        j.batch = b;
        batches.push_back(b);
        offerNew();
    }

    // The file system as one folder read sees it: each call first looks
    // whether the read is still wanted, and is timed for the rule.
    class Calls : public FileSystem {
    public:
        Calls(State& s, Job& j) : s_(s), j_(j) {}
        ~Calls() override { dropTests(); }
        Calls(const Calls&) = delete;
        Calls& operator=(const Calls&) = delete;

        int openListing(const std::string& folder, const std::string& pattern, int mask, platform::DirEntry& entry,
                        std::unique_ptr<platform::DirListing>& listing) override
        {
            stillWanted();
            std::unique_ptr<platform::DirListing> inner;
            const int code =
                s_.timed(lastSeconds_, [&] { return s_.fs.openListing(folder, pattern, mask, entry, inner); });
            if (inner) listing = std::make_unique<Listing>(*this, std::move(inner));
            return code;
        }
        bool canopenfile(const std::string& path) override { return open(path, false); }
        bool canopenlisted(const std::string& path) override { return open(path, true); }
        bool isdir(const std::string& path, platform::FolderId& id) override
        {
            stillWanted();
            return s_.timed(lastSeconds_, [&] { return s_.fs.isdir(path, id); });
        }
        void testAhead(std::vector<std::string> paths) override
        {
            dropTests();
            // One test has nobody to share it with; on a local disk a few
            // are made before a helper would have come.
            const bool local = s_.fixed == 0 && static_cast<Latency>(s_.latency.load()) == Latency::local;
            if (paths.size() < (local ? localShare : 2)) return;
            tests_ = std::make_shared<Batch>(j_.row, std::move(paths));
            at_ = 0;
            s_.post(j_, tests_);
        }
        void folderDone() override
        {
            dropTests();
            s_.fs.folderDone();
        }
        bool lastCallSlow() const { return lastSeconds_ >= platform::shareCallSeconds; }

    private:
        class Listing : public platform::DirListing {
        public:
            Listing(Calls& c, std::unique_ptr<platform::DirListing> inner) : c_(c), inner_(std::move(inner)) {}
            // Not judged: a listing is read whole when it opens, so its
            // entries come from memory.
            int next(platform::DirEntry& entry) override
            {
                c_.stillWanted();
                return inner_->next(entry);
            }

        private:
            Calls& c_;
            std::unique_ptr<platform::DirListing> inner_;
        };

        void stillWanted() const
        {
            if (j_.cancelled.load(std::memory_order_relaxed)) throw Cancelled{};
        }

        bool open(const std::string& path, bool listed)
        {
            if (tests_ && at_ < tests_->paths.size() && tests_->paths[at_] == path) return answer(at_++);
            stillWanted();
            return s_.open(path, listed, lastSeconds_);
        }

        // The answer to test i of the batch: made here where nobody has
        // claimed it, else awaited from the helper that did; on a local disk,
        // where waiting for a helper the machine has put aside costs more
        // than the test, made here again. Never a test beyond the one asked:
        // a call here that does not come back must not hold up answers that
        // came.
        bool answer(std::size_t i)
        {
            Batch& b = *tests_;
            Batch::Slot& slot = b.answers[i];
            lastSeconds_ = 0;  // an answer that came ahead took the reader no time
            for (;;) {
                const auto a = static_cast<Answer>(slot.answer.load());
                if (a == threw) std::rethrow_exception(slot.error);
                if (a != pending) return a == yes;
                stillWanted();
                if (b.claimFirst(i) || static_cast<Latency>(s_.latency.load()) == Latency::local) {
                    return s_.open(b.paths[i], true, lastSeconds_);
                }
                const auto t0 = Clock::now();
                b.awaited.store(i);
                {
                    std::unique_lock lock(b.mu);
                    b.answered.wait(lock, [&] { return slot.answer.load() != pending || b.dropped.load(); });
                }
                b.awaited.store(none);
                if (slot.answer.load() == pending) throw Cancelled{};  // given up on
                lastSeconds_ = secondsSince(t0);
            }
        }

        void dropTests()
        {
            if (tests_) tests_->drop();
            tests_.reset();
        }

        State& s_;
        Job& j_;
        std::shared_ptr<Batch> tests_;
        std::size_t at_ = 0;  // the next test the reader asks
        double lastSeconds_ = 0;
    };

    void publish(Job& j, const Calls& calls, Record&& r)
    {
        const bool prompt = r.kind == Record::Kind::pass || calls.lastCallSlow();
        if (j.row != head.load() && held.load() >= maxHeld) {
            // Far ahead of the walk: wait until it catches up.
            std::unique_lock lock(mu);
            room.wait(lock, [&] { return j.row == head.load() || held.load() < maxHeld || j.cancelled.load(); });
            if (j.cancelled.load()) throw Cancelled{};
        }
        bool wake = false;
        {
            std::lock_guard lock(j.mu);
            j.records.push_back(std::move(r));
            wake = j.watched && (prompt || j.records.size() >= wakeEvery);
            if (wake) j.watched = false;
        }
        held.fetch_add(1);
        if (wake) j.news.notify_one();
    }

    void end(Job& j)
    {
        bool wake = false;
        {
            std::lock_guard lock(j.mu);
            j.ended = true;
            wake = j.watched;
            j.watched = false;
        }
        if (wake) j.news.notify_one();
    }

    void run(Job& j)
    {
        Calls calls(*this, j);
        const Put put = [&](Record&& r) { publish(j, calls, std::move(r)); };
        try {
            platform::FolderId id;
            if (!j.start) {
                read(calls, j.folder, put);
            } else if (!calls.isdir(j.folder, id)) {
                put({Record::Kind::missing, 0, {}, {}});
            } else {
                put({Record::Kind::start, 0, {}, id});
                read(calls, j.folder, put);
            }
        } catch (const Cancelled&) {
            // Given up on: what it found counts for nothing.
        } catch (const std::exception& e) {
            try {
                put({Record::Kind::thrown, 0, e.what(), {}});
            } catch (...) {
            }
        }
        calls.folderDone();
        end(j);
    }

    // Claims b's tests one by one while there are any.
    void help(Batch& b)
    {
        double secs = 0;
        for (std::size_t i; (i = b.claim()) != none;) test(b, i, secs);
        fs.folderDone();
        --b.helping;
    }

    // A helper's life: a queued folder, else the tests of the walk's
    // earliest batch (a folder read by one helper shares no lock with
    // another); parked while there is neither, or more helpers are awake
    // than the level (a share's level may fall).
    static void serve(const std::shared_ptr<State>& s)
    {
        platform::ownFileTable();
        pthread_setname_np(pthread_self(), "folder reader");
        std::unique_lock lock(s->mu);
        while (!s->stop) {
            if (s->awake() <= s->level()) {
                if (!s->queued.empty()) {
                    const std::shared_ptr<Job> j = std::move(s->queued.front());
                    s->queued.pop_front();
                    lock.unlock();
                    s->run(*j);
                    lock.lock();
                    continue;
                }
                if (const std::shared_ptr<Batch> b = s->claimable()) {
                    ++b->helping;
                    lock.unlock();
                    s->help(*b);
                    lock.lock();
                    continue;
                }
            }
            ++s->parked;
            s->work.wait(lock, [&] { return s->stop || s->permits > 0; });
            --s->parked;
            if (s->permits > 0) --s->permits;
        }
        --s->helpers;
        s->gone.notify_all();
    }
};

FolderPool::FolderPool(FileSystem& fs, Read read, int inFlight)
    : s_(std::make_shared<State>(fs, std::move(read), inFlight))
{
}

FolderPool::~FolderPool()
{
    std::unique_lock lock(s_->mu);
    s_->stop = true;
    s_->queued.clear();
    s_->batches.clear();
    for (auto& [row, j] : jobs_) {
        j->cancelled = true;
        if (j->batch) j->batch->drop();
    }
    s_->work.notify_all();
    s_->room.notify_all();
    // A helper still in a call after that is left behind: what it finds
    // goes to jobs nobody takes. After a cancel the walk has already waited
    // for the folder in hand; the patience is not given twice.
    const auto until = cancelledAt_.value_or(Clock::now()) + platform::patience;
    s_->gone.wait_until(lock, until, [&] { return s_->helpers == 0; });
}

void FolderPool::queue(std::vector<Folder> folders)
{
    // Past a cancel nothing more is read.
    if (folders.empty() || cancelledAt_) return;
    std::vector<std::shared_ptr<Job>> jobs;
    jobs.reserve(folders.size());
    for (Folder& f : folders) jobs.push_back(std::make_shared<Job>(std::move(f)));
    std::lock_guard lock(s_->mu);
    s_->queued.insert(s_->queued.end(), jobs.begin(), jobs.end());
    s_->offerNew();
    if (s_->helpers == 0) {
        s_->queued.clear();
        throw std::system_error(EAGAIN, std::generic_category(), "no helper thread");  // nothing would read them
    }
    for (auto& j : jobs) jobs_.emplace(j->row, std::move(j));
}

int FolderPool::ahead() const { return std::max(64, 8 * s_->level()); }

bool FolderPool::take(int row, std::vector<Record>& out)
{
    // Only a helper far ahead waits for the row in hand to move.
    if (s_->head.exchange(row) != row && s_->held.load() >= maxHeld) {
        std::lock_guard lock(s_->mu);
        s_->room.notify_all();
    }
    while (!jobs_.empty() && jobs_.begin()->first < row) jobs_.erase(jobs_.begin());
    const auto it = jobs_.find(row);
    if (it == jobs_.end()) return true;
    Job& j = *it->second;
    const std::size_t before = out.size();
    bool ended = false;
    {
        std::lock_guard lock(j.mu);
        if (out.empty()) {
            out.swap(j.records);
        } else {
            std::move(j.records.begin(), j.records.end(), std::back_inserter(out));
            j.records.clear();
        }
        ended = j.ended;
    }
    const long taken = static_cast<long>(out.size() - before);
    if (taken > 0 && s_->held.fetch_sub(taken) >= maxHeld) {
        std::lock_guard lock(s_->mu);
        s_->room.notify_all();
    }
    if (cancelledAt_ && !ended) {
        // After a cancel only a picture counts as news: a client that
        // reconnects for every request answers them one by one, failures
        // and names from its cache between them, for as long as it has
        // requests, and nothing below the folder in hand is read any more.
        const auto now = Clock::now();
        const auto picture = [](const Record& r) { return r.kind == Record::Kind::picture; };
        if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(before), out.end(), picture)) lastNews_ = now;
        if (now >= giveUp()) throw Cancelled{};
    }
    return ended;
}

FolderPool::Clock::time_point FolderPool::giveUp() const { return std::max(*cancelledAt_, lastNews_) + platform::patience; }

void FolderPool::await(int row, double seconds)
{
    const auto it = jobs_.find(row);
    if (it == jobs_.end()) return;
    Job& j = *it->second;
    const auto now = Clock::now();
    auto until = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    if (cancelledAt_) {
        // The folder in hand is given up on once it has brought no picture
        // for the patience since the cancel.
        if (now >= giveUp()) throw Cancelled{};
        until = std::min(until, giveUp());
    } else {
        // The walk waits: one helper more, where work waits for one.
        std::lock_guard lock(s_->mu);
        if (s_->waiting() > 0) s_->offer(1);
    }
    std::unique_lock lock(j.mu);
    j.watched = true;
    j.news.wait_until(lock, until, [&] { return !j.records.empty() || j.ended; });
    j.watched = false;
}

void FolderPool::cancel(int row)
{
    if (!cancelledAt_) {
        cancelledAt_ = Clock::now();
        lastNews_ = *cancelledAt_;
    }
    std::lock_guard lock(s_->mu);
    for (auto& [r, j] : jobs_) {
        if (r == row) continue;
        j->cancelled = true;
        if (j->batch) j->batch->drop();
    }
    std::erase_if(s_->queued, [row](const std::shared_ptr<Job>& j) { return j->row != row; });
    s_->room.notify_all();
}

int FolderPool::helpers() const
{
    std::lock_guard lock(s_->mu);
    return s_->helpers;
}

}  // namespace scan
