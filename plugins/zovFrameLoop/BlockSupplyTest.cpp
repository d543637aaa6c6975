// The supply of fresh blocks on its own thread: it readies what is asked, never more, hands out what
// it has and lets the rest go, and stops with work in hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Blocks.h"

namespace {

using zov::frame_loop::Block;
using zov::frame_loop::blockBytes;
using zov::frame_loop::BlockSupply;

// Polls until the supply holds `count` ready blocks; a slow emulated machine gets ample time.
bool becomesReady(BlockSupply& supply, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (supply.readyCount() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(BlockSupply, ReadiesWhatIsAskedAndLetsTheRestGo) {
  for (size_t frameBytes : {size_t{12345}, size_t{3} << 20}) {  // small blocks, and whole large pages
    SCOPED_TRACE(frameBytes);
    BlockSupply supply(frameBytes);
    EXPECT_EQ(supply.readyCount(), 0u);  // nothing before it is asked
    supply.keepReady(2);
    ASSERT_TRUE(becomesReady(supply, 2));
    Block first = supply.take();
    ASSERT_TRUE(first);
    std::memset(first.get(), 7, blockBytes(frameBytes));  // the whole block is the caller's
    ASSERT_TRUE(becomesReady(supply, 2));                 // and the supply makes up for it
    supply.keepReady(1);
    EXPECT_EQ(supply.readyCount(), 1u);
    supply.keepReady(0);
    EXPECT_EQ(supply.readyCount(), 0u);
    Block own = supply.take();  // with none ready, made on the caller's thread
    ASSERT_TRUE(own);
    std::memset(own.get(), 9, blockBytes(frameBytes));
    supply.keepReady(2);  // and destroyed while it may be making them
  }
}

}  // namespace
