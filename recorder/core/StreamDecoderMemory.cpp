#include "zov/recorder/StreamDecoderMemory.h"

#include "zov/recorder/SharedFrameBlock.h"

using Block = SharedFrameBlock;

StreamDecoderMemory::StreamDecoderMemory(const VideoInfoStruct& outputFormat) : StreamDecoder(outputFormat, false) {}

StreamDecoderMemory::~StreamDecoderMemory() { freeResources(); }

std::string StreamDecoderMemory::blockName(uint16_t channel) { return Block::name(channel); }

void StreamDecoderMemory::freeResources() { leave(); }

void StreamDecoderMemory::close() { freeResources(); }

void StreamDecoderMemory::leave() {
  if (!block_) return;
  zov::platform::decrementSharedAbove0(block_->data() + Block::kReaderCount);
  block_.reset();
}

void StreamDecoderMemory::open(uint16_t channel) {
  leave();
  channel_ = channel;  // also when the block is absent, so that every poll retries it
  block_ = zov::platform::SharedMemory::open(blockName(channel));
  if (!block_) return;
  // A block too small for its own header is not served.
  if (block_->size() < Block::kHeaderBytes) {
    block_.reset();
    return;
  }
  zov::platform::incrementShared32(block_->data() + Block::kReaderCount);
}

StreamDecoderMemory::Header StreamDecoderMemory::readHeader() const {
  uint8_t* base = block_->data();
  auto word = [base](size_t offset) { return zov::platform::loadShared32(base + offset); };
  return Header{{word(Block::kWidth), word(Block::kHeight), word(Block::kDepth), word(Block::kOrientation)},
                word(Block::kFrameBytes),
                word(Block::kSlotCount),
                word(Block::kReadIndex),
                word(Block::kWriterPresent),
                word(Block::kReaderCount)};
}

bool StreamDecoderMemory::fits(const Header& header) const {
  if (!isConvertibleFormat(header.format)) return false;
  const uint64_t formatBytes = uint64_t{header.format.frameWidth} * header.format.frameHeight *
                               createFrameBuffer(header.format)->bytesPerPixel();
  if (header.frameBytes < formatBytes || header.slotCount == 0 || header.readIndex >= header.slotCount) return false;
  const uint64_t slotBytes = uint64_t{header.frameBytes} + Block::kSlotExtraBytes;
  return (block_->size() - Block::kHeaderBytes) / slotBytes >= header.slotCount;
}

uint8_t* StreamDecoderMemory::slot(const Header& header) const {
  return block_->data() + Block::slotOffset(header.readIndex, header.frameBytes);
}

bool StreamDecoderMemory::poll(int /*argument*/) {
  if (!block_) open(channel_);
  if (!block_) return false;
  const Header header = readHeader();
  // A sender that has left, or a block that would make us read outside it: leave, retry next poll.
  if (header.readerCount == 0 || header.writerPresent == 0 || !fits(header)) {
    leave();
    return false;
  }
  return zov::platform::loadShared8(slot(header)) != 0;
}

int StreamDecoderMemory::receive(uint8_t* /*buffer*/) {
  if (!block_) return 0;
  const Header header = readHeader();
  if (!fits(header)) {
    leave();
    return 0;
  }
  uint8_t* taken = slot(header);
  if (zov::platform::loadShared8(taken) == 0) return 0;
  changeFormat(header.format);
  // Without a converter the slot stays full and is offered again until the format changes.
  if (!hasConverter()) return 0;
  stagingFrame_ = taken + Block::kSlotFrameOffset;
  publishFrame();
  stagingFrame_ = nullptr;  // the slot goes back to the sender
  zov::platform::storeShared8(taken, 0);
  ++frameNumber_;
  const uint32_t next = header.readIndex + 1;
  zov::platform::storeShared32(block_->data() + Block::kReadIndex, next == header.slotCount ? 0 : next);
  return 1;
}
