#include "platform/base/ownfile.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

struct Span {
    std::uintptr_t begin = 0, end = 0;
};

// The addresses the program's own segments were loaded to: the first
// object dl_iterate_phdr names is the program.
int firstObject(dl_phdr_info* info, std::size_t, void* data)
{
    auto& span = *static_cast<Span*>(data);
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD) continue;
        const std::uintptr_t b = (info->dlpi_addr + p.p_vaddr) & ~(page - 1);
        const std::uintptr_t e = (info->dlpi_addr + p.p_vaddr + p.p_memsz + page - 1) & ~(page - 1);
        if (span.begin == span.end) span = {b, e};
        if (b < span.begin) span.begin = b;
        if (e > span.end) span.end = e;
    }
    return 1;
}

struct Mapping {
    std::uintptr_t begin, end;
    int prot;
};

// The mappings of a file inside span, from /proc/self/maps.
std::vector<Mapping> fileMappingsIn(Span span)
{
    std::vector<Mapping> found;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return found;
    std::string text;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            close(fd);
            return {};
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        std::uintptr_t b = 0, e = 0;
        char perms[5] = {};
        unsigned long long offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s %llx %x:%x %llu", &b, &e, perms, &offset,
                        &major, &minor, &inode) != 7)
            continue;
        // Without an inode it is memory of its own already (the .bss).
        if (inode == 0 || b < span.begin || e > span.end || perms[3] != 'p') continue;
        const int prot = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                         (perms[2] == 'x' ? PROT_EXEC : 0);
        found.push_back({b, e, prot});
    }
    return found;
}

// Word by word, by hand: the data segment holds the globals' red zones of
// an AddressSanitizer build, which its memcpy would report.
__attribute__((no_sanitize("address"))) void copyWords(const void* from, void* to, std::size_t bytes)
{
    const volatile std::uint64_t* s = static_cast<const volatile std::uint64_t*>(from);
    volatile std::uint64_t* d = static_cast<volatile std::uint64_t*>(to);
    for (std::size_t i = 0; i < bytes / sizeof(std::uint64_t); ++i) d[i] = s[i];
}

// Puts memory of its own with the same contents and rights in m's place.
// mremap swaps it in at once, so this may run from code inside m.
bool replace(const Mapping& m)
{
    const std::size_t length = m.end - m.begin;
    auto* at = reinterpret_cast<void*>(m.begin);
    void* copy = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) return false;
    if (m.prot & PROT_READ) copyWords(at, copy, length);
    if (mprotect(copy, length, m.prot) != 0 ||
        mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, at) == MAP_FAILED) {
        munmap(copy, length);
        return false;
    }
    return true;
}

}  // namespace

bool runFromMemory()
{
    Span span;
    dl_iterate_phdr(firstObject, &span);
    if (span.begin == span.end) return false;
    const std::vector<Mapping> mappings = fileMappingsIn(span);
    // Its pages asked for all at once: one read of them, not a wait for each
    // page by itself (a share answers every request in a round trip).
    for (const Mapping& m : mappings)
        if (m.prot & PROT_READ) madvise(reinterpret_cast<void*>(m.begin), m.end - m.begin, MADV_WILLNEED);
    bool all = true;
    for (const Mapping& m : mappings) {
        // Code that may be run but not read cannot be copied.
        if ((m.prot & PROT_EXEC) && !(m.prot & PROT_READ)) {
            all = false;
            continue;
        }
        all = replace(m) && all;
    }
    return all;
}

}  // namespace platform
