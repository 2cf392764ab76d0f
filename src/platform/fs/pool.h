#pragma once
// Reads whole folders off the window thread, several at once, and hands
// what each found to the walk, which takes it folder by folder in its own
// order. The window thread thus asks the file system nothing: a share that
// stops answering holds up a helper, never the window.
#include "platform/fs/dirlist.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Thrown into a folder read the walk has given up on. Not a
// std::exception, so that no handler that logs failures takes it for one.
struct Cancelled {};

// One thing a folder read found, in the order it found them.
struct Record {
    enum class Kind : std::uint8_t {
        pass,       // number: the reader's state as a pass begins
        picture,    // text: its path
        log,        // text: the line
        subfolder,  // text: its path; id: its identity
        thrown,     // text: the message of what ended the read
        start,      // the start folder exists; id: its identity
        missing,    // the start folder does not exist
    };
    Kind kind = Kind::log;
    int number = 0;
    std::string text;
    FolderId id;
};

using Put = std::function<void(Record&&)>;

// How many folders are read at once, from how long the helpers' own calls
// take: a local disk answers in microseconds and is read on every core; a
// share answers in round trips, so several folders are asked at once to
// fill them, more the longer a round trip is, but no more than a client
// and its server answer at once.
enum class Latency { local, share, slowShare };
// The latency most of the given calls show (seconds each).
Latency latencyOf(const std::vector<double>& callSeconds);
int foldersInFlight(Latency latency, int cores);

// How many folders a share answers best at once. Clients differ: a server
// whose every request waits on its own answers twice the open tests from
// twice the folders; a client with a few workers answers no more, and one
// that answers from its own cache only loads this machine. So from where
// the latency puts it, the level doubles while the open tests wait on the
// server and doubling brings clearly more of them a second, measured while
// every slot is busy and folders wait; else, found twice, it goes back and
// stays.
class Climb {
public:
    static constexpr int most = 128;
    // Starts anew from level.
    void restart(int level);
    int level() const { return level_; }
    bool settled() const { return settled_; }
    // An open test ended at now (seconds) after openSeconds; saturated:
    // every slot busy, folders waiting. True where the level changed.
    bool observe(double now, double openSeconds, bool saturated);

private:
    int level_ = 1;
    bool settled_ = true;
    bool trying_ = false;  // the level is a doubling on trial
    bool again_ = false;   // its first window did not pay
    double rate_ = 0;      // tests a second at the level before
    long calls_ = 0;
    long skipUntil_ = 0;   // tests of the slots busy before a change
    std::vector<double> window_;  // the tests measured, in seconds
    double t0_ = 0;
};

class FolderPool {
public:
    // read(fs, folder, put) reads one folder on a helper, handing each
    // record to put; fs is a view of the file system that ends the read with
    // Cancelled once the walk gives up on it. inFlight: folders read at
    // once, 0 for the rule above. Throws std::system_error where no wake-up
    // descriptor can be had.
    using Read = std::function<void(FileSystem& fs, const std::string& folder, const Put& put)>;
    FolderPool(FileSystem& fs, Read read, int inFlight = 0);
    // Never waits for a helper longer than `patience`, counted from a
    // cancel where there was one: one still in a call is left behind, and
    // what it finds counts for nothing.
    ~FolderPool();
    FolderPool(const FolderPool&) = delete;
    FolderPool& operator=(const FolderPool&) = delete;

    // Queues the folder of row, read once a helper is free. start: first
    // tells whether the folder exists (Record::start or Record::missing).
    void queue(int row, std::string folder, bool start = false);
    // How many rows past the one in hand may be queued: reading further
    // ahead would hold more than it saves.
    int ahead() const;
    // Moves what row's read has published since the last take into out
    // (appended); true once the read has ended. Rows before row are let go.
    bool take(int row, std::vector<Record>& out);
    // Waits until row has news or seconds have passed; returns at once
    // where news came since the last take.
    void await(int row, double seconds);
    // Stops reading every folder but row.
    void cancel(int row);
    // Helpers running.
    int helpers() const;

    // Records published and not yet taken, at most, beyond the row in hand.
    static constexpr long maxHeld = 1L << 16;

    struct State;
    struct Job;

private:
    std::shared_ptr<State> s_;
    std::map<int, std::shared_ptr<Job>> jobs_;  // queued and not let go, by row
    std::optional<std::chrono::steady_clock::time_point> cancelledAt_;
};

}  // namespace platform
