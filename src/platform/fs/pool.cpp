#include "platform/fs/pool.h"

#include "platform/base/helpers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A call that takes this long is a round trip to a share, not a local disk.
constexpr double shareCallSeconds = 100e-6;
// ... and this long, a share far away or busy.
constexpr double slowShareCallSeconds = 2e-3;
// Where the fastest tenth of a level's open tests take this long, they wait
// on a server far away; faster, a client answers them from its own cache
// (rclone's took 0.1 to 2 ms, also behind 5 ms round trips) and more
// folders at once only load this machine's cores.
constexpr double farSeconds = 4e-3;
// A doubling stays where it brings this many times the open tests a second:
// twice in theory, less once this machine's cores begin to bind.
constexpr double gain = 1.3;
// The helpers judge the latency from this many calls at a time.
constexpr std::size_t judgedCalls = 16;
// News of the watched folder wakes the walk at once at a pass (its status
// line is to be painted before the pass's calls, which may take long), at
// the end, and where it came after a share's call; else only every this
// many records, which from a local disk come in microseconds.
constexpr std::size_t wakeEvery = 64;

}  // namespace

Latency latencyOf(const std::vector<double>& callSeconds)
{
    // Most of them, not the mean: on a busy machine a few calls of a local
    // disk take long too, and a client's cache answers a few fast.
    const auto most = [&](double secs) {
        const auto n = std::count_if(callSeconds.begin(), callSeconds.end(), [secs](double s) { return s >= secs; });
        return 2 * static_cast<std::size_t>(n) > callSeconds.size();
    };
    if (most(slowShareCallSeconds)) return Latency::slowShare;
    if (most(shareCallSeconds)) return Latency::share;
    return Latency::local;
}

// Where a share's climb begins. Measured with real clients: rclone's SMB
// backend answers slower beyond 16 folders at once at 0.5 ms and beyond 32
// at 5 ms, and sshfs gains nothing beyond 32.
int foldersInFlight(Latency latency, int cores)
{
    switch (latency) {
    case Latency::local: return std::max(1, cores);
    case Latency::share: return 16;
    case Latency::slowShare: return 32;
    }
    return 1;
}

void Climb::restart(int level)
{
    *this = Climb{};
    level_ = level;
    settled_ = level >= most;
}

bool Climb::observe(double now, double openSeconds, bool saturated)
{
    if (settled_) return false;
    ++calls_;
    // Where the walk has just begun, its first folders answer unlike the rest.
    if (skipUntil_ == 0) skipUntil_ = calls_ + 8L * level_;
    if (!saturated || calls_ < skipUntil_) {
        window_.clear();
        return false;
    }
    if (window_.empty()) t0_ = now;
    window_.push_back(openSeconds);
    // Several answers from each slot, so that one slow answer weighs little.
    if (window_.size() < 8U * static_cast<unsigned>(level_) || now <= t0_) return false;
    const double rate = static_cast<double>(window_.size()) / (now - t0_);
    std::nth_element(window_.begin(), window_.begin() + window_.size() / 10, window_.end());
    const bool far = window_[window_.size() / 10] >= farSeconds;
    window_.clear();
    if (trying_ && (!far || rate < gain * rate_)) {
        // One slow window may be this machine's pause, not the share's
        // answer: a doubling fails on the second.
        if (!again_) {
            again_ = true;
            return false;
        }
        level_ /= 2;
        settled_ = true;
        return true;
    }
    if (!far || level_ >= most) {
        settled_ = true;
        return false;
    }
    rate_ = rate;
    level_ = std::min(most, 2 * level_);
    trying_ = true;
    again_ = false;
    // The tests of the slots busy before the change end first.
    skipUntil_ = calls_ + 2L * level_;
    return true;
}

struct FolderPool::Job {
    Job(int r, std::string f, bool s) : row(r), folder(std::move(f)), start(s) {}
    const int row;
    const std::string folder;
    const bool start;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> watched{false};
    std::mutex mu;  // guards what follows
    std::vector<Record> records;
    bool ended = false;
};

