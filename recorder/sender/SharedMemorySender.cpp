/*
 * Creates a shared-memory block named after a channel number and feeds frames into it through a
 * ring of slots. Each slot begins with a full flag: send fills a slot only while that flag is 0
 * and then sets it, so the flag has to be cleared before the slot can be used again. Both ways of
 * making a sender end in the same private constructor, which fills in the header and sets writer
 * present last. The destructor clears writer present unless crash was called first.
 */
#include "zov/sender/SharedMemorySender.h"

#include <cstring>
#include <random>
#include <stdexcept>

#include "zov/FrameBuffer.h"

namespace zov::sender {

using zov::platform::SharedMemory;

namespace {

// 0 when no frame buffer can be made for the format.
uint32_t formatFrameBytes(const VideoInfoStruct& format) {
  auto access = createFrameBuffer(format);
  return access ? static_cast<uint32_t>(access->frameBytes()) : 0;
}

// Enough tries that a machine serving thousands of blocks still leaves a free channel found.
constexpr int kChannelTries = 4096;

}  // namespace

uint16_t SharedMemorySender::randomChannel() {
  // Seeded from the system's entropy, so processes started together (pids close or equal in
  // containers) still pick apart.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> channels(1, 0xFFFF);
  return static_cast<uint16_t>(channels(generator));
}

std::unique_ptr<SharedMemorySender> SharedMemorySender::serve(uint16_t channel, const VideoInfoStruct& format,
                                                              uint32_t slotCount, uint32_t frameBytes) {
  if (frameBytes == 0) frameBytes = formatFrameBytes(format);
  auto memory = SharedMemory::create(SharedFrameBlock::name(channel),
                                     static_cast<size_t>(SharedFrameBlock::blockBytes(slotCount, frameBytes)));
  if (!memory) return nullptr;
  // The constructor taking the memory is private, so std::make_unique could not reach it.
  return std::unique_ptr<SharedMemorySender>(
      new SharedMemorySender(std::move(*memory), channel, format, slotCount, frameBytes));
}

// The frame size is resolved twice, for the block's size and for the slot offsets; both must give
// the same number or slots would not line up with the block.
SharedMemorySender::SharedMemorySender(const VideoInfoStruct& format, uint32_t slotCount, uint32_t frameBytes)
    : SharedMemorySender(
          claimFreeChannel(SharedFrameBlock::blockBytes(slotCount, frameBytes ? frameBytes : formatFrameBytes(format))),
          format, slotCount, frameBytes ? frameBytes : formatFrameBytes(format)) {}

SharedMemorySender::Claimed SharedMemorySender::claimFreeChannel(uint64_t bytes) {
  for (int i = 0; i < kChannelTries; ++i) {
    const uint16_t channel = randomChannel();
    // Creating the block is itself the test for a free channel, so no other process can slip in
    // between a check and the creation. Any failure just costs one more draw.
    if (auto memory = SharedMemory::create(SharedFrameBlock::name(channel), static_cast<size_t>(bytes)))
      return {std::move(*memory), channel};
  }
  throw std::runtime_error("no free channel for a shared-memory block");
}

SharedMemorySender::SharedMemorySender(Claimed claimed, const VideoInfoStruct& format, uint32_t slotCount,
                                       uint32_t frameBytes)
    : SharedMemorySender(std::move(claimed.memory), claimed.channel, format, slotCount, frameBytes) {}

SharedMemorySender::SharedMemorySender(SharedMemory memory, uint16_t channel, const VideoInfoStruct& format,
                                       uint32_t slotCount, uint32_t frameBytes)
    : memory_(std::move(memory)), channel_(channel), frameBytes_(frameBytes), slotCount_(slotCount) {
  announce(format);
  // Slot offsets depend on this value, so it stays fixed for the block's life, unlike the format.
  setHeader(SharedFrameBlock::kFrameBytes, frameBytes_);
  setHeader(SharedFrameBlock::kSlotCount, slotCount_);
  setWriterPresent(true);
}

SharedMemorySender::~SharedMemorySender() {
  // Runs before memory_ is destroyed, so the block is still mapped for this write.
  if (memory_.data() && !crashed_) setWriterPresent(false);
}

void SharedMemorySender::crash() {
  memory_.unlinkName();
  crashed_ = true;
}

uint8_t* SharedMemorySender::slot(uint32_t index) const {
  return memory_.data() + SharedFrameBlock::slotOffset(index, frameBytes_);
}

bool SharedMemorySender::send(const void* frame, size_t bytes) {
  // Checked before the slot is touched: a longer frame would run into the next slot's flag.
  if (bytes > frameBytes_) throw std::invalid_argument("frame larger than the block's frame bytes");
  uint8_t* next = slot(nextSlot_);
  // nextSlot_ stays put on this path, so a retry waits for the same slot and the ring order holds.
  if (zov::platform::loadShared8(next) != 0) return false;
  std::memcpy(next + SharedFrameBlock::kSlotFrameOffset, frame, bytes);
  // Must follow the copy, or a reader could take a half-written frame.
  zov::platform::storeShared8(next, 1);
  // With 3 slots the order is 0, 1, 2, 0.
  nextSlot_ = (nextSlot_ + 1) % slotCount_;
  return true;
}

void SharedMemorySender::announce(const VideoInfoStruct& format) {
  setHeader(SharedFrameBlock::kWidth, format.frameWidth);
  setHeader(SharedFrameBlock::kHeight, format.frameHeight);
  setHeader(SharedFrameBlock::kDepth, format.bitDepth);
  setHeader(SharedFrameBlock::kOrientation, format.orientation);
}

void SharedMemorySender::setWriterPresent(bool present) {
  setHeader(SharedFrameBlock::kWriterPresent, present ? 1 : 0);
}

uint32_t SharedMemorySender::header(HeaderWord word) const {
  // The word's value is a byte offset into the block, not an index.
  return zov::platform::loadShared32(memory_.data() + word);
}

void SharedMemorySender::setHeader(HeaderWord word, uint32_t value) {
  zov::platform::storeShared32(memory_.data() + word, value);
}

bool SharedMemorySender::slotFull(uint32_t index) const { return zov::platform::loadShared8(slot(index)) != 0; }

// Leaves nextSlot_ alone: setting the flag of the slot due next makes send return false until it
// is cleared.
void SharedMemorySender::setSlotFull(uint32_t index, bool full) {
  zov::platform::storeShared8(slot(index), full ? 1 : 0);
}

}  // namespace zov::sender
