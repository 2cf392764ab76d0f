#include "platform/base/helpers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <malloc.h>
#include <sched.h>

namespace platform {

namespace {
// Constant-initialised and trivially destroyed: a helper still running at
// exit may touch it safely.
constinit std::atomic<int> alive{0};
}  // namespace

std::thread startHelper(std::function<void()> body)
{
    alive.fetch_add(1);
    try {
        return std::thread([b = std::move(body)]() mutable {
            {
                // Moved into this scope so that the body's captures are gone
                // before the count drops.
                std::function<void()> run = std::move(b);
                try {
                    run();
                } catch (...) {
                }
            }
            alive.fetch_sub(1);
        });
    } catch (...) {
        alive.fetch_sub(1);
        throw;
    }
}

void leaveBehind(std::thread& t)
{
    if (t.joinable()) t.detach();
}

int helpersAlive() { return alive.load(); }

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void mapLargeBlocks()
{
    // A fixed threshold also ends glibc's raising of it.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void exitIfHelpersAlive(int status)
{
    if (alive.load() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
}

}  // namespace platform
