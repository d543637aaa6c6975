// The receiver base: double buffer, frame-ready reporting, format changes, ports and the receive loop,
// through a transport of our own.
#include <gtest/gtest.h>

#include <cstring>

#include "DecoderFrames.h"
#include "zov/recorder/StreamDecoder.h"
#include "zov/recorder/StreamDecoderMemory.h"
#include "zov/recorder/StreamDecoderTCP.h"
#include "zov/recorder/StreamDecoderUDP.h"
#include "zov/test/Frame.h"

namespace {

using zov::test::Frame;
using zov::test::framesEqual;

// A network-style transport whose frames the test hands over.
class HandedTransport final : public StreamDecoder {
 public:
  // Forwards the output format and passes true to the base, so the tests below share one kind of
  // decoder and differ only in what they hand it.
  explicit HandedTransport(const VideoInfoStruct& output) : StreamDecoder(output, true) {}
  // The thread has to end here, before the base destructor runs: the loop calls poll(), receive()
  // and close() through virtual dispatch, and those overrides are gone once this part of the
  // object is destroyed. Tests that never start a thread come through here too.
  ~HandedTransport() override { stopReceiveThread(); }

  // A complete frame in its own format, published as a transport does.
  void deliver(const Frame& frame) {
    // The format change comes first because the staging memory must fit the frame about to be
    // copied. A format that leaves stagingFrame_ null skips the copy but still reaches
    // publishFrame().
    changeFormat({frame.width(), frame.height(), frame.depthCode(), 0});
    if (stagingFrame_) std::memcpy(stagingFrame_, frame.data(), frame.size());
    publishFrame();
  }
  void announce(const VideoInfoStruct& format) { changeFormat(format); }
  void publish() { publishFrame(); }
  using StreamDecoder::startReceiveThread;
  using StreamDecoder::stopReceiveThread;

  int opens = 0;
  int closes = 0;
  // Atomic because the receive thread increments it while the test thread runs. The two plain
  // counters above are read only with no thread running or after stopReceiveThread().
  std::atomic<int> receives = 0;
  zov::platform::Event received{false};

