#pragma once
// The walk's file-system questions asked ahead and many at a time, for
// folders where every request is a round trip (a network share, a phone).
// The walk still asks its questions one after the other, in its own order;
// the answers were fetched ahead by helper threads and are handed back in
// that order, exceptions included, so the walk cannot tell the difference
// but for the time it takes.
//
// Helper threads only call the wrapped FileSystem's openListing (one lister
// per folder, a listing read start to end), canopenfile and isdir; those must
// be safe to call from several threads at once. claimFolder stays with the
// walk's thread.
#include "platform/dirlist.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class Overlap {
public:
    enum class Question { none, canopenfile, isdir };
    // Which question the walk will ask about an entry of folder's pass with
    // this mask; asked ahead, so it must not depend on earlier answers.
    using Predict = std::function<Question(const std::string& folder, int mask, const DirEntry& entry)>;

    // recursive: the walk lists every folder a second time for its subfolders.
    // idle is called about every 10 ms while the walk waits for an answer.
    // cancelled: true once the walk is to stop; an answer still not there
    // `patience` (platform/helpers.h) after that is given up with Cancelled
    // (platform/caller.h).
    Overlap(FileSystem& fs, bool recursive, Predict predict, std::function<void()> idle,
            std::function<bool()> cancelled = {});
    // Stops the helpers; waits for them at most `patience`, calling idle
    // meanwhile (a helper stuck on a dead share is left behind).
    ~Overlap();
    Overlap(const Overlap&) = delete;
    Overlap& operator=(const Overlap&) = delete;

    // A folder the walk has queued, in the queue's order; it may be listed
    // ahead. The trailing "/" is optional. Beyond the folders listed ahead
    // it costs no more than its path.
    void readAhead(const std::string& folder);

    // As FileSystem's, in the walk's order. Listings are served from a
    // reading done ahead when folder is the next one read ahead and the
    // pattern "*.*" with the walk's masks 63 or 16.
    int openListing(const std::string& folder, const std::string& pattern, int mask, DirEntry& entry,
                    std::unique_ptr<DirListing>& listing);
    bool canopenfile(const std::string& path);
    bool isdir(const std::string& path);

    // Listers (folders read at once), questions answered at once, and
    // questions asked ahead of the walk (over several folders).
    static constexpr int listers = 8;
    static constexpr int inFlight = 64;
    static constexpr std::size_t askedAhead = 256;
    // Steps of listings read ahead but not yet used, beyond the folder in
    // hand: a folder of a million names is read ahead no further than this.
    static constexpr std::size_t bufferedSteps = 20000;

    struct State;

private:
    std::shared_ptr<State> s_;
};

}  // namespace platform
