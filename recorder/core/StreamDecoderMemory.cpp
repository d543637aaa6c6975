#include "zov/recorder/StreamDecoderMemory.h"

#include "zov/recorder/SharedFrameBlock.h"
#include "zov/recorder/StreamMessage.h"

using Block = SharedFrameBlock;

StreamDecoderMemory::StreamDecoderMemory(const VideoInfoStruct& outputFormat, DecoderClock clock)
    : StreamDecoder(outputFormat, false), clock_(std::move(clock)) {}

StreamDecoderMemory::~StreamDecoderMemory() { freeResources(); }

std::string StreamDecoderMemory::blockName(uint16_t channel) { return Block::name(channel); }

void StreamDecoderMemory::freeResources() { leave(); }

void StreamDecoderMemory::close() { freeResources(); }

void StreamDecoderMemory::leave() {
  if (!block_) return;
  // A block cut short may have lost its header too: then there is no count left to decrement.
  block_->guarded([this] { zov::platform::decrementSharedAbove0(block_->data() + Block::kReaderCount); });
  block_.reset();
}

void StreamDecoderMemory::open(uint16_t channel) {
  leave();
  channel_ = channel;  // also when the block is absent, so that every poll retries it
  block_ = zov::platform::SharedMemory::open(blockName(channel));
  if (!block_) return;
  nameChecked_ = clock_();
  // A block too small for its own header is not served.
  if (block_->size() < Block::kHeaderBytes ||
      !block_->guarded([this] { zov::platform::incrementShared32(block_->data() + Block::kReaderCount); }))
    block_.reset();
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

bool StreamDecoderMemory::layoutIsSafe(const Header& header) const {
  // A format without a frame layout has no frame to hold; its slots must still lie within the block.
  const uint64_t formatBytes =
      uint64_t{header.format.frameWidth} * header.format.frameHeight * bytesPerPixel(header.format.bitDepth);
  if (header.frameBytes < formatBytes || header.slotCount == 0 || header.readIndex >= header.slotCount) return false;
  return Block::blockBytes(header.slotCount, header.frameBytes) <= block_->size();
}

uint8_t* StreamDecoderMemory::slot(const Header& header) const {
  return block_->data() + Block::slotOffset(header.readIndex, header.frameBytes);
}

StreamDecoderMemory::BlockState StreamDecoderMemory::inspect(Header& header) const {
  // The object shrinking under the mapping would fault at the next access past its new end.
  if (block_->shrank()) return BlockState::unsafe;
  BlockState state = BlockState::unsafe;
  const bool read = block_->guarded([&] {
    header = readHeader();
    // A sender that has left, or a block that would make us read outside it.
    if (header.readerCount == 0 || header.writerPresent == 0 || !layoutIsSafe(header)) return;
    state = zov::platform::loadShared8(slot(header)) != 0 ? BlockState::full : BlockState::empty;
  });
  return read ? state : BlockState::unsafe;
}

bool StreamDecoderMemory::poll(int /*argument*/) {
  // A sender that crashed leaves its block mapped here with writer present still set; restarted, it
  // serves a new block under the same name. Either way the block mapped will never change again.
  if (block_ && clock_() - nameChecked_ >= kNameCheckInterval) {
    nameChecked_ = clock_();
    if (!block_->stillNamed(blockName(channel_))) leave();
  }
  if (!block_) open(channel_);
  if (!block_) return false;
  Header header;
  const BlockState state = inspect(header);
  if (state == BlockState::unsafe) leave();  // the next poll tries to open it again
  return state == BlockState::full;
}

int StreamDecoderMemory::receive(uint8_t* /*buffer*/) {
  if (!block_) return 0;
  Header header;
  const BlockState state = inspect(header);
  if (state == BlockState::unsafe) leave();
  if (state != BlockState::full) return 0;
  changeFormat(header.format);
  // A format we cannot convert: the block stays open and the slot full until the format changes.
  if (!hasConverter()) return 0;
  uint8_t* taken = slot(header);
  // The conversion reads the slot in place; should the block shrink under it, the frame is dropped.
  stagingFrame_ = taken + Block::kSlotFrameOffset;
  const bool converted = block_->guarded([this] { convertStagingFrame(); });
  stagingFrame_ = nullptr;
  if (!converted) {
    leave();
    return 0;
  }
  publishConvertedFrame();
  const uint32_t next = header.readIndex + 1;
  const bool handedBack = block_->guarded([&] {
    zov::platform::storeShared8(taken, 0);  // the slot goes back to the sender
    zov::platform::storeShared32(block_->data() + Block::kReadIndex, next == header.slotCount ? 0 : next);
  });
  if (!handedBack) {
    leave();
    return 0;
  }
  ++frameNumber_;
  return 1;
}
