// The shared-memory transport against a sender in the same process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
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

// A sender that crashes leaves its block as it was, writer present set; restarted, it serves a new block
// under the same name. The receiver follows the name within the check interval, not before.
TEST(StreamDecoderMemory, ARestartedSenderIsFollowedToItsNewBlock) {
  std::atomic<int64_t> now{0};
  auto crashed = std::make_unique<SharedMemorySender>(VideoInfoStruct{8, 6, 2, 0}, 2);
  const uint16_t channel = crashed->channel();
  StreamDecoderMemory decoder(kOutput, [&] { return std::chrono::milliseconds(now.load()); });
  decoder.setPort(channel);
  const Frame before = Frame::random(8, 6, 2, 1), after = Frame::random(8, 6, 2, 2);
  ASSERT_TRUE(crashed->send(before.data(), before.size()));
  ASSERT_TRUE(decoder.newFrameAvailable());

  crashed->crash();
  auto restarted = SharedMemorySender::serve(channel, {8, 6, 2, 0}, 2);
  ASSERT_TRUE(restarted) << "another process took the channel in the moment it was free";
  ASSERT_TRUE(restarted->send(after.data(), after.size()));
  now += StreamDecoderMemory::kNameCheckInterval.count() - 1;
  EXPECT_FALSE(decoder.newFrameAvailable()) << "the old block is still read";
  EXPECT_EQ(restarted->header(SharedFrameBlock::kReaderCount), 0u);
  now += 1;
  EXPECT_TRUE(decoder.newFrameAvailable());
  EXPECT_TRUE(framesEqual(converted(after), front(decoder)));
  EXPECT_EQ(crashed->header(SharedFrameBlock::kReaderCount), 0u) << "the old block was left";
  EXPECT_EQ(restarted->header(SharedFrameBlock::kReaderCount), 1u);

  // A name that leads nowhere any more is left too, and found again once served.
  restarted->crash();
  now += StreamDecoderMemory::kNameCheckInterval.count();
  EXPECT_FALSE(decoder.newFrameAvailable());
  EXPECT_EQ(restarted->header(SharedFrameBlock::kReaderCount), 0u);
}

TEST(StreamDecoderMemory, HostileHeadersAreNeverRead) {
  using W = SharedFrameBlock::Word;
  struct Case {
    const char* what;
    W word;
    uint32_t value;
    // A layout that would make us read outside the block is left; a sound one with a format we cannot
    // convert stays open (no reader-count flapping at the tick rate) and yields nothing.
    bool staysOpen;
  };
  // The block serves 8 x 6 x 32 frames (192 bytes) in 2 slots.
  const Case cases[] = {
      {"one slot more than the block holds", W::kSlotCount, 3, false},
      {"frame bytes larger than the block", W::kFrameBytes, 200, false},
      {"slots wrapping 32 bits round to a small size", W::kFrameBytes, 0x7FFFFFF8, false},
      {"frame bytes below the frame size", W::kFrameBytes, 191, false},
      {"no slots", W::kSlotCount, 0, false},
      {"read index at the slot count", W::kReadIndex, 2, false},
      {"read index far outside", W::kReadIndex, 0xFFFFFFFF, false},
      {"2^30 pixels", W::kWidth, (1u << 30) / 6 + 1, false},
      {"width times height wrapping 32 bits", W::kWidth, 0x80000000, false},
      {"a format just below 2^30 pixels that the frame bytes cannot hold", W::kHeight, (1u << 27) - 1, false},
      {"depth code 4", W::kDepth, 4, true},
      {"depth code far outside", W::kDepth, 0x80000002, true},
      {"width 0", W::kWidth, 0, true},
      {"height 0", W::kHeight, 0, true},
  };
  for (const Case& c : cases) {
    SharedMemorySender sender({8, 6, 2, 0}, 2);
    const Frame frame = Frame::random(8, 6, 2, 4);
    ASSERT_TRUE(sender.send(frame.data(), frame.size()));
    const uint32_t good = sender.header(c.word);
    if (c.word == W::kFrameBytes && c.value == 0x7FFFFFF8) sender.setHeader(W::kSlotCount, 2 * 2);
    sender.setHeader(c.word, c.value);

    Receiver receiver(sender.channel());
    for (int tick = 0; tick < 3; ++tick) {
      EXPECT_FALSE(receiver.decoder->newFrameAvailable()) << c.what;
      EXPECT_EQ(sender.header(SharedFrameBlock::kReaderCount), c.staysOpen ? 1u : 0u) << c.what << ", tick " << tick;
    }
    EXPECT_TRUE(framesEqual(Frame(8, 6, 2), front(*receiver.decoder))) << c.what;
    EXPECT_TRUE(sender.slotFull(0)) << c.what;

    // Once the header is sound again the frame is taken at the next poll.
    sender.setHeader(c.word, good);
    sender.setHeader(W::kSlotCount, 2);
    EXPECT_TRUE(receiver.decoder->newFrameAvailable()) << c.what;
    EXPECT_TRUE(framesEqual(frame, front(*receiver.decoder))) << c.what;
    EXPECT_EQ(sender.header(SharedFrameBlock::kReaderCount), 1u) << c.what;
  }
}

