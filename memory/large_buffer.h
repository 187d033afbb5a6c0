// Memory for large buffers that costs little to touch: a page of memory
// first touched costs a fault, and a run over a large file touches many.
// Where the system has huge pages (Linux), a region advised for them takes a
// fault every 2 MiB instead of every 4 KiB; elsewhere it is plain memory.
// Declared here for the portable code; each OS's layer (os/*/memory.cpp)
// reserves and releases the regions.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>

struct LargeBuffer {
    char* data = nullptr;
    std::size_t size = 0;  // what was asked for; more may be mapped
};

// Null data when there is not that much memory. A region starts on a page
// boundary at least (4 KiB), as reads that bypass the system's cache need.
LargeBuffer ReserveLargeBuffer(std::size_t size);
void ReleaseLargeBuffer(LargeBuffer& buffer);

// Only what is at least this large comes from such a region; smaller blocks
// are not worth a mapping of their own.
inline constexpr std::size_t LargeBufferThreshold = std::size_t{256} << 10;

// A standard allocator over ReserveLargeBuffer, for containers that may grow large.
template <typename T>
struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) {}
    T* allocate(std::size_t count) {
        const std::size_t size = count * sizeof(T);
        if (size < LargeBufferThreshold) return std::allocator<T>().allocate(count);
        const LargeBuffer buffer = ReserveLargeBuffer(size);
        if (!buffer.data) throw std::bad_alloc();
        return reinterpret_cast<T*>(buffer.data);
    }
    void deallocate(T* data, std::size_t count) {
        const std::size_t size = count * sizeof(T);
        if (size < LargeBufferThreshold) return std::allocator<T>().deallocate(data, count);
        LargeBuffer buffer{reinterpret_cast<char*>(data), size};
        ReleaseLargeBuffer(buffer);
    }
    template <typename U>
    bool operator==(const LargeBufferAllocator<U>&) const { return true; }
};

// A file's bytes, held in such memory: a settings file may be large.
using FileBytes = std::basic_string<char, std::char_traits<char>, LargeBufferAllocator<char>>;
