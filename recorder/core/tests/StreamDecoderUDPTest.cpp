// The UDP receiver through real loopback sockets, and its datagram assembly straight from bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "DecoderFrames.h"
#include "FreePortDecoder.h"
#include "NetworkSetup.h"
#include "zov/platform/Message.h"
#include "zov/platform/Socket.h"
#include "zov/recorder/StreamDecoderUDP.h"
#include "zov/test/NetworkSender.h"

namespace {

using zov::test::Bytes;
using zov::test::converted;
using zov::test::eventually;
using zov::test::Frame;
using zov::test::frameDatagrams;
using zov::test::framesEqual;
using zov::test::front;

const VideoInfoStruct kOutput = zov::test::kDecoderOutput;

// Collects the messages shown while it lives.
struct ShownMessages {
  ShownMessages() {
    zov::platform::setMessageHook([this](const std::string& caption, const std::string& text) {
      std::lock_guard lock(mutex);
      shown.push_back(caption + ": " + text);
    });
  }
  ~ShownMessages() { zov::platform::setMessageHook(nullptr); }
  bool contains(const std::string& message) {
    std::lock_guard lock(mutex);
    return std::find(shown.begin(), shown.end(), message) != shown.end();
  }
  std::mutex mutex;
  std::vector<std::string> shown;
};

enum class Order { inOrder, reversed, shuffled, rows2and3Lost };

std::vector<Bytes> arranged(std::vector<Bytes> datagrams, Order order) {
  switch (order) {
    case Order::inOrder: break;
    case Order::reversed: std::reverse(datagrams.begin(), datagrams.end()); break;
    case Order::shuffled: std::shuffle(datagrams.begin(), datagrams.end(), std::mt19937(7)); break;
    case Order::rows2and3Lost: datagrams.erase(datagrams.begin() + 2, datagrams.begin() + 4); break;
  }
  return datagrams;
}

TEST(StreamDecoderUDP, AFrameIsPublishedWhenTheNextFrameBeginsWhateverTheOrderOfItsRows) {
  for (Order order : {Order::inOrder, Order::reversed, Order::shuffled, Order::rows2and3Lost}) {
    SCOPED_TRACE(static_cast<int>(order));
    StreamDecoderUDP decoder(kOutput);
    const uint16_t port = zov::test::openOnFreePort(decoder, false);
    ASSERT_NE(port, 0);
    zov::test::UdpSender sender(port);
    const Frame a = Frame::random(8, 6, 1, 1), b = Frame::random(8, 6, 1, 2), c = Frame::random(8, 6, 1, 3);

    for (const Bytes& datagram : frameDatagrams(a, 1, 1)) ASSERT_TRUE(sender.send(datagram));
    for (const Bytes& datagram : arranged(frameDatagrams(b, 2, 1), order)) ASSERT_TRUE(sender.send(datagram));
    ASSERT_TRUE(eventually([&] { return decoder.counters().published == 1; }));
    EXPECT_TRUE(framesEqual(converted(a), front(decoder))) << "the first datagram of b published a";

    ASSERT_TRUE(sender.send(frameDatagrams(c, 3, 1)[0]));
    ASSERT_TRUE(eventually([&] { return decoder.counters().published == 2; }));
    Frame expected = b;
    if (order == Order::rows2and3Lost) {
      // Rows no datagram carried keep the previous frame's.
      std::copy_n(a.data() + 2 * 24, 2 * 24, expected.data() + 2 * 24);
    }
    EXPECT_TRUE(framesEqual(converted(expected), front(decoder)));
    EXPECT_EQ(decoder.counters().incomplete, order == Order::rows2and3Lost ? 1u : 0u);
  }
}

// A 12-byte header for the datagrams built by hand below.
Bytes datagram(uint8_t number, uint8_t depth, uint16_t firstRow, uint16_t width, uint16_t height, size_t payload) {
  Bytes bytes = zov::test::encodeHeader({number, depth, firstRow, width, height, 0});
  for (size_t i = 0; i < payload; ++i) bytes.push_back(static_cast<uint8_t>(i + 1));
  return bytes;
}

TEST(StreamDecoderUDP, HostileDatagramsAreClippedOrRefusedNeverWrittenPastTheFrame) {
  StreamDecoderUDP decoder(kOutput);  // no socket: the test is the only caller of takeDatagram
  decoder.setMaxSourceFrameBytes(1 << 20);
  auto take = [&](const Bytes& bytes) { decoder.takeDatagram(bytes.data(), bytes.size()); };

  take(datagram(9, 2, 0, 8, 6, 2));  // 14 bytes
  EXPECT_EQ(decoder.sourceWidth(), 0u) << "a datagram shorter than 15 bytes is ignored";

  take(datagram(0, 2, 0, 8, 6, 3));  // header and the three trailing bytes: format, no row
  EXPECT_EQ(decoder.sourceWidth(), 8u);
  EXPECT_EQ(decoder.counters().published, 0u);

  // Four 32-byte rows from row 4 of six: rows 4 and 5 are taken, the other two fall past the frame.
  take(datagram(0, 2, 4, 8, 6, 4 * 32 + 3));
  take(datagram(0, 2, 6, 8, 6, 32 + 3));      // starts at the height
  take(datagram(0, 2, 65535, 8, 6, 32 + 3));  // far past it
  take(datagram(1, 2, 0, 8, 6, 3));           // the next frame number publishes frame 0
  Frame expected(8, 6, 2);
  for (size_t i = 0; i < 2 * 32; ++i) expected.data()[4 * 32 + i] = static_cast<uint8_t>(i + 1);
  EXPECT_TRUE(framesEqual(converted(expected), front(decoder)));
  EXPECT_EQ(decoder.counters().incomplete, 1u) << "rows 0 to 3 never came";

  // Formats without a frame: width 0 (nothing divided by it), a depth code without pixels, and one
  // datagram announcing 65535 x 65535 x 32 (16 GiB) that must not allocate.
  for (const Bytes& bad : {datagram(2, 2, 0, 0, 6, 64), datagram(3, 7, 0, 8, 6, 64),
                           datagram(4, 2, 0, 65535, 65535, 65000), datagram(5, 2, 0, 600, 600, 2403)}) {
    take(bad);
    EXPECT_EQ(decoder.sourceWidth(), 0u);
  }
  EXPECT_EQ(decoder.counters().published, 1u)
      << "frame 0 once; frame 1 carried no row, and no frame without a converter";
  EXPECT_EQ(decoder.counters().refused, 4u);
  take(datagram(6, 3, 0, 8, 6, 3));
  EXPECT_EQ(decoder.sourceBitsPerPixel(), 8u) << "8-bit grey sources are taken";
}

TEST(StreamDecoderUDP, APortInUseShowsTheBindMessageAndAnotherPortStillOpens) {
  zov::platform::Socket holder = zov::platform::Socket::datagram();
  ASSERT_TRUE(holder.bindAny(0));
  const uint16_t taken = holder.localPort();
  ShownMessages messages;
  StreamDecoderUDP decoder(kOutput);
  decoder.setPort(channelOfPort(taken));
  EXPECT_TRUE(messages.contains("zovFrameInlet: Couldn't bind to socket " + std::to_string(channelOfPort(taken)) +
                                ": " + std::to_string(EADDRINUSE)))
      << "the channel value as passed, then errno";
  EXPECT_FALSE(decoder.transportState().open);
  EXPECT_EQ(decoder.transportState().lastError, EADDRINUSE);

  const uint16_t port = zov::test::openOnFreePort(decoder, false);
  ASSERT_NE(port, 0);
  zov::test::UdpSender sender(port);
  const Frame a = Frame::random(8, 6, 2, 4);
  for (const Bytes& bytes : frameDatagrams(a, 1, 3)) ASSERT_TRUE(sender.send(bytes));
  ASSERT_TRUE(sender.send(frameDatagrams(a, 2, 6)[0]));
  ASSERT_TRUE(eventually([&] { return decoder.counters().published == 1; }));
  EXPECT_TRUE(framesEqual(converted(a), front(decoder)));
}

// A sender flipping between two huge formats in datagrams that carry no row costs neither an
// allocation nor a clearing per flip, and the frame that follows is whole, rows it lacks black.
TEST(StreamDecoderUDP, FormatFlipsKeepTheStagingCapacityAndTouchOnlyWhatAFrameFills) {
  StreamDecoderUDP decoder(kOutput);  // no socket
  auto take = [&](const Bytes& bytes) { decoder.takeDatagram(bytes.data(), bytes.size()); };
  for (int i = 0; i < 200; ++i) take(datagram(static_cast<uint8_t>(i), 2, 0, 8192, i % 2 ? 8191 : 8192, 3));
  EXPECT_EQ(decoder.stagingCapacity(), size_t{8192} * 8192 * 4) << "one allocation, for the largest";
  EXPECT_EQ(decoder.counters().published, 0u) << "frames without a row are not converted";

  // A full 8 x 6 frame, then an 8 x 5 one of which rows 0 and 1 alone arrive: the staging bytes still
  // hold the first frame, and rows 2 to 4 must come out black, not as its rows.
  const Frame full = Frame::random(8, 6, 2, 21), partial = Frame::random(8, 5, 2, 22);
  for (const Bytes& bytes : frameDatagrams(full, 1, 2)) take(bytes);
  take(frameDatagrams(partial, 2, 2)[0]);
  take(frameDatagrams(partial, 3, 5)[0]);  // publishes frame 2
  Frame expected(8, 5, 2);
  std::copy_n(partial.data(), 2 * 32, expected.data());
  EXPECT_TRUE(framesEqual(converted(expected), front(decoder)));
  EXPECT_EQ(decoder.stagingCapacity(), size_t{8192} * 8192 * 4);
}

TEST(StreamDecoderUDP, TheBufferHoldsTwoFramesAndACapBelowOneIsNamedWithItsSetting) {
  constexpr int kDefault = StreamDecoderUDP::kSocketBufferBytes;
  constexpr uint64_t kHd = 1920 * 1080 * 4;
  struct Case {
    uint64_t frameBytes;
    int wanted;
  } wants[] = {{320 * 240 * 4, kDefault}, {kHd, 2 * kHd}, {uint64_t{1} << 34, INT32_MAX / 2}};
  for (const Case& c : wants) EXPECT_EQ(wantedDatagramBuffer(c.frameBytes, kDefault), c.wanted) << c.frameBytes;

  EXPECT_EQ(datagramBufferWarning(kHd, 2 * kHd, 2 * kHd), "");
  EXPECT_EQ(datagramBufferWarning(kHd, kHd, 2 * kHd), "") << "one frame fits: bursts may still be lost, frames not";
  EXPECT_EQ(datagramBufferWarning(kHd, 212992, 2 * kHd),
            "The system caps the UDP receive buffer at 212992 bytes, less than one frame of 8294400 bytes, so frames "
            "may be lost; raise net.core.rmem_max to 16588800 (sysctl -w net.core.rmem_max=16588800).");
}

TEST(StreamDecoderUDP, ReceivesOnTheHostItIsGivenAndRefusesOneThatDoesNotResolve) {
  StreamDecoderUDP decoder(kOutput, "127.0.0.1");
  const uint16_t port = zov::test::openOnFreePort(decoder, false);
  ASSERT_NE(port, 0);
  // Only 127.0.0.1 is taken: another loopback address may still bind the port.
  zov::platform::Socket beside = zov::platform::Socket::datagram();
  EXPECT_TRUE(beside.bindTo(0x7F000002, port));
  zov::test::UdpSender sender(port);
  const Frame a = Frame::random(8, 6, 2, 5);
  for (const Bytes& bytes : frameDatagrams(a, 1, 3)) ASSERT_TRUE(sender.send(bytes));
  ASSERT_TRUE(sender.send(frameDatagrams(a, 2, 6)[0]));
  ASSERT_TRUE(eventually([&] { return decoder.counters().published == 1; }));
  EXPECT_TRUE(framesEqual(converted(a), front(decoder)));

  ShownMessages messages;
  StreamDecoderUDP nowhere(kOutput, "no-such-host.invalid");
  nowhere.setPort(channelOfPort(port));
  EXPECT_FALSE(nowhere.transportState().open);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(
      messages.shown[0].rfind("zovFrameInlet: Couldn't find the address 'no-such-host.invalid' to receive on: ", 0), 0u)
      << messages.shown[0];
}

}  // namespace
