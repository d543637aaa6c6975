/*
 * Hands out aligned blocks from the C heap, so freeAligned releases them whichever allocator
 * function made them. Blocks of 2 MiB and more start on a large-page boundary and carry the advice
 * to use such pages.
 */
#include "zov/platform/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zov::platform {

void* allocateAligned(size_t alignment, size_t bytes) {
  void* block = nullptr;
  // posix_memalign also needs alignment to be a multiple of sizeof(void*).
  return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}

void freeAligned(void* block) { std::free(block); }

void adviseLargePages(void* block, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (block) madvise(block, bytes, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void* allocateInLargePages(size_t bytes) {
  constexpr size_t kCacheLine = 64;
  constexpr size_t kLargePage = size_t{2} << 20;
  if (bytes < kLargePage) return allocateAligned(kCacheLine, bytes);
  // Transparent huge pages back whole aligned 2 MiB pages only.
  if (bytes > SIZE_MAX - kLargePage) return nullptr;
  // Rounds up to whole pages: 2 MiB + 1 byte becomes 4 MiB. The check above keeps the sum from
  // wrapping.
  const size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* block = allocateAligned(kLargePage, whole);
  adviseLargePages(block, whole);
  return block;
}

size_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageBytes = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageBytes <= 0) return 0;
  const auto bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageBytes);
  return bytes < SIZE_MAX ? static_cast<size_t>(bytes) : SIZE_MAX;
}

}  // namespace zov::platform
