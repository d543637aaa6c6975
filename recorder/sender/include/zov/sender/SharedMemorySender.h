// A frame sender serving the recorder's shared-memory block, for zovSend, tests and demos: the block is laid out
// and filled as a well-behaved sender must, and any header word can be overwritten to play one that is not.
// Block names are machine-wide and other processes (parallel tests, other checkouts) serve blocks too:
// a sender only ever creates a new block and never removes or takes over a name it did not create.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zov/VideoInfo.h"
#include "zov/platform/SharedMemory.h"
#include "zov/recorder/SharedFrameBlock.h"

namespace zov::sender {

using zov::recorder::SharedFrameBlock;

class SharedMemorySender {
 public:
  using HeaderWord = SharedFrameBlock::Word;

  // Serves a new block on a channel no other block uses, picked at random: format, frame bytes and slot
  // count are in place before writer present is set. frameBytes 0 means the format's frame size; more
  // leaves room for larger formats announced later. Throws when no block can be made.
  SharedMemorySender(const VideoInfoStruct& format, uint32_t slotCount, uint32_t frameBytes = 0);
  // Serves a new block on this channel; none when a block of that name exists already.
  static std::unique_ptr<SharedMemorySender> serve(uint16_t channel, const VideoInfoStruct& format, uint32_t slotCount,
                                                   uint32_t frameBytes = 0);
  // A random channel value (never 0, the value a receiver starts with) for a test to try.
  static uint16_t randomChannel();

  // Stops serving (writer present 0) and removes the name; receivers still mapping it see the sender gone.
  ~SharedMemorySender();
  SharedMemorySender(const SharedMemorySender&) = delete;
  SharedMemorySender& operator=(const SharedMemorySender&) = delete;

  uint16_t channel() const { return channel_; }
  std::string blockName() const { return SharedFrameBlock::name(channel_); }

  // Writes one frame (bytes at most frame bytes) into the next slot in ring order and marks the slot
  // full once the frame is complete. False, writing nothing, while that slot is still full.
  bool send(const void* frame, size_t bytes);
  // The format of the frames sent from now on.
  void announce(const VideoInfoStruct& format);
  void setWriterPresent(bool present);
  // Plays a sender that crashed: the name goes, the block stays as it was (writer present still set),
  // and this sender touches neither again, so a new one may serve the name meanwhile.
  void crash();

  uint32_t header(HeaderWord word) const;
  void setHeader(HeaderWord word, uint32_t value);
  bool slotFull(uint32_t slot) const;
  // Sets a slot's full flag directly, as a sender that breaks the ring order would.
  void setSlotFull(uint32_t slot, bool full);
  uint8_t* block() const { return memory_.data(); }
  size_t blockBytes() const { return memory_.size(); }

 private:
  struct Claimed {
    zov::platform::SharedMemory memory;
    uint16_t channel;
  };
  // A new block of bytes on a random channel that no block uses yet.
  static Claimed claimFreeChannel(uint64_t bytes);
  SharedMemorySender(Claimed claimed, const VideoInfoStruct& format, uint32_t slotCount, uint32_t frameBytes);
  SharedMemorySender(zov::platform::SharedMemory memory, uint16_t channel, const VideoInfoStruct& format,
                     uint32_t slotCount, uint32_t frameBytes);
  uint8_t* slot(uint32_t index) const;

  zov::platform::SharedMemory memory_;
  uint16_t channel_;
  uint32_t frameBytes_;
  uint32_t slotCount_;
  uint32_t nextSlot_ = 0;
  bool crashed_ = false;
};

}  // namespace zov::sender
