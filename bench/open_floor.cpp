// The least a scan of pictures can do: list every folder under the one
// given and open every .jpg and .bmp file for reading, then close it, on as
// many threads as there are cores, with nothing else around it (no window,
// no records, no order). Prints how many pictures it opened. The share
// bench times it beside the program on a local disk, so that a ratio to
// find(1) can be told from what the opens themselves cost.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

std::mutex mu;
std::condition_variable more;
std::deque<std::string> folders;
int unfinished = 0;  // folders queued or being read
long opened = 0;

bool picture(const char* name)
{
    const std::size_t n = std::strlen(name);
    return n >= 4 && (strcasecmp(name + n - 4, ".jpg") == 0 || strcasecmp(name + n - 4, ".bmp") == 0);
}

void reader()
{
    std::vector<char> buffer(32768);
    long mine = 0;
    for (;;) {
        std::string folder;
        {
            std::unique_lock lock(mu);
            more.wait(lock, [] { return !folders.empty() || unfinished == 0; });
            if (folders.empty()) break;
            folder = std::move(folders.front());
            folders.pop_front();
        }
        std::vector<std::string> found;
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (ssize_t n; fd >= 0 && (n = getdents64(fd, buffer.data(), buffer.size())) > 0;) {
            for (ssize_t off = 0; off < n;) {
                const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + off);
                off += d->d_reclen;
                if (d->d_type == DT_DIR && std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
                    found.push_back(folder + "/" + d->d_name);
                } else if (d->d_type == DT_REG && picture(d->d_name)) {
                    const int f = openat(fd, d->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    if (f >= 0) {
                        close(f);
                        ++mine;
                    }
                }
            }
        }
        if (fd >= 0) close(fd);
        std::lock_guard lock(mu);
        for (std::string& f : found) folders.push_back(std::move(f));
        unfinished += static_cast<int>(found.size()) - 1;
        more.notify_all();
    }
    std::lock_guard lock(mu);
    opened += mine;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_floor FOLDER\n");
        return 2;
    }
    folders.emplace_back(argv[1]);
    unfinished = 1;
    std::vector<std::thread> threads(std::max(1u, std::thread::hardware_concurrency()));
    for (std::thread& t : threads) t = std::thread(reader);
    for (std::thread& t : threads) t.join();
    std::printf("%ld\n", opened);
    return 0;
}
