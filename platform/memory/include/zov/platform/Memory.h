// Large blocks of memory and what the system says about its memory.
#pragma once

#include <cstddef>

namespace zov::platform {

// bytes at an address that is a multiple of alignment (a power of two); null when there is no memory.
void* allocateAligned(size_t alignment, size_t bytes);
// Frees a block of allocateAligned; null is allowed.
void freeAligned(void* block);
// Asks the system to back the block with large pages; advice only, the block works all the same.
void adviseLargePages(void* block, size_t bytes);
// bytes at a cache line's start at least, in large pages where the system gives them to any program and
// the block fills one (then in whole large pages, the last one's tail unused); null when there is no
// memory. Free it with freeAligned.
void* allocateInLargePages(size_t bytes);
// The machine's physical memory in bytes (at most what size_t holds); 0 when the system does not say.
size_t physicalMemoryBytes();

}  // namespace zov::platform
