// The shared-memory transport against a sender in the same process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "DecoderFrames.h"
#include "zov/recorder/SharedFrameBlock.h"
#include "zov/recorder/StreamDecoderMemory.h"
#include "zov/test/Frame.h"
#include "zov/test/SharedMemorySender.h"

namespace {

using zov::test::Frame;
using zov::test::framesEqual;
using zov::test::SharedMemorySender;

const VideoInfoStruct kOutput = zov::test::kDecoderOutput;
using zov::test::converted;
using zov::test::front;

struct Receiver {
  explicit Receiver(uint16_t channel) : decoder(createDecoder(kOutput, kDecoderMemory)) { decoder->setPort(channel); }
  std::unique_ptr<StreamDecoder> decoder;
};

TEST(StreamDecoderMemory, BlockNamesOfPorts) {
  struct Case {
    uint16_t port;
    const char* name;
  };
  for (const Case& c :
       {Case{30000, "ZOV_MEM_DATA_3075"}, Case{1, "ZOV_MEM_DATA_0100"}, Case{65534, "ZOV_MEM_DATA_feff"}}) {
    EXPECT_EQ(StreamDecoderMemory::blockName(channelOfPort(c.port)), c.name) << "port " << c.port;
  }
}

TEST(StreamDecoderMemory, SenderNeverTakesOverALiveBlock) {
  SharedMemorySender first({8, 6, 2, 0}, 2);
  first.setHeader(SharedFrameBlock::kReadIndex, 1);
  EXPECT_FALSE(SharedMemorySender::serve(first.channel(), {8, 6, 2, 0}, 2)) << "the name is in use";
  auto opened = zov::platform::SharedMemory::open(first.blockName());
  ASSERT_TRUE(opened) << "the first sender's name is still there";
  EXPECT_EQ(zov::platform::loadShared32(opened->data() + SharedFrameBlock::kReadIndex), 1u)
      << "and it is still the first sender's block";
}

TEST(StreamDecoderMemory, FindsTheBlockOnceTheSenderServesIt) {
  // The receiver polls a channel no block uses; should another process serve that channel first,
  // the test starts over on another.
  std::unique_ptr<SharedMemorySender> served;
  std::optional<Receiver> listening;
  while (!served) {
    const uint16_t channel = SharedMemorySender::randomChannel();
    if (zov::platform::SharedMemory::open(SharedFrameBlock::name(channel))) continue;
    listening.emplace(channel);
    EXPECT_FALSE(listening->decoder->newFrameAvailable()) << "no sender yet";
    served = SharedMemorySender::serve(channel, {8, 6, 1, 0}, 2);
  }
  SharedMemorySender& sender = *served;
  Receiver& receiver = *listening;
  EXPECT_FALSE(receiver.decoder->newFrameAvailable()) << "served, but nothing sent";
  EXPECT_EQ(sender.header(SharedFrameBlock::kReaderCount), 1u);

  const Frame frame = Frame::random(8, 6, 1, 5);
  ASSERT_TRUE(sender.send(frame.data(), frame.size()));
  EXPECT_TRUE(receiver.decoder->newFrameAvailable());
  EXPECT_TRUE(framesEqual(converted(frame), front(*receiver.decoder)));
  EXPECT_FALSE(sender.slotFull(0)) << "the slot goes back to the sender";
  EXPECT_EQ(receiver.decoder->sourceBitsPerPixel(), 24u);

  receiver.decoder.reset();
  EXPECT_EQ(sender.header(SharedFrameBlock::kReaderCount), 0u) << "destruction leaves the block";
}

TEST(StreamDecoderMemory, RingOfThreeFullSlotsIsReadInOrder) {
  SharedMemorySender sender({8, 6, 2, 0}, 3);
  const Frame frames[] = {Frame::random(8, 6, 2, 1), Frame::random(8, 6, 2, 2), Frame::random(8, 6, 2, 3)};
  for (const Frame& frame : frames) ASSERT_TRUE(sender.send(frame.data(), frame.size()));
  EXPECT_FALSE(sender.send(frames[0].data(), frames[0].size())) << "a sender never writes a full slot";

  // Each getFrame takes at most one slot.
  Receiver receiver(sender.channel());
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sender.header(SharedFrameBlock::kReadIndex), i);
    EXPECT_TRUE(framesEqual(frames[i], front(*receiver.decoder))) << "slot " << i;
    EXPECT_FALSE(sender.slotFull(i));
  }
  EXPECT_EQ(sender.header(SharedFrameBlock::kReadIndex), 0u);
  EXPECT_FALSE(receiver.decoder->newFrameAvailable()) << "getFrame reports its frames no more";

  // newFrameAvailable takes a waiting slot too.
  ASSERT_TRUE(sender.send(frames[1].data(), frames[1].size()));
  EXPECT_TRUE(receiver.decoder->newFrameAvailable());
  EXPECT_FALSE(sender.slotFull(0));
  EXPECT_TRUE(framesEqual(frames[1], front(*receiver.decoder)));
}

