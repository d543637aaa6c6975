// The UDP receiver through real loopback sockets, and its datagram assembly straight from bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "DecoderFrames.h"
#include "FreePortDecoder.h"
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
  EXPECT_EQ(decoder.counters().published, 2u) << "frame 1 once; no frame without a converter";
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

}  // namespace
