// The least a scan of pictures can do:
//
//   open_floor FOLDER [THREADS]
//
// lists every folder under FOLDER, then opens every .jpg and .bmp file for
// reading and closes it again, THREADS at once (default: the cores this
// process may use), with nothing else around it: no window, no records, no
// order. Prints how many pictures it opened. The share bench times it beside
// the program, so that a ratio to find(1) can be told from what the opens
// themselves cost; on a share, at the THREADS its sweep found the client
// answers the most opens a second at.
//
// Folders are listed side by side, each by one thread. The opens are
// claimed a few pictures of one folder at a time, taking the folders in
// turn, so that all threads open one folder of many pictures as they do
// many small ones, and as many folders at once as there are (a kernel may
// look up names in one folder one at a time). Each thread has a table of
// open files of its own (threads opening files at once otherwise wait for
// the shared table's lock), and opens a picture relative to its folder,
// which it opens once for the pictures it claims there.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <strings.h>
#include <unistd.h>

namespace {

struct Picture {
    std::size_t folder;  // index in folders
    std::string name;
};

std::mutex mu;
std::condition_variable more;
std::vector<std::string> folders;  // every folder found, ending in "/"
std::deque<std::size_t> unlisted;  // of them, those still to list
int listing = 0;                   // folders being listed
std::vector<Picture> pictures;  // each folder's together
// Runs of pictures of one folder, [first, end) in pictures, in the order
// they are claimed.
struct Run {
    std::size_t first, end;
};
std::vector<Run> runs;
std::atomic<std::size_t> nextRun{0};
std::atomic<long> opened{0};
constexpr std::size_t runLength = 16;

bool picture(const char* name)
{
    const std::size_t n = std::strlen(name);
    return n >= 4 && (strcasecmp(name + n - 4, ".jpg") == 0 || strcasecmp(name + n - 4, ".bmp") == 0);
}

void list()
{
    std::vector<char> buffer(32768);
    for (;;) {
        std::string folder;
        std::size_t index = 0;
        {
            std::unique_lock lock(mu);
            more.wait(lock, [] { return !unlisted.empty() || listing == 0; });
            if (unlisted.empty()) return;
            index = unlisted.front();
            unlisted.pop_front();
            folder = folders[index];
            ++listing;
        }
        std::vector<std::string> subfolders, found;
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (ssize_t n; fd >= 0 && (n = getdents64(fd, buffer.data(), buffer.size())) > 0;) {
            for (ssize_t off = 0; off < n;) {
                const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + off);
                off += d->d_reclen;
                if (d->d_type == DT_DIR && std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
                    subfolders.push_back(folder + d->d_name + "/");
                } else if (d->d_type == DT_REG && picture(d->d_name)) {
                    found.emplace_back(d->d_name);
                }
            }
        }
        if (fd >= 0) close(fd);
        std::lock_guard lock(mu);
        for (std::string& s : subfolders) {
            unlisted.push_back(folders.size());
            folders.push_back(std::move(s));
        }
        for (std::string& f : found) pictures.push_back({index, std::move(f)});
        --listing;
        more.notify_all();
    }
}

// The runs of every folder's pictures, the folders taking turns.
void makeRuns()
{
    std::vector<Run> ofFolder;  // what is left of each folder's pictures
    for (std::size_t i = 0; i < pictures.size();) {
        std::size_t end = i;
        while (end < pictures.size() && pictures[end].folder == pictures[i].folder) ++end;
        ofFolder.push_back({i, end});
        i = end;
    }
    for (bool more = true; more;) {
        more = false;
        for (Run& r : ofFolder) {
            if (r.first == r.end) continue;
            const std::size_t end = std::min(r.end, r.first + runLength);
            runs.push_back({r.first, end});
            r.first = end;
            more = true;
        }
    }
}

void openAll()
{
    long mine = 0;
    for (std::size_t k; (k = nextRun.fetch_add(1)) < runs.size();) {
        const Run r = runs[k];
        const int dirfd = open(folders[pictures[r.first].folder].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t i = r.first; i < r.end; ++i) {
            const int f = openat(dirfd, pictures[i].name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (f >= 0) {
                close(f);
                ++mine;
            }
        }
        if (dirfd >= 0) close(dirfd);
    }
    opened += mine;
}

void onThreads(int n, void (*work)())
{
    std::vector<std::thread> threads(static_cast<std::size_t>(n));
    for (std::thread& t : threads) {
        t = std::thread([work] {
            close_range(3, ~0U, CLOSE_RANGE_UNSHARE);
            work();
        });
    }
    for (std::thread& t : threads) t.join();
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::atoi(argv[2]) < 1)) {
        std::fprintf(stderr, "usage: open_floor FOLDER [THREADS]\n");
        return 2;
    }
    const int threads = argc == 3 ? std::atoi(argv[2]) : usableCores();
    std::string top = argv[1];
    if (top.back() != '/') top += '/';
    folders.push_back(top);
    unlisted.push_back(0);
    onThreads(threads, list);
    makeRuns();
    onThreads(threads, openAll);
    std::printf("%ld\n", opened.load());
    return 0;
}
