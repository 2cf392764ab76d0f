#pragma once
// The walk's file-system questions asked ahead and many at a time, for
// folders where every request is a round trip (a network share, a phone).
// The walk still asks its questions one after the other, in its own order;
// the answers were fetched ahead by helper threads and are handed back in
// that order, exceptions included, so the walk cannot tell the difference
// but for the time it takes.
//
// Helper threads only call the wrapped FileSystem's openListing (one lister
// per folder, a listing read start to end), canopenfile and isdir, and the
// walk's Predict; those must be safe to call from several threads at once.
// claimFolder stays with the walk's thread.
#include "platform/dirlist.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// How far the walk is served ahead: questions asked and folders listed
// before the walk comes to them. It starts as small as a fast share needs
// and grows while the walk waits on late answers with the window full: a
// share that looks names up one at a time per folder answers faster the
// more folders it is asked in at once.
class AheadWindow {
public:
    // A question ahead costs about 200 bytes and a folder listed ahead its
    // entries (at most Overlap::bufferedSteps in all): at the bounds under
    // 3 MB. A share that looks a folder's names up one at a time answers as
    // many folders at once as are asked ahead: 128 of them keep 20 ms a round
    // trip well under the time find takes.
    static constexpr std::size_t minQuestions = 256;
    static constexpr std::size_t maxQuestions = 4096;
    static constexpr std::size_t minFolders = 16;
    static constexpr std::size_t maxFolders = 128;
    // A wait this long is a round trip of a share, not a hand-off between
    // threads; a local disk answers in microseconds. It takes lateWaits of
    // them in a row, so that a busy machine's odd slow hand-off grows nothing.
    static constexpr std::chrono::microseconds late{1000};
    static constexpr int lateWaits = 3;

    std::size_t questions() const { return questions_; }
    std::size_t folders() const { return folders_; }

    // The walk waited this long for an answer; full: the window held as
    // many questions or folders as it allows when the wait began, so a
    // larger one would have asked sooner. True when the window grew: each
    // growth doubles the questions and the folders.
    bool waited(std::chrono::steady_clock::duration d, bool full);

private:
    std::size_t questions_ = minQuestions;
    std::size_t folders_ = minFolders;
    int lateInARow_ = 0;
};

class Overlap {
public:
    enum class Question { none, canopenfile, isdir };
    // Which question the walk will ask about an entry of folder's pass with
    // this mask; asked ahead, so it must not depend on earlier answers. The
    // listers call it, several at once.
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

    // Listers (folders read at once) and questions answered at once, at
    // most; how many are asked ahead of the walk is the AheadWindow's. Fewer
    // start, and more as the window's folders grow: a helper for each, and
    // where round trips are long (a VPN) up to three, which keep a folder's
    // lookups going while its opens are on the way. A folder is two listings
    // of a few round trips each, which 16 listers keep ahead of the answers.
    // A sleeping helper costs little: kernel memory and its stack's pages.
    static constexpr int listers = 16;
    static constexpr int inFlight = 256;
    // Steps of listings read ahead but not yet used, beyond the folder in
    // hand: a folder of a million names is read ahead no further than this.
    static constexpr std::size_t bufferedSteps = 20000;

    // The window as it stands.
    AheadWindow window() const;

    struct State;

private:
    std::shared_ptr<State> s_;
};

}  // namespace platform
