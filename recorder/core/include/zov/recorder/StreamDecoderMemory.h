// The shared-memory transport: frames taken in place from a ring of slots in a block that a sender on
// the same machine serves. It has no thread: every step runs inside the consumer's calls.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "zov/platform/SharedMemory.h"
#include "zov/recorder/StreamDecoder.h"

class StreamDecoderMemory final : public StreamDecoder {
 public:
  // How often the block's name is looked at again, to follow a sender that was restarted.
  static constexpr std::chrono::milliseconds kNameCheckInterval{250};

  explicit StreamDecoderMemory(const VideoInfoStruct& outputFormat, DecoderClock clock = steadyMilliseconds);
  ~StreamDecoderMemory() override;

  // The block's name for a channel value: "ZOV_MEM_DATA_" and four or more lower-case hex digits.
  static std::string blockName(uint16_t channel);

 protected:
  void freeResources() override;
  void open(uint16_t channel) override;
  void close() override;
  bool poll(int argument) override;
  int receive(uint8_t* buffer) override;

 private:
  // The header words as read once in one step; the sender may change them at any moment.
  struct Header {
    VideoInfoStruct format;
    uint32_t frameBytes;
    uint32_t slotCount;
    uint32_t readIndex;
    uint32_t writerPresent;
    uint32_t readerCount;
  };

  // What a look at the block finds: one to leave (the sender gone, a layout that would make us read
  // outside the block, or a block cut short), or the slot at the read index empty or full.
  enum class BlockState { unsafe, empty, full };

  // Reads the header once and judges the block; never faults, whatever the sender does meanwhile.
  BlockState inspect(Header& header) const;
  Header readHeader() const;
  // True when every slot, and a frame of the announced format inside it, lies within the block.
  bool layoutIsSafe(const Header& header) const;
  uint8_t* slot(const Header& header) const;
  void leave();

  const DecoderClock clock_;
  std::chrono::milliseconds nameChecked_{};  // when the block's name last led to the block mapped
  std::optional<zov::platform::SharedMemory> block_;
};
