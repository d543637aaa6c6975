/*
 * Writes video frames into a named shared-memory block: a header followed by a ring of equal
 * slots. The constructor replaces the block, fills in the header and only then marks the writer
 * present; the destructor clears that mark. Each send copies one frame into the next slot,
 * provided the slot's first byte reads 0. That byte is the handover: send sets it to 1, and
 * nothing here sets it back to 0.
 */
#include "zov/test/SharedMemorySender.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "zov/FrameBuffer.h"

namespace zov::test {

using zov::platform::SharedMemory;

namespace {

uint32_t formatFrameBytes(const VideoInfoStruct& format) {
  auto access = createFrameBuffer(format);
  return access ? static_cast<uint32_t>(access->frameBytes()) : 0;
}

}  // namespace

SharedMemory SharedMemorySender::make(const std::string& name, size_t bytes) {
  SharedMemory::remove(name);
  auto memory = SharedMemory::create(name, bytes);
  if (!memory) throw std::runtime_error("cannot create the shared-memory block " + name);
  return std::move(*memory);
}

SharedMemorySender::SharedMemorySender(uint16_t channel, const VideoInfoStruct& format, uint32_t slotCount,
                                       uint32_t frameBytes)
    : memory_(make(
          blockName(channel),
          kHeaderBytes + size_t{slotCount} * ((frameBytes ? frameBytes : formatFrameBytes(format)) + kSlotExtraBytes))),
      frameBytes_(frameBytes ? frameBytes : formatFrameBytes(format)),
      slotCount_(slotCount) {
  announce(format);
  setHeader(kFrameBytes, frameBytes_);
  setHeader(kSlotCount, slotCount_);
  setWriterPresent(true);
}

SharedMemorySender::~SharedMemorySender() { setWriterPresent(false); }

std::string SharedMemorySender::blockName(uint16_t channel) {
  char name[32];
  // Four hex digits, padded with zeros: channel 26 gives ZOV_MEM_DATA_001a.
  std::snprintf(name, sizeof name, "ZOV_MEM_DATA_%04x", static_cast<unsigned>(channel));
  return name;
}

bool SharedMemorySender::send(const void* frame, size_t bytes) {
  if (bytes > frameBytes_) throw std::invalid_argument("frame larger than the block's frame bytes");
  uint8_t* slot = memory_.data() + kHeaderBytes + size_t{nextSlot_} * (frameBytes_ + kSlotExtraBytes);
  // A full slot leaves nextSlot_ where it is, so the next call tries the same slot and the frames
  // keep their order.
  if (zov::platform::loadShared8(slot) != 0) return false;
  std::memcpy(slot + 4, frame, bytes);
  // Marked full only after the copy, so the mark never precedes the pixels.
  zov::platform::storeShared8(slot, 1);
  // With 3 slots the index runs 0, 1, 2, 0.
  nextSlot_ = (nextSlot_ + 1) % slotCount_;
  return true;
}

// Leaves the frame bytes and slot count alone, so the slots stay where they are when another
// format is announced.
void SharedMemorySender::announce(const VideoInfoStruct& format) {
  setHeader(kWidth, format.frameWidth);
  setHeader(kHeight, format.frameHeight);
  setHeader(kDepth, format.bitDepth);
  setHeader(kOrientation, format.orientation);
}

void SharedMemorySender::setWriterPresent(bool present) { setHeader(kWriterPresent, present ? 1 : 0); }

uint32_t SharedMemorySender::header(HeaderWord word) const {
  return zov::platform::loadShared32(memory_.data() + word);
}

void SharedMemorySender::setHeader(HeaderWord word, uint32_t value) {
  zov::platform::storeShared32(memory_.data() + word, value);
}

bool SharedMemorySender::slotFull(uint32_t slot) const {
  return zov::platform::loadShared8(memory_.data() + kHeaderBytes + size_t{slot} * (frameBytes_ + kSlotExtraBytes)) !=
         0;
}

}  // namespace zov::test
