#pragma once
// Confinement for the rest of the program's life, once it is up: the
// pictures it reads may be hostile, and the decoders that read them run in
// this process. From then on the process may read files and folders, talk
// over the Unix sockets it has, and nothing more that could harm the user:
// no writing, creating, renaming, removing, truncating, linking or running
// of files, no changes to their modes, owners, times or extended
// attributes, no TCP, no new non-Unix sockets, no tracing, no signals or
// abstract sockets outside the program. Built on Landlock and seccomp;
// whatever of them the kernel lacks is left out, silently.
#include <cstddef>
#include <cstdint>

namespace platform {

namespace landlock {

// The kernel's Landlock ABI, by the version in which each right appeared.
// Debian's headers name only those up to version 2.
inline constexpr int newestAbi = 7;

inline constexpr std::uint64_t fsExecute = 1ULL << 0;
inline constexpr std::uint64_t fsWriteFile = 1ULL << 1;
// 1 << 2, 1 << 3: read file, read folder; not handled (confine.cpp says why).
inline constexpr std::uint64_t fsRemoveDir = 1ULL << 4;
inline constexpr std::uint64_t fsRemoveFile = 1ULL << 5;
inline constexpr std::uint64_t fsMakeChar = 1ULL << 6;
inline constexpr std::uint64_t fsMakeDir = 1ULL << 7;
inline constexpr std::uint64_t fsMakeReg = 1ULL << 8;
inline constexpr std::uint64_t fsMakeSock = 1ULL << 9;
inline constexpr std::uint64_t fsMakeFifo = 1ULL << 10;
inline constexpr std::uint64_t fsMakeBlock = 1ULL << 11;
inline constexpr std::uint64_t fsMakeSym = 1ULL << 12;
inline constexpr std::uint64_t fsRefer = 1ULL << 13;     // ABI 2
// 1 << 14: truncate (ABI 3); not handled, the system-call filter holds it.
inline constexpr std::uint64_t fsIoctlDev = 1ULL << 15;  // ABI 5
inline constexpr std::uint64_t netBindTcp = 1ULL << 0;     // ABI 4
inline constexpr std::uint64_t netConnectTcp = 1ULL << 1;  // ABI 4
inline constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
inline constexpr std::uint64_t scopeSignal = 1ULL << 1;              // ABI 6

// What a ruleset of the given ABI handles (everything it denies: no rule
// grants any of it) and the size of the ruleset attribute that ABI
// understands. All zero below ABI 1; an ABI newer than ours is treated as
// ours.
struct Ruleset {
    std::uint64_t handledFs = 0;
    std::uint64_t handledNet = 0;
    std::uint64_t scoped = 0;
    std::size_t attrSize = 0;
};
Ruleset rulesetFor(int abi);

}  // namespace landlock

struct Confinement {
    int landlockAbi = 0;     // the ABI the rules were made for; 0: no Landlock
    bool seccomp = false;    // the system-call filter is in force
    int threads = 0;         // threads Landlock holds, the calling one included
    // Threads Landlock could not reach (they block every signal); the
    // system-call filter then denies every thread what Landlock would.
    int threadsFree = 0;
};

// Confines every thread of the process, as far as the kernel allows. Call
// from the window thread once the program is up and before it reads a
// picture. Never fails: a kernel without the means leaves it as it was.
// Does nothing when the test-only switch below is set.
Confinement confineProcess();

// LUMAROLL_TEST_NO_CONFINEMENT=1 leaves the program unconfined. It exists
// only for the program test that proves the confinement from inside: run
// once confined and once not, it shows that its attempts can succeed.
bool confinementSwitchedOff();

}  // namespace platform