// Cuts the block of that name down to bytes, as a sender may do at any moment.
bool shrinkBlock(const std::string& name, off_t bytes) {
  const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
  if (fd < 0) return false;
  const bool shrunk = ftruncate(fd, bytes) == 0;
  close(fd);
  return shrunk;
}

TEST(StreamDecoderMemory, BlockThatShrankIsLeft) {
  SharedMemorySender sender({64, 48, 2, 0}, 2);
  Receiver receiver(sender.channel());
  EXPECT_FALSE(receiver.decoder->newFrameAvailable());
  ASSERT_EQ(sender.header(SharedFrameBlock::kReaderCount), 1u);
  const Frame frame = Frame::random(64, 48, 2, 3);
  ASSERT_TRUE(sender.send(frame.data(), frame.size()));

  // The header and the full flag stay, the frame's pages go.
  ASSERT_TRUE(shrinkBlock(sender.blockName(), 4096));
  EXPECT_FALSE(receiver.decoder->newFrameAvailable());
  EXPECT_EQ(sender.header(SharedFrameBlock::kReaderCount), 0u) << "the block is left";
  EXPECT_TRUE(framesEqual(Frame(8, 6, 2), front(*receiver.decoder)));
  EXPECT_FALSE(receiver.decoder->newFrameAvailable()) << "reopened, and left again: its slots are gone";
  EXPECT_EQ(sender.header(SharedFrameBlock::kReaderCount), 0u);
}

TEST(StreamDecoderMemory, ReceiverSurvivesASenderCuttingItsBlockInALoop) {
  struct Case {
    const char* what;
    VideoInfoStruct format;  // also the recording's format
    uint32_t readIndex;
    int mostFrames;
  };
  const Case cases[] = {
      // Slot 1's full flag lies past the first page: once cut, the slot never reads full again.
      {"a full flag on a page that goes", {64, 48, 2, 0}, 1, 0},
      // Slot 0's flag stays on the first page, the frame's pages go and come back zero-filled while a
      // long conversion reads them; the slot may be taken once, when a conversion runs undisturbed.
      {"a frame whose pages go while it is converted", {1280, 720, 2, 0}, 0, 1},
  };
  for (const Case& c : cases) {
    SharedMemorySender sender(c.format, 2);
    sender.setHeader(SharedFrameBlock::kReadIndex, c.readIndex);
    sender.setSlotFull(c.readIndex, true);
    const off_t fullBytes = static_cast<off_t>(sender.blockBytes());
    auto decoder = createDecoder(c.format, kDecoderMemory);
    decoder->setPort(sender.channel());

    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The sender: cuts its block to one page and restores it, over and over.
      const int fd = shm_open(("/" + sender.blockName()).c_str(), O_RDWR, 0);
      bool ok = fd >= 0 && ftruncate(fd, 4096) == 0 && write(started[1], "x", 1) == 1;
      for (int i = 0; ok && i < 5000; ++i) ok = ftruncate(fd, fullBytes) == 0 && ftruncate(fd, 4096) == 0;
      ok = ok && ftruncate(fd, fullBytes) == 0;
      _exit(ok ? 0 : 1);
    }
    close(started[1]);
    char mark = 0;
    ASSERT_EQ(read(started[0], &mark, 1), 1) << c.what << ": the child sender did not start";
    close(started[0]);

    int framesReported = 0;
    int status = 0;
    for (;;) {
      const pid_t ended = waitpid(child, &status, WNOHANG);
      if (decoder->newFrameAvailable()) ++framesReported;
      if (decoder->getFrame(-1)) decoder->releaseFrame();
      if (ended == child) break;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": the child sender failed";
    EXPECT_LE(framesReported, c.mostFrames) << c.what;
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
