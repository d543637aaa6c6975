// The block a sender serves to the shared-memory receiver: a header announcing the frame format, then
// a ring of slots, each a full flag and one frame. The receiver and the test sender both lay it out
// from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zov::recorder {

struct SharedFrameBlock {
  // Byte offsets of the header words, each 32 bits, little-endian.
  enum Word : size_t {
    kWidth = 0,
    kHeight = 4,
    kDepth = 8,
    kOrientation = 12,
    kFrameBytes = 16,
    kSlotCount = 20,
    kReadIndex = 28,      // the slot the receiver takes next; advanced by the receiver
    kWriterPresent = 32,  // non-zero while the sender serves the block
    kReaderCount = 36,    // receivers holding the block open; changed only by interlocked steps
  };
  static constexpr size_t kHeaderBytes = 40;
  // A slot: the full flag and 3 unused bytes, the frame, 4 unused bytes.
  static constexpr size_t kSlotFrameOffset = 4;
  static constexpr size_t kSlotExtraBytes = 8;
  static constexpr size_t kNameCapacity = 260;

  // Where slot lies in a block of frames of frameBytes; computed in 64 bits, so no header wraps it.
  static constexpr uint64_t slotOffset(uint32_t slot, uint32_t frameBytes) {
    return kHeaderBytes + uint64_t{slot} * (uint64_t{frameBytes} + kSlotExtraBytes);
  }
  // Bytes of a block whose slotCount slots each hold frameBytes.
  static constexpr uint64_t blockBytes(uint32_t slotCount, uint32_t frameBytes) {
    return slotOffset(slotCount, frameBytes);
  }

  // The block's name for a channel value: "ZOV_MEM_DATA_" and four or more lower-case hex digits.
  static std::string name(uint16_t channel) {
    char text[kNameCapacity];
    std::snprintf(text, sizeof text, "ZOV_MEM_DATA_%04x", static_cast<unsigned>(channel));
    return text;
  }
};

}  // namespace zov::recorder
