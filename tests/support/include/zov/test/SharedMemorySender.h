// A frame sender serving the recorder's shared-memory block, for tests and demos: the block is laid out
// and filled as a well-behaved sender must, and any header word can be overwritten to play one that is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zov/FreeFrame.h"
#include "zov/platform/SharedMemory.h"

namespace zov::test {

class SharedMemorySender {
 public:
  // Byte offsets of the header words.
  enum HeaderWord : size_t {
    kWidth = 0,
    kHeight = 4,
    kDepth = 8,
    kOrientation = 12,
    kFrameBytes = 16,
    kSlotCount = 20,
    kReadIndex = 28,
    kWriterPresent = 32,
    kReaderCount = 36,
  };
  static constexpr size_t kHeaderBytes = 40;
  static constexpr size_t kSlotExtraBytes = 8;  // full flag and 3 bytes before the frame, 4 bytes after

  // Makes the block for a channel value (replacing a stale one of that name) and serves it: format,
  // frame bytes and slot count are in place before writer present is set. frameBytes 0 means the
  // format's frame size; more leaves room for larger formats announced later. Throws when the block
  // cannot be made.
  SharedMemorySender(uint16_t channel, const VideoInfoStruct& format, uint32_t slotCount, uint32_t frameBytes = 0);
  // Stops serving (writer present 0) and removes the name; receivers still mapping it see the sender gone.
  ~SharedMemorySender();
  SharedMemorySender(const SharedMemorySender&) = delete;
  SharedMemorySender& operator=(const SharedMemorySender&) = delete;

  static std::string blockName(uint16_t channel);

  // Writes one frame (bytes at most frame bytes) into the next slot in ring order and marks the slot
  // full once the frame is complete. False, writing nothing, while that slot is still full.
  bool send(const void* frame, size_t bytes);
  // The format of the frames sent from now on.
  void announce(const VideoInfoStruct& format);
  void setWriterPresent(bool present);

  uint32_t header(HeaderWord word) const;
  void setHeader(HeaderWord word, uint32_t value);
  bool slotFull(uint32_t slot) const;
  uint8_t* block() const { return memory_.data(); }
  size_t blockBytes() const { return memory_.size(); }

 private:
  static zov::platform::SharedMemory make(const std::string& name, size_t bytes);

  zov::platform::SharedMemory memory_;
  uint32_t frameBytes_;
  uint32_t slotCount_;
  uint32_t nextSlot_ = 0;
};

}  // namespace zov::test
