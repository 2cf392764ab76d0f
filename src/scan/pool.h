#pragma once
// Reads whole folders off the window thread, several at once, and hands
// what each found to the walk, which takes it folder by folder in its own
// order. The window thread thus asks the file system nothing: a share that
// stops answering holds up a helper, never the window.
//
// A helper reads a folder from its listing to its end, and so publishes its
// records in their order. The open tests of its pictures it posts as a
// batch that helpers with nothing else to do claim one by one with it, so
// one folder of many pictures fills the level as many small ones do.
#include "platform/fs/dirlist.h"
#include "scan/records.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scan {

// Thrown into a folder read the walk has given up on, and out of await once
// the walk is to give up on the folder in hand. Not a std::exception, so
// that no handler that logs failures takes it for one.
struct Cancelled {};

class FolderPool {
public:
    // read(fs, folder, put) reads one folder on a helper, handing each
    // record to put; fs is a view of the file system that ends the read with
    // Cancelled once the walk gives up on it. inFlight: open tests in flight
    // at once, 0 for the level policy (platform/fs/level.h).
    using Read = std::function<void(platform::FileSystem& fs, const std::string& folder, const Put& put)>;
    FolderPool(platform::FileSystem& fs, Read read, int inFlight = 0);
    // Waits for the helpers at most `patience` (counted from a cancel where
    // there was one): one still in a call is left behind, and what it finds
    // counts for nothing.
    ~FolderPool();
    FolderPool(const FolderPool&) = delete;
    FolderPool& operator=(const FolderPool&) = delete;

    struct Folder {
        int row;
        std::string path;
        bool start = false;  // first tells whether it exists (Record::start or Record::missing)
    };
    // Queues the folders, read in this order once helpers are free. Throws
    // std::system_error where not one helper thread can be had.
    void queue(std::vector<Folder> folders);
    // How many rows past the one in hand may be queued: reading further
    // ahead would hold more than it saves.
    int ahead() const;
    // Moves what row's read has published since the last take into out
    // (appended); true once the read has ended. Rows before row are let go.
    // After a cancel, throws Cancelled once row has brought no picture for
    // the patience: a share that stopped answering, or answers only with
    // failures, is not waited for.
    bool take(int row, std::vector<Record>& out);
    // Waits until row has news or seconds have passed; returns at once
    // where news came since the last take. Throws as take does.
    void await(int row, double seconds);
    // Stops reading every folder but row.
    void cancel(int row);
    // Helper threads started.
    int helpers() const;

    // Records published and not yet taken, at most, beyond the row in hand.
    static constexpr long maxHeld = 1L << 16;

    struct State;
    struct Job;

private:
    using Clock = std::chrono::steady_clock;
    std::shared_ptr<State> s_;
    std::map<int, std::shared_ptr<Job>> jobs_;  // queued and not let go, by row
    std::optional<Clock::time_point> cancelledAt_;
    Clock::time_point lastNews_;  // a picture of the row in hand, after the cancel
    Clock::time_point giveUp() const;
};

}  // namespace scan
