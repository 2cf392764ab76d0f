#pragma once
// The breadth-first walk over the folder queue. Helpers read the folders
// (FolderPool); the walk, on the window thread, takes what each found in the
// queue's order, shows it, appends the pictures and queues each real folder
// once, and hands the folders queued next to the helpers. It asks the file
// system nothing itself.
#include "lists/dyngrid_unit.h"
#include "platform/fs/dirlist.h"
#include "scan/pool.h"
#include "scan/records.h"

#include <set>
#include <string>
#include <vector>

namespace scan {

// What the walk shows, and how it keeps the window alive: the scan window.
class WalkWindow {
public:
    virtual ~WalkWindow() = default;
    // The row in hand, also an empty one.
    virtual void showFolder(const std::string& cur) = 0;
    // A folder's read begins, or has ended: the spinner rests.
    virtual void readBegins() = 0;
    virtual void readEnds() = 0;
    // A pass of the reader begins (its state: 0 files, 2 subfolders).
    virtual void showPass(int state) = 0;
    virtual void log(const std::string& line) = 0;
    // The user closed the window: the walk is to stop.
    virtual bool closed() const = 0;
    // Inside a folder: moves the spinner, handles events and paints as they
    // are due; the seconds until the next is due.
    virtual double tick() = 0;
    // After a folder: events or a paint, as due.
    virtual void between() = 0;
};

// Appends path to column 0 of list; the first path goes into the empty row 0.
void appendPath(TdynGrid& list, std::string path);

class Walk {
public:
    // The folders of the walk go to folders, its pictures to pictures;
    // list: the types, as ".BMP,.JPG,"; inFlight as for FolderPool.
    Walk(WalkWindow& window, TdynGrid& folders, TdynGrid& pictures, platform::FileSystem& fs, const std::string& list,
         bool recursive, int inFlight);
    // Walks from dir (ending in "/"); false where it is no folder. A cancel
    // ends it after the folder in hand, or once that has brought no news for
    // the patience; folders read ahead are not waited for.
    bool run(const std::string& dir);

private:
    // Shows what the read of row (the folder cur) found, as it comes.
    void replayFolder(int row, const std::string& cur);
    void replay(Record& r, const std::string& cur);
    // Hands the folders queued after row to the pool, as far ahead as it
    // reads, half of that at a time.
    void queueAhead(int row);
    // Appends to out what the read of row found since; true once it has
    // ended. Waits for news with the window alive; throws Cancelled once the
    // walk gives up on row after a cancel.
    bool news(int row, std::vector<Record>& out);

    WalkWindow& window_;
    TdynGrid& folders_;
    TdynGrid& pictures_;
    const bool recursive_;
    FolderPool pool_;
    std::set<platform::FolderId> visited_;  // each real folder is queued once
    int queued_ = 0;                        // rows handed to the pool
    bool cancelled_ = false;                // the pool was told
    std::vector<Record> records_;           // taken, not yet shown
};

}  // namespace scan
