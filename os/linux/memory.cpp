// Large buffers from an anonymous mapping aligned to 2 MiB and advised for
// transparent huge pages: where the system allows them, touching such a
// buffer costs one fault each 2 MiB. Where it does not, the advice is
// ignored and the mapping is plain memory.
#include <sys/mman.h>

#include <cstdint>

#include "memory/large_buffer.h"

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

std::size_t MappedSize(std::size_t size) { return (size + HugePage - 1) / HugePage * HugePage; }

}  // namespace

LargeBuffer ReserveLargeBuffer(std::size_t size) {
    if (size == 0) return {};
    const std::size_t mapped = MappedSize(size);
    // One huge page more than needed, so that an aligned region fits; the
    // ends beyond it are given back.
    void* region = ::mmap(nullptr, mapped + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return {};
    const auto start = reinterpret_cast<std::uintptr_t>(region);
    const std::uintptr_t aligned = (start + HugePage - 1) / HugePage * HugePage;
    if (aligned > start) ::munmap(region, aligned - start);
    const std::uintptr_t end = start + mapped + HugePage;
    if (end > aligned + mapped) ::munmap(reinterpret_cast<void*>(aligned + mapped), end - (aligned + mapped));
    ::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
    return {reinterpret_cast<char*>(aligned), size};
}

void ReleaseLargeBuffer(LargeBuffer& buffer) {
    if (buffer.data) ::munmap(buffer.data, MappedSize(buffer.size));
    buffer = {};
}
