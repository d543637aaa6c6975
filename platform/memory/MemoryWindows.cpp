#include <malloc.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "zov/platform/Memory.h"

namespace zov::platform {

// Wine's _aligned_malloc wraps a size near SIZE_MAX around and answers a small block.
void* allocateAligned(size_t alignment, size_t bytes) {
  return bytes > SIZE_MAX - alignment ? nullptr : _aligned_malloc(bytes, alignment);
}

void freeAligned(void* block) { _aligned_free(block); }

// Large pages on Windows need a privilege a plug-in's host does not hold.
void adviseLargePages(void*, size_t) {}

// Plain memory: large pages need the privilege above.
void* allocateInLargePages(size_t bytes) { return allocateAligned(64, bytes); }

size_t physicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<size_t>(std::min<DWORDLONG>(status.ullTotalPhys, SIZE_MAX));
}

}  // namespace zov::platform
