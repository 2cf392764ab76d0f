#pragma once
// Tables of open files. Threads of one process share one table, and every
// open and close takes its lock: two threads that open many files at once
// then slow each other down, a second core adding little. A thread that
// opens files only for itself can have a table of its own.
//
// A descriptor is a number in one table: it is used and closed only by a
// thread of that table. Whoever lets go of it on another thread hands it
// to `close`, which leaves it to the table's own threads.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class FileTable {
public:
    // The calling thread's table.
    static const std::shared_ptr<FileTable>& ofThisThread();

    // Gives the calling thread a table of its own, holding only standard
    // input, output and error. Only at a thread's start, before it opens
    // anything; false (the thread goes on with the process's table) where
    // the kernel refuses.
    static bool makeOwn();

    // Closes fd, a descriptor of this table: at once on one of its threads,
    // else when one of them calls closeLetGo; never once the table is gone,
    // as its descriptors went with it.
    void close(int fd);

    // Closes what other threads let go of in the calling thread's table.
    // Called by every thread that opens files, from time to time.
    static void closeLetGo();

    struct Owner;

private:
    std::mutex mu_;
    std::atomic<bool> pending_{false};
    std::vector<int> letGo_;
    bool gone_ = false;
};

}  // namespace platform
