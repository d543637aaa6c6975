// Blocks in large pages: aligned at least to a cache line and every byte asked for usable, on either side
// of the large-page size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "zov/platform/Memory.h"

namespace {

TEST(Memory, LargePageBlocksAreAlignedAndWhole) {
  constexpr size_t kLargePage = size_t{2} << 20;
  for (size_t bytes : {size_t{1}, size_t{100}, kLargePage - 1, kLargePage, kLargePage + 1, 3 * kLargePage + 5}) {
    auto* block = static_cast<uint8_t*>(zov::platform::allocateInLargePages(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << bytes;
    std::memset(block, 0xA5, bytes);
    EXPECT_EQ(block[bytes - 1], 0xA5) << bytes;
    zov::platform::freeAligned(block);
  }
  EXPECT_EQ(zov::platform::allocateInLargePages(SIZE_MAX - 1), nullptr);
}

}  // namespace
