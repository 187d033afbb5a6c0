// Large buffers on Windows are plain memory: large pages there need a
// privilege that users do not hold, and a 32-bit process has no room to
// spare for aligning regions.
#include <cstdlib>

#include "memory/large_buffer.h"

LargeBuffer ReserveLargeBuffer(std::size_t size) {
    if (size == 0) return {};
    return {static_cast<char*>(std::malloc(size)), size};
}

void ReleaseLargeBuffer(LargeBuffer& buffer) {
    std::free(buffer.data);
    buffer = {};
}