TEST(StreamDecoderMemory, FormatChangeBetweenFramesKeepsTheOutputFormat) {
  SharedMemorySender sender({8, 6, 2, 0}, 2, 16 * 12 * 4);
  Receiver receiver(sender.channel());
  const Frame first = Frame::random(8, 6, 2, 1);
  const Frame second = Frame::random(16, 12, 0, 2);
  ASSERT_TRUE(sender.send(first.data(), first.size()));
  ASSERT_TRUE(receiver.decoder->newFrameAvailable());
  sender.announce({16, 12, 0, 0});
  ASSERT_TRUE(sender.send(second.data(), second.size()));
  ASSERT_TRUE(receiver.decoder->newFrameAvailable());
  EXPECT_TRUE(framesEqual(converted(second), front(*receiver.decoder)));
  EXPECT_EQ(receiver.decoder->sourceWidth(), 16u);
  EXPECT_EQ(receiver.decoder->sourceBitsPerPixel(), 16u);
}

TEST(StreamDecoderMemory, SenderLeavingAndReturning) {
  auto sender = std::make_unique<SharedMemorySender>(VideoInfoStruct{8, 6, 2, 0}, 2);
  const uint16_t channel = sender->channel();
  Receiver receiver(channel);
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 1u);

  // Writer present cleared, then set again.
  sender->setWriterPresent(false);
  EXPECT_FALSE(receiver.decoder->newFrameAvailable());
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 0u) << "left once";
  EXPECT_FALSE(receiver.decoder->newFrameAvailable());
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 0u) << "still away, still 0";
  sender->setWriterPresent(true);
  EXPECT_FALSE(receiver.decoder->newFrameAvailable());
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 1u) << "found again";

  // The sender resetting the reader count sends the receiver away too; it comes back at the next poll.
  sender->setHeader(SharedFrameBlock::kReaderCount, 0);
  EXPECT_FALSE(receiver.decoder->newFrameAvailable());
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 0u);
  EXPECT_FALSE(receiver.decoder->newFrameAvailable());
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 1u);

  // A sender that ends and a new one serving a new block under the same name.
  sender.reset();
  EXPECT_FALSE(receiver.decoder->newFrameAvailable());
  sender = SharedMemorySender::serve(channel, {8, 6, 2, 0}, 2);
  ASSERT_TRUE(sender) << "another process took the channel in the moment it was free";
  const Frame frame = Frame::random(8, 6, 2, 9);
  ASSERT_TRUE(sender->send(frame.data(), frame.size()));
  EXPECT_TRUE(receiver.decoder->newFrameAvailable());
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 1u);
  EXPECT_TRUE(framesEqual(frame, front(*receiver.decoder)));
}

TEST(StreamDecoderMemory, HostileHeadersAreLeftUntouched) {
  using W = SharedFrameBlock::Word;
  struct Case {
    const char* what;
    W word;
    uint32_t value;
  };
  // The block serves 8 x 6 x 32 frames (192 bytes) in 2 slots.
  const Case cases[] = {
      {"one slot more than the block holds", W::kSlotCount, 3},
      {"frame bytes larger than the block", W::kFrameBytes, 200},
      {"slots wrapping 32 bits round to a small size", W::kFrameBytes, 0x7FFFFFF8},
      {"frame bytes below the frame size", W::kFrameBytes, 191},
      {"no slots", W::kSlotCount, 0},
      {"read index at the slot count", W::kReadIndex, 2},
      {"read index far outside", W::kReadIndex, 0xFFFFFFFF},
      {"depth code 4", W::kDepth, 4},
      {"depth code far outside", W::kDepth, 0x80000002},
      {"width 0", W::kWidth, 0},
      {"height 0", W::kHeight, 0},
      {"2^30 pixels", W::kWidth, (1u << 30) / 6 + 1},
      {"width times height wrapping 32 bits", W::kWidth, 0x80000000},
      {"a format just below 2^30 pixels that the frame bytes cannot hold", W::kHeight, (1u << 27) - 1},
  };
  for (const Case& c : cases) {
    SharedMemorySender sender({8, 6, 2, 0}, 2);
    const Frame frame = Frame::random(8, 6, 2, 4);
    ASSERT_TRUE(sender.send(frame.data(), frame.size()));
    const uint32_t good = sender.header(c.word);
    if (c.word == W::kFrameBytes && c.value == 0x7FFFFFF8) sender.setHeader(W::kSlotCount, 2 * 2);
    sender.setHeader(c.word, c.value);

    Receiver receiver(sender.channel());
    EXPECT_FALSE(receiver.decoder->newFrameAvailable()) << c.what;
    EXPECT_TRUE(framesEqual(Frame(8, 6, 2), front(*receiver.decoder))) << c.what;
    EXPECT_EQ(sender.header(SharedFrameBlock::kReaderCount), 0u) << c.what << ": the block is left";
    EXPECT_TRUE(sender.slotFull(0)) << c.what;

    // Once the header is sound again the frame is taken at the next poll.
    sender.setHeader(c.word, good);
    sender.setHeader(W::kSlotCount, 2);
    EXPECT_TRUE(receiver.decoder->newFrameAvailable()) << c.what;
    EXPECT_TRUE(framesEqual(frame, front(*receiver.decoder))) << c.what;
  }
}

TEST(StreamDecoderMemory, BlockSmallerThanItsHeaderIsNotRead) {
  uint16_t channel = 0;
  std::optional<zov::platform::SharedMemory> tiny;
  while (!tiny)
    tiny =
        zov::platform::SharedMemory::create(SharedFrameBlock::name(channel = SharedMemorySender::randomChannel()), 20);
  std::memset(tiny->data(), 0xFF, tiny->size());
  Receiver receiver(channel);
  EXPECT_FALSE(receiver.decoder->newFrameAvailable());
  EXPECT_TRUE(framesEqual(Frame(8, 6, 2), front(*receiver.decoder)));
}

}  // namespace
