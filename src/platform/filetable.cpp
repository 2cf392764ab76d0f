#include "platform/filetable.h"

#include <linux/close_range.h>
#include <unistd.h>

namespace platform {

// The table a thread made its own, ended with the thread.
struct FileTable::Owner {
    std::shared_ptr<FileTable> table;
    ~Owner()
    {
        if (!table) return;
        std::lock_guard lock(table->mu_);
        table->gone_ = true;
        table->letGo_.clear();
    }
};

namespace {

thread_local FileTable::Owner owner;

const std::shared_ptr<FileTable>& processTable()
{
    // Never destroyed: threads may still close descriptors during exit.
    static const auto* table = new std::shared_ptr<FileTable>(std::make_shared<FileTable>());
    return *table;
}

}  // namespace

const std::shared_ptr<FileTable>& FileTable::ofThisThread() { return owner.table ? owner.table : processTable(); }

bool FileTable::makeOwn()
{
    if (owner.table) return true;
    // A copy of the process's table, of which all but 0, 1 and 2 are closed:
    // a helper then holds no other file, socket or pipe open.
    if (close_range(3, ~0U, CLOSE_RANGE_UNSHARE) != 0) return false;
    owner.table = std::make_shared<FileTable>();
    return true;
}

void FileTable::close(int fd)
{
    if (fd < 0) return;
    if (this == ofThisThread().get()) {
        ::close(fd);
        return;
    }
    std::lock_guard lock(mu_);
    if (gone_) return;
    letGo_.push_back(fd);
    pending_.store(true, std::memory_order_release);
}

void FileTable::closeLetGo()
{
    FileTable& t = *ofThisThread();
    if (!t.pending_.load(std::memory_order_acquire)) return;
    std::vector<int> fds;
    {
        std::lock_guard lock(t.mu_);
        fds.swap(t.letGo_);
        t.pending_.store(false, std::memory_order_relaxed);
    }
    for (const int fd : fds) ::close(fd);
}

}  // namespace platform
