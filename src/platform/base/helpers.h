#pragma once
// Helper threads that may never come back: a call into a share that stopped
// answering does not return, and nothing can make it. One policy for all of
// them, the walk's and the look-ahead's alike:
// - the window thread waits for a helper at most `patience`, then leaves it
//   behind (`leaveBehind`); whatever the helper still touches it must own
//   (shared_ptr), and its late answer is dropped;
// - every helper started by `startHelper` counts as alive until its body and
//   everything the body owned are gone;
// - at exit, `exitProgram` ends the process with _Exit while any helper is
//   alive, so none meets a static that is being destroyed.
#include <chrono>
#include <functional>
#include <thread>

namespace platform {

// How long the window thread waits for a helper that was told to stop.
inline constexpr std::chrono::milliseconds patience{200};

// Starts body on a new thread. An exception that leaves body is swallowed
// (a helper must turn its own failures into values); throws
// std::system_error when no thread can be had.
std::thread startHelper(std::function<void()> body);

// Gives up on t: it may go on inside a call that never returns.
void leaveBehind(std::thread& t);

// Helpers started by startHelper whose body has not ended yet.
int helpersAlive();

// The cores this process may run on (its affinity, as taskset or a
// container sets it), at least 1: more helpers than that only wait for
// each other.
int usableCores();

// Gives every large block (a picture's pixels) a mapping of its own, which
// goes back to the system when the block is freed. Otherwise glibc raises
// its mapping threshold once such a block is freed and keeps the later ones
// in the arena of the thread that made them, and with several helpers
// making pictures the memory of a held key stays. Call it at the start.
void mapLargeBlocks();

// Ends the program with status: through _Exit while a helper is alive
// (after flushing stdio), else by returning so main can return status.
void exitIfHelpersAlive(int status);

}  // namespace platform
