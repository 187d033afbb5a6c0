// Large buffers on Windows are plain memory: large pages there need a
// privilege that users do not hold. Each comes from VirtualAlloc, so that it
// starts on a boundary of 64 KiB, which the unbuffered read-back of new files
// needs (a multiple of the disk's sector); the waste of a region is less than
// 64 KiB beside at least 256 KiB.
#include <windows.h>

#include "memory/large_buffer.h"

LargeBuffer ReserveLargeBuffer(std::size_t size) {
    if (size == 0) return {};
    void* region = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    return {static_cast<char*>(region), region != nullptr ? size : 0};
}

void ReleaseLargeBuffer(LargeBuffer& buffer) {
    if (buffer.data) ::VirtualFree(buffer.data, 0, MEM_RELEASE);
    buffer = {};
}
