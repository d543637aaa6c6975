#include "Blocks.h"

#include <system_error>

#include "zov/platform/Memory.h"

namespace frame_loop {

namespace {

// Frames of a large page or more go in whole large pages, which the kernel may hand out a fault each.
constexpr size_t kLargePage = size_t{2} << 20;

// The first write to each page takes its fault; a page is at least this large everywhere we run.
constexpr size_t kSmallPage = 4096;

// A smaller frame's block is aligned as malloc would align it.
constexpr size_t kSmallAlignment = alignof(std::max_align_t);

void touchEveryPage(uint8_t* block, size_t bytes) {
  for (size_t at = 0; at < bytes; at += kSmallPage) block[at] = 0;
}

}  // namespace

size_t blockBytes(size_t frameBytes) {
  return frameBytes >= kLargePage ? (frameBytes + kLargePage - 1) / kLargePage * kLargePage : frameBytes;
}

Block newBlock(size_t frameBytes) {
  const size_t bytes = blockBytes(frameBytes);
  if (bytes == frameBytes) return Block(static_cast<uint8_t*>(zov::platform::allocateAligned(kSmallAlignment, bytes)));
  void* p = zov::platform::allocateAligned(kLargePage, bytes);
  zov::platform::adviseLargePages(p, bytes);
  return Block(static_cast<uint8_t*>(p));
}

BlockSupply::~BlockSupply() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Block BlockSupply::take() {
  {
    std::lock_guard hold(lock_);
    if (!ready_.empty()) {
      Block block = std::move(ready_.back());
      ready_.pop_back();
      changed_.notify_all();
      return block;
    }
  }
  return newBlock(frameBytes_);
}

void BlockSupply::keepReady(size_t count) {
  std::vector<Block> released;  // freed outside the lock
  {
    std::lock_guard hold(lock_);
    if (count == wanted_) return;
    wanted_ = count;
    while (ready_.size() > count) {
      released.push_back(std::move(ready_.back()));
      ready_.pop_back();
    }
    if (count > 0 && !thread_.joinable()) {
      try {
        thread_ = std::thread(&BlockSupply::run, this);
      } catch (const std::system_error&) {
        wanted_ = 0;  // no thread: the caller makes every block itself
      }
    }
  }
  changed_.notify_all();
}

size_t BlockSupply::readyCount() {
  std::lock_guard hold(lock_);
  return ready_.size();
}

void BlockSupply::run() {
  std::unique_lock hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return stopping_ || ready_.size() < wanted_; });
    if (stopping_) return;
    hold.unlock();
    Block block = newBlock(frameBytes_);
    if (block) touchEveryPage(block.get(), blockBytes(frameBytes_));
    hold.lock();
    // Without memory the supply rests until the wish changes; the caller's own attempt reports it.
    if (!block) {
      const size_t failedAt = wanted_;
      changed_.wait(hold, [&] { return stopping_ || wanted_ != failedAt; });
      continue;
    }
    if (ready_.size() < wanted_) {
      ready_.push_back(std::move(block));
      continue;
    }
    hold.unlock();  // no longer wanted: released outside the lock
    block.reset();
    hold.lock();
  }
}

}  // namespace frame_loop
