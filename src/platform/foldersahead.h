#pragma once
// Whole folders read ahead on the other cores, for a walk that makes its
// calls in place (a local disk). There the kernel's open and close of each
// picture is most of the walk's time, and one thread leaves the other cores
// idle. A helper takes a queued folder before the walk comes to it, lists it
// and tests its files; the walk takes a folder no helper has taken itself.
// Each folder is done by one thread: two threads testing files of one folder
// slowed each other down in the kernel, so that sharing a folder gained
// nothing.
// The walk still takes every answer in its own order, codes, entries and
// exceptions included, so it cannot tell the difference but for the time.
//
// Helpers only call the FileSystem's openListing (and its listings' next)
// and canopenfile, which must be safe to call from several threads at once.
#include "platform/dirlist.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A listing read to its end at once: it delivers what the listing it read
// delivered, call by call, codes, entries and exceptions included. A call
// that threw ends the reading; the calls after it go on to the listing read.
class ReadListing : public DirListing {
public:
    // entry: as the open call left it; carried through the reading as the
    // walk would carry it, and left as the last call left it.
    ReadListing(std::unique_ptr<DirListing> listing, DirEntry& entry);
    int next(DirEntry& entry) override;
    // A call threw before the end: the calls after it are the listing's own.
    bool interrupted() const { return rest_ != nullptr; }
    // The calls read ahead.
    std::size_t size() const { return steps_.size(); }

    // The entries delivered with code 0 after the open call's.
    template <class F>
    void forEachEntry(F f) const
    {
        for (const Step& s : steps_) {
            if (s.error || s.code != 0) break;
            f(s.entry);
        }
    }

private:
    struct Step {
        int code = 0;
        DirEntry entry;
        std::exception_ptr error;
    };
    std::vector<Step> steps_;
    std::size_t used_ = 0;
    std::unique_ptr<DirListing> rest_;  // after a call that threw
};

class FoldersAhead {
public:
    // Whether the walk opens the file of this entry of folder's file pass.
    using OpensFile = std::function<bool(const std::string& folder, const DirEntry& entry)>;

    // helpers: threads besides the walk's. recursive: each folder is listed
    // a second time for its subfolders. idle is called about every 10 ms
    // while the walk waits for a helper.
    FoldersAhead(FileSystem& fs, int helpers, bool recursive, OpensFile opensFile, std::function<void()> idle);
    // Stops the helpers; waits for them at most `patience`.
    ~FoldersAhead();
    FoldersAhead(const FoldersAhead&) = delete;
    FoldersAhead& operator=(const FoldersAhead&) = delete;

    // Helpers for this machine: one less than its cores, at most maxHelpers.
    // The walk's thread reads folders too while it waits for a helper.
    static constexpr int maxHelpers = 3;
    static int helpersForThisMachine();
    // Folders a helper goes ahead of the walk at most. The walk is not
    // steady (while it waits for a helper's folder it reads one itself):
    // 8 left the helper waiting for a tenth of the time, 32 hardly ever.
    static constexpr std::size_t ahead = 32;
    // Each folder done ahead holds its entries until the walk comes to it:
    // with this many held, no further one is taken (a few megabytes).
    static constexpr std::size_t heldEntries = 50000;
    // Worth it once the walk's folders hold at least this many files to
    // test, on average: a folder handed over costs a few tests' time, so a
    // tree of small folders is read fastest by the walk alone.
    static constexpr double minTests = 8;

    // A folder the walk has queued, in the queue's order. The trailing "/"
    // is optional.
    void readAhead(const std::string& folder);

    // As the FileSystem's, in the walk's order: the file pass (mask 63) and
    // the subfolder pass (mask 16) of a folder ending in "/" with pattern
    // "*.*" are served from a helper's reading when one took the folder.
    int openListing(const std::string& folder, const std::string& pattern, int mask, DirEntry& entry,
                    std::unique_ptr<DirListing>& listing);
    // As the FileSystem's: the next file of the folder in hand is answered
    // from its helper's test; anything else is tested in place.
    bool canopenfile(const std::string& path);

    struct State;
    struct Job;
    class Replay;

private:
    std::shared_ptr<State> s_;
    std::shared_ptr<Job> inHand_;  // done by a helper, being used by the walk
    std::size_t nextTest_ = 0;
};

}  // namespace platform
