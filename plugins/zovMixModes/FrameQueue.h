// The queue of distinct pictures: copies of a frame's N bytes, oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "zov/platform/Memory.h"

inline constexpr size_t kMaxQueued = 25;

struct FreeFrameBlock {
  void operator()(uint8_t* p) const { zov::platform::freeAligned(p); }
};
using FrameBlock = std::unique_ptr<uint8_t[], FreeFrameBlock>;

// A frame's bytes at a cache line's start, so that every picture of an instance lies alike against the
// lanes' registers and stores past the cache reach all of them, and in large pages where the system has
// them (a pass walks several pictures at once); null without memory.
inline FrameBlock newFrameBlock(size_t bytes) {
  return FrameBlock(static_cast<uint8_t*>(zov::platform::allocateInLargePages(bytes)));
}

// Copies of N bytes, oldest first. A block that leaves is kept for a later push, so a changing source
// neither allocates nor faults in a frame's pages each time; there are never more than 25 blocks.
class FrameQueue {
 public:
  explicit FrameQueue(size_t frameBytes) : bytes_(frameBytes) {
    blocks_.reserve(kMaxQueued);
    spares_.reserve(kMaxQueued);
  }

  size_t size() const { return blocks_.size(); }
  const uint8_t* at(size_t index) const { return blocks_[index].get(); }
  const uint8_t* back() const { return blocks_.back().get(); }

  // A block at the back for a picture the caller writes; null, queueing nothing, without memory for it.
  uint8_t* pushBlock() {
    FrameBlock block;
    if (!spares_.empty()) {
      block = std::move(spares_.back());
      spares_.pop_back();
    } else {
      block = newFrameBlock(bytes_);
      if (!block) return nullptr;
    }
    blocks_.push_back(std::move(block));
    return blocks_.back().get();
  }

  void remove(size_t index) {
    if (index >= blocks_.size()) return;
    spares_.push_back(std::move(blocks_[index]));
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
  }

 private:
  size_t bytes_;
  std::vector<FrameBlock> blocks_;
  std::vector<FrameBlock> spares_;
};
