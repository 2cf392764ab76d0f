#pragma once
// The portable program file: the launcher, then the blocks of the bundled
// files, then their index, then a trailer. Every block is read and unpacked
// on its own, so several are read at once (a share answers in round trips)
// and unpacked on every core.
//
// index:   u32 entries, then per entry: u8 kind, u8 flags, u32 mode,
//          u16 path length, path, u16 target length, target (links),
//          u64 size (files); then u32 blocks, then per block: u32 entry,
//          u64 offset in the file, u32 raw size, u64 where stored in the
//          program file, u32 stored size (equal to raw: stored as is,
//          else LZ4).
// trailer: u64 index offset, u64 index size, the 16 bytes of `magic`.
#include <cstdint>
#include <string_view>

namespace portable {

inline constexpr std::string_view magic{"lumaroll-bundle1", 16};
inline constexpr std::uint64_t trailerSize = 16 + magic.size();
// Small enough that a big library is read and unpacked by several helpers.
inline constexpr std::uint32_t blockSize = 4u << 20;

enum class Kind : std::uint8_t { file = 0, dir = 1, link = 2 };

// The C++ run time: unpacked only where the system's is older than ours.
inline constexpr std::uint8_t flagRuntime = 1;
// Libraries whose name carries their interface's version (ICU's, and the
// libOpenGL.so.0 that names the system's libGL.so.1): each is unpacked only
// where the system has none by its name.
inline constexpr std::uint8_t flagUnlessSystemHas = 2;

}  // namespace portable