 protected:
  void freeResources() override {}
  void open(uint16_t channel) override {
    ++opens;
    channel_ = channel;
  }
  void close() override { ++closes; }
  // Reports data at once instead of waiting, so the loop goes straight on to receive().
  bool poll(int) override { return true; }
  int receive(uint8_t*) override {
    ++receives;
    received.set();
    return 0;
  }
};

const VideoInfoStruct kOutput = zov::test::kDecoderOutput;
using zov::test::converted;
using zov::test::front;

TEST(StreamDecoder, FrontBufferIsAllZeroBeforeTheFirstFrame) {
  HandedTransport decoder(kOutput);
  EXPECT_FALSE(decoder.newFrameAvailable());
  EXPECT_TRUE(framesEqual(Frame(8, 6, 2), front(decoder)));
  EXPECT_EQ(decoder.sourceWidth(), 0u);
  EXPECT_EQ(decoder.sourceHeight(), 0u);
  EXPECT_EQ(decoder.sourceBitsPerPixel(), 0u);
}

TEST(StreamDecoder, PublishSwapsAndSeveralPublishesAreReportedOnce) {
  HandedTransport decoder(kOutput);
  // The seeds differ, so a stale buffer cannot pass for the newest frame. The sources already have
  // the output's 8 x 6 x 32 format and are compared without converted().
  const Frame a = Frame::random(8, 6, 2, 1), b = Frame::random(8, 6, 2, 2), c = Frame::random(8, 6, 2, 3);
  decoder.deliver(a);
  EXPECT_TRUE(decoder.newFrameAvailable());
  // Asking takes the report: the first call after a publish answers true, and the next answers
  // false until another frame is published.
  EXPECT_FALSE(decoder.newFrameAvailable());
  EXPECT_TRUE(framesEqual(a, front(decoder)));

  decoder.deliver(b);
  decoder.deliver(c);
  EXPECT_TRUE(decoder.newFrameAvailable());
  EXPECT_FALSE(decoder.newFrameAvailable()) << "two publishes, one report";
  EXPECT_TRUE(framesEqual(c, front(decoder))) << "the newest frame is at the front";
}

TEST(StreamDecoder, ConsumerReadingTheFrontCostsAFrameNeverAStall) {
  HandedTransport decoder(kOutput);
  const Frame a = Frame::random(8, 6, 2, 1), b = Frame::random(8, 6, 2, 2), c = Frame::random(8, 6, 2, 3);
  decoder.deliver(a);
  ASSERT_TRUE(decoder.newFrameAvailable());
  // The front buffer is held from here to releaseFrame(). The next deliver() runs on this same
  // thread, so a publish that waited for the release without a limit would never return.
  const uint8_t* held = decoder.getFrame(-1);
  decoder.deliver(b);  // returns after kFrontCopyWait: the consumer holds the front buffer
  EXPECT_EQ(std::memcmp(held, a.data(), a.size()), 0) << "the front buffer is not touched while held";
  decoder.releaseFrame();
  EXPECT_FALSE(decoder.newFrameAvailable()) << "the dropped frame is not reported";
  decoder.deliver(c);
  EXPECT_TRUE(decoder.newFrameAvailable());
  EXPECT_TRUE(framesEqual(c, front(decoder)));
  const DecoderCounters counted = decoder.counters();
  // Frames a and c were published and b was dropped: 2 and 1.
  EXPECT_EQ(counted.published, 2u);
  EXPECT_EQ(counted.dropped, 1u);
}

TEST(StreamDecoder, AFrameThatCannotBeConvertedIsNeitherSwappedNorReported) {
  HandedTransport decoder(kOutput);
  const Frame a = Frame::random(8, 6, 2, 1), b = Frame::random(8, 6, 2, 2);
  decoder.deliver(a);
  decoder.deliver(b);
  ASSERT_TRUE(decoder.newFrameAvailable());
  // Each new frame number under a format without a converter publishes; none may flip the buffers.
  decoder.announce({8, 6, 7, 0});
  // The front holds b and the other buffer a. Three is odd on purpose: if each publish swapped
  // wrongly, a would end up in front, while an even number of swaps would bring b back and hide
  // the error.
  for (int i = 0; i < 3; ++i) decoder.publish();
  EXPECT_FALSE(decoder.newFrameAvailable());
  EXPECT_TRUE(framesEqual(b, front(decoder)));
  EXPECT_EQ(decoder.counters().published, 2u);
}

TEST(StreamDecoder, NetworkSourceFramesAboveTheCapGetNoConverter) {
  HandedTransport decoder(kOutput);
  // The cap is 192 bytes, exactly one 8 x 6 frame of 4-byte pixels. The 8 x 7 frame needs 224, and
  // 65535 x 65535 needs more than 32 bits can count. A source width of 0 is the visible sign that
  // no converter exists.
  decoder.setMaxSourceFrameBytes(8 * 6 * 4);
  decoder.announce({8, 6, 2, 0});
  EXPECT_EQ(decoder.sourceWidth(), 8u) << "exactly at the cap";
  decoder.announce({8, 7, 2, 0});
  EXPECT_EQ(decoder.sourceWidth(), 0u) << "one row past it";
  decoder.announce({65535, 65535, 2, 0});
  EXPECT_EQ(decoder.sourceWidth(), 0u);
}

TEST(StreamDecoder, FormatChangesKeepTheOutputFormat) {
  HandedTransport decoder(kOutput);
  struct Step {
    // depth is the code that is announced, bits what sourceBitsPerPixel() must report for it: code
    // 0 gives 16, 1 gives 24, 2 gives 32 and 3 gives 8.
    uint32_t width, height, depth, bits;
  };
  // Same size, another depth, smaller, larger, and grey, each converted to the recording's 8 x 6 x 32.
  const Step steps[] = {{8, 6, 2, 32}, {8, 6, 1, 24}, {4, 3, 0, 16}, {16, 9, 2, 32}, {5, 5, 3, 8}};
  uint32_t seed = 10;
  for (const Step& step : steps) {
    const Frame source = Frame::random(step.width, step.height, step.depth, seed++);
    decoder.deliver(source);
    EXPECT_TRUE(framesEqual(converted(source), front(decoder))) << step.width << "x" << step.height << "x" << step.bits;
    EXPECT_EQ(decoder.sourceWidth(), step.width);
    EXPECT_EQ(decoder.sourceHeight(), step.height);
    EXPECT_EQ(decoder.sourceBitsPerPixel(), step.bits);
  }
  // The last step left a 5 x 5 source, so the zeros show that a refused format also clears the
  // previous one.
  decoder.announce({8, 6, 4, 0});
  EXPECT_EQ(decoder.sourceWidth(), 0u) << "a depth code without frames builds no converter";
  EXPECT_EQ(decoder.sourceBitsPerPixel(), 0u);
}

TEST(StreamDecoder, SetPortReopensOnlyForAnotherChannel) {
  HandedTransport decoder(kOutput);
  decoder.setPort(0);
  EXPECT_EQ(decoder.opens, 0) << "channel 0 is the one in use at construction";
  decoder.setPort(0x3075);
  // The first change of channel closes before it opens, although open() has not run yet, so a
  // transport's close() must cope with nothing being open.
  EXPECT_EQ(decoder.closes, 1);
  EXPECT_EQ(decoder.opens, 1);
  decoder.setPort(0x3075);
  EXPECT_EQ(decoder.closes, 1);
  EXPECT_EQ(decoder.opens, 1);
}

TEST(StreamDecoder, ReceiveThreadPollsUntilStoppedThenCloses) {
  HandedTransport decoder(kOutput);
  decoder.startReceiveThread();
  for (int i = 0; i < 3; ++i) decoder.received.wait();
  decoder.setPort(0x0100);  // takes the receive lock between two steps
  decoder.stopReceiveThread();
  // A lower bound, since the loop keeps calling receive() until it is stopped and may run more
  // often than the test waits.
  EXPECT_GE(decoder.receives, 3);
  EXPECT_EQ(decoder.opens, 1);
  EXPECT_EQ(decoder.closes, 2) << "one for the new port, one as the thread ends";
}

TEST(StreamDecoder, CreateDecoderMakesTheThreeKindsAndNoOther) {
  for (uint32_t kind : {0u, 4u}) EXPECT_EQ(createDecoder(kOutput, kind), nullptr) << "kind " << kind;
  // The temporary decoder lives until the end of the statement, so the cast pointer may be
  // compared here but not kept.
  EXPECT_NE(dynamic_cast<StreamDecoderUDP*>(createDecoder(kOutput, kDecoderUdp).get()), nullptr);
  EXPECT_NE(dynamic_cast<StreamDecoderTCP*>(createDecoder(kOutput, kDecoderTcp).get()), nullptr);
  auto decoder = createDecoder(kOutput, kDecoderMemory);
  ASSERT_NE(dynamic_cast<StreamDecoderMemory*>(decoder.get()), nullptr);
  EXPECT_EQ(decoder->outputFormat().frameWidth, 8u);
  // One format has no width, the other a depth code without pixels. Either must give null for each
  // kind, not a half-built decoder.
  for (const VideoInfoStruct& bad : {VideoInfoStruct{0, 6, 2, 0}, VideoInfoStruct{8, 6, 5, 0}})
    for (uint32_t kind : {kDecoderUdp, kDecoderTcp, kDecoderMemory}) EXPECT_EQ(createDecoder(bad, kind), nullptr);
}

}  // namespace
