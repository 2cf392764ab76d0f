#pragma once
// Picture bytes held in memory, for the readers' tests and the fuzz targets.
#include "pictures/picture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

// Reads from bytes it does not own: they must outlive it.
class MemorySource : public pictures::ByteSource {
public:
    MemorySource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    explicit MemorySource(const std::vector<unsigned char>& bytes) : MemorySource(bytes.data(), bytes.size()) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t at, void* into, std::size_t n) const override
    {
        if (at >= size_) return 0;
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at));
        std::memcpy(into, data_ + at, count);
        return count;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};

}  // namespace testsupport