struct FolderPool::State : std::enable_shared_from_this<State> {
    State(FileSystem& f, Read r, int n) : fs(f), read(std::move(r)), fixed(n)
    {
        if (wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~State() { ::close(wakeFd); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    FileSystem& fs;
    const Read read;
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int fixed;  // folders in flight, 0 for the rule
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<int> latency{static_cast<int>(Latency::local)};  // only grows
    std::atomic<int> head{0};   // the row in hand
    std::atomic<long> held{0};  // records published, not taken
    // !climb.settled(), readable without mu: a settled level costs the open
    // tests no lock.
    std::atomic<bool> climbing{false};

    std::mutex mu;                 // guards what follows
    std::condition_variable work;  // a job queued, or stop
    std::condition_variable room;  // held fell, the row in hand moved, or a cancel
    std::condition_variable gone;  // a helper ended
    std::deque<std::shared_ptr<Job>> queued;
    int helpers = 0;  // running
    int busy = 0;     // of them, reading a folder
    Climb climb;      // the level on a share
    bool stop = false;
    bool noMoreThreads = false;

    void wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
    }

    // With mu held.
    int wanted() const
    {
        if (fixed > 0) return fixed;
        const auto l = static_cast<Latency>(latency.load());
        return l == Latency::local ? foldersInFlight(l, cores) : climb.level();
    }

    // An open test on a share ended after secs.
    void measure(double secs)
    {
        const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        std::lock_guard lock(mu);
        const bool saturated = busy >= climb.level() && !queued.empty();
        if (climb.observe(now, secs, saturated)) {
            grow();
            work.notify_all();
        }
        climbing = !climb.settled();
    }

    void judged(Latency l)
    {
        int was = latency.load();
        while (static_cast<int>(l) > was) {
            if (latency.compare_exchange_weak(was, static_cast<int>(l))) {
                std::lock_guard lock(mu);
                climb.restart(foldersInFlight(l, cores));
                climbing = !climb.settled();
                grow();
                work.notify_all();
                return;
            }
        }
    }

    // The file system as one folder read sees it: each call first looks
    // whether the read is still wanted, and is timed for the rule.
    class Calls : public FileSystem {
    public:
        Calls(State& s, Job& j) : s_(s), j_(j) {}
        int openListing(const std::string& folder, const std::string& pattern, int mask, DirEntry& entry,
                        std::unique_ptr<DirListing>& listing) override
        {
            std::unique_ptr<DirListing> inner;
            const int code = timed([&] { return s_.fs.openListing(folder, pattern, mask, entry, inner); });
            if (inner) listing = std::make_unique<Listing>(*this, std::move(inner));
            return code;
        }
        bool canopenfile(const std::string& path) override
        {
            const bool yes = timed([&] { return s_.fs.canopenfile(path); });
            // The climb counts open tests alone: the other calls ask for more
            // or less in one, and their mix changes as the walk goes down.
            if (s_.climbing.load(std::memory_order_relaxed)) s_.measure(lastSeconds_);
            return yes;
        }
        bool isdir(const std::string& path, FolderId& id) override
        {
            return timed([&] { return s_.fs.isdir(path, id); });
        }
        void folderDone() override { s_.fs.folderDone(); }
        bool lastCallSlow() const { return lastSeconds_ >= shareCallSeconds; }

    private:
        class Listing : public DirListing {
        public:
            Listing(Calls& c, std::unique_ptr<DirListing> inner) : c_(c), inner_(std::move(inner)) {}
            // Not judged: a listing is read whole when it opens, so its
            // entries come from memory.
            int next(DirEntry& entry) override
            {
                c_.stillWanted();
                return inner_->next(entry);
            }

        private:
            Calls& c_;
            std::unique_ptr<DirListing> inner_;
        };

        void stillWanted() const
        {
            if (j_.cancelled.load(std::memory_order_relaxed)) throw Cancelled{};
        }

        template <class F>
        auto timed(F f) -> decltype(f())
        {
            stillWanted();
            const auto t0 = Clock::now();
            struct Judge {
                Calls& c;
                Clock::time_point t0;
                ~Judge() { c.judge(std::chrono::duration<double>(Clock::now() - t0).count()); }
            } judge{*this, t0};
            return f();
        }
        void judge(double secs)
        {
            lastSeconds_ = secs;
            thread_local std::vector<double> calls;
            calls.push_back(secs);
            if (calls.size() < judgedCalls) return;
            const Latency l = latencyOf(calls);
            calls.clear();
            s_.judged(l);
        }

        State& s_;
        Job& j_;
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
        std::size_t pending = 0;
        {
            std::lock_guard lock(j.mu);
            j.records.push_back(std::move(r));
            pending = j.records.size();
        }
        held.fetch_add(1);
        if ((prompt || pending >= wakeEvery) && j.watched.exchange(false)) wake();
    }

    void end(Job& j)
    {
        {
            std::lock_guard lock(j.mu);
            j.ended = true;
        }
        if (j.watched.exchange(false)) wake();
    }

    void run(Job& j)
    {
        Calls calls(*this, j);
        const Put put = [&](Record&& r) { publish(j, calls, std::move(r)); };
        try {
            FolderId id;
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

    // Starts helpers while folders wait and fewer read than the rule
    // wants; with mu held. False where not one helper could be had.
    bool grow()
    {
        while (!noMoreThreads && helpers < wanted() && busy + static_cast<int>(queued.size()) > helpers) {
            try {
                std::thread t = startHelper([s = shared_from_this()] { serve(s); });
                leaveBehind(t);  // it ends by itself once the pool stops
                ++helpers;
            } catch (const std::system_error&) {
                noMoreThreads = true;  // the helpers there are go on
            }
        }
        return helpers > 0;
    }

    // A helper's life: folder after folder, in the order queued; one that
    // ends a folder starts more helpers where the rule now wants more.
    static void serve(const std::shared_ptr<State>& s)
    {
        ownFileTable(s->wakeFd);
        pthread_setname_np(pthread_self(), "folder reader");
        std::unique_lock lock(s->mu);
        for (;;) {
            // Beyond the level a helper waits: a share's level may fall.
            s->work.wait(lock, [&] { return s->stop || (!s->queued.empty() && s->busy < s->wanted()); });
            if (s->stop) break;
            const std::shared_ptr<Job> j = std::move(s->queued.front());
            s->queued.pop_front();
            ++s->busy;
            lock.unlock();
            s->run(*j);
            lock.lock();
            --s->busy;
            s->grow();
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
    {
        std::unique_lock lock(s_->mu);
        s_->stop = true;
        s_->queued.clear();
        for (auto& [row, j] : jobs_) j->cancelled = true;
        s_->work.notify_all();
        s_->room.notify_all();
        // A helper still in a call after that is left behind: what it
        // finds goes to jobs nobody takes. After a cancel the walk has
        // already waited for the folder in hand; the patience is not given twice.
        const auto now = std::chrono::steady_clock::now();
        const auto until = std::min(now, cancelledAt_.value_or(now)) + patience;
        s_->gone.wait_until(lock, until, [&] { return s_->helpers == 0; });
    }
    for (auto& [row, j] : jobs_) j->watched = false;
}

void FolderPool::queue(int row, std::string folder, bool start)
{
    auto j = std::make_shared<Job>(row, std::move(folder), start);
    std::lock_guard lock(s_->mu);
    s_->queued.push_back(j);
    if (!s_->grow()) {
        s_->queued.pop_back();
        throw std::system_error(EAGAIN, std::generic_category(), "no helper thread");  // nothing would read it
    }
    jobs_.emplace(row, std::move(j));
    s_->work.notify_one();
}

int FolderPool::ahead() const
{
    std::lock_guard lock(s_->mu);
    return std::max(64, 8 * s_->wanted());
}

bool FolderPool::take(int row, std::vector<Record>& out)
{
    if (s_->head.exchange(row) != row) {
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
    return ended;
}

void FolderPool::await(int row, double seconds)
{
    const auto it = jobs_.find(row);
    if (it == jobs_.end()) return;
    Job& j = *it->second;
    j.watched = true;
    {
        std::lock_guard lock(j.mu);
        if (!j.records.empty() || j.ended) {
            j.watched = false;
            return;
        }
    }
    // The helpers write the eventfd, which their own tables of open files
    // keep, once the watched row has news.
    pollfd p{s_->wakeFd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::ceil(seconds * 1000.0)));
    std::uint64_t n = 0;
    [[maybe_unused]] const auto r = ::read(s_->wakeFd, &n, sizeof n);
}

void FolderPool::cancel(int row)
{
    if (!cancelledAt_) cancelledAt_ = std::chrono::steady_clock::now();
    std::lock_guard lock(s_->mu);
    for (auto& [r, j] : jobs_) {
        if (r != row) j->cancelled = true;
    }
    std::erase_if(s_->queued, [row](const std::shared_ptr<Job>& j) { return j->row != row; });
    s_->room.notify_all();
}

int FolderPool::helpers() const
{
    std::lock_guard lock(s_->mu);
    return s_->helpers;
}

}  // namespace platform
