// The memory of recorded frames: one block a frame, and a supply that readies fresh blocks on a
// thread of its own while the host renders.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zov/platform/Memory.h"

namespace frame_loop {

struct FreeBlock {
  void operator()(uint8_t* p) const { zov::platform::freeAligned(p); }
};
using Block = std::unique_ptr<uint8_t[], FreeBlock>;

// The bytes a frame's block takes: whole large pages where the frame fills one.
size_t blockBytes(size_t frameBytes);

// A block for a frame, its memory not yet touched; null when there is none.
Block newBlock(size_t frameBytes);

// The kernel hands out fresh memory a fault per page on its first write and zeroes every page, which
// costs several times the frame's copy. The supply takes those faults on its own thread, between the
// host's frames, and keeps a few blocks ready; when none is ready the caller's thread makes one.
class BlockSupply {
 public:
  explicit BlockSupply(size_t frameBytes) : frameBytes_(frameBytes) {}
  ~BlockSupply();
  BlockSupply(const BlockSupply&) = delete;
  BlockSupply& operator=(const BlockSupply&) = delete;

  // A ready block, or one made here; null when the memory is not there.
  Block take();

  // Keep up to `count` blocks ready; 0 also releases the ready ones. The thread starts with the
  // first wish for blocks.
  void keepReady(size_t count);

  size_t readyCount();

 private:
  void run();

  const size_t frameBytes_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Block> ready_;
  size_t wanted_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace frame_loop
