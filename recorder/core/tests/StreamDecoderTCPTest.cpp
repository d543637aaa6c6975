// The TCP receiver through real loopback connections: message forms, pieces, lying senders,
// disconnects, one sender at a time, and ports reopened at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "DecoderFrames.h"
#include "FreePortDecoder.h"
#include "zov/platform/Message.h"
#include "zov/recorder/StreamDecoderTCP.h"
#include "zov/test/NetworkSender.h"

namespace {

using zov::test::Bytes;
using zov::test::converted;
using zov::test::eventually;
using zov::test::Frame;
using zov::test::framesEqual;
using zov::test::front;
using zov::test::rawMessage;
using zov::test::TcpSender;
using zov::test::zlibMessage;

const VideoInfoStruct kOutput = zov::test::kDecoderOutput;

bool publishedReaches(const StreamDecoder& decoder, uint64_t count) {
  return eventually([&] { return decoder.counters().published >= count; }) && decoder.counters().published == count;
}

// A receiver on a free port with one sender connected to it.
struct Connection {
  StreamDecoderTCP decoder{kOutput};
  uint16_t port = zov::test::openOnFreePort(decoder, true);
  TcpSender sender;

  bool connected() { return port != 0 && sender.connect(port); }
};

// The lead-in split after 5 bytes, the rest in 1,000-byte pieces.
bool sendInPieces(TcpSender& sender, const Bytes& message) {
  return sender.send(Bytes(message.begin(), message.begin() + 5)) &&
         sender.send(Bytes(message.begin() + 5, message.begin() + 15)) &&
         sender.send(Bytes(message.begin() + 15, message.end()), 1000);
}

TEST(StreamDecoderTCP, EachMessageRawOrCompressedWholeOrInPiecesPublishesOneFrame) {
  struct Case {
    const char* name;
    int zlibLevel;  // 0: raw
    bool pieces;
  };
  const Case cases[] = {
      {"raw", 0, false}, {"raw in pieces", 0, true}, {"zlib 1", 1, false}, {"zlib 9 in pieces", 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection link;
    ASSERT_TRUE(link.connected());
    auto& [decoder, port, sender] = link;
    // One frame of each depth, numbered n, n + 1, n + 2 across the wrap from 255 to 0.
    for (uint8_t i = 0; i < 3; ++i) {
      const Frame frame = Frame::random(32, 24, i, 40 + i);
      const uint8_t number = static_cast<uint8_t>(254 + i);
      const Bytes message = c.zlibLevel ? zlibMessage(frame, number, c.zlibLevel) : rawMessage(frame, number);
      ASSERT_TRUE(c.pieces ? sendInPieces(sender, message) : sender.send(message));
      ASSERT_TRUE(publishedReaches(decoder, i + 1u)) << "message " << int(i);
      EXPECT_TRUE(framesEqual(converted(frame), front(decoder)));
    }
    EXPECT_EQ(decoder.counters().discarded, 0u);
  }
}

// Bodies of many wake-ups' worth in small pieces, then a small frame: the receiver waits for large
// amounts inside a body and for any byte between messages.
TEST(StreamDecoderTCP, LargeBodiesInSmallPiecesAndTheSmallFrameAfterThemArePublished) {
  Connection link;
  ASSERT_TRUE(link.connected());
  auto& [decoder, port, sender] = link;
  const Frame large = Frame::random(640, 480, 2, 5);  // 1.2 MB, raw and compressed alike
  const Frame small = Frame::random(4, 3, 2, 6);
  ASSERT_TRUE(sender.send(rawMessage(large, 0), 4096));
  ASSERT_TRUE(publishedReaches(decoder, 1));
  EXPECT_TRUE(framesEqual(converted(large), front(decoder)));
  ASSERT_TRUE(sender.send(zlibMessage(large, 1, 1), 4096));
  ASSERT_TRUE(publishedReaches(decoder, 2));
  EXPECT_TRUE(framesEqual(converted(large), front(decoder)));
  ASSERT_TRUE(sender.send(rawMessage(small, 2)));
  ASSERT_TRUE(publishedReaches(decoder, 3));
  EXPECT_TRUE(framesEqual(converted(small), front(decoder)));
}

TEST(StreamDecoderTCP, ANumberJumpPublishesTheLastFrameAgainAtTheHeader) {
  Connection link;
  ASSERT_TRUE(link.connected());
  auto& [decoder, port, sender] = link;
  const Frame a = Frame::random(8, 6, 2, 1), b = Frame::random(8, 6, 2, 2);
  ASSERT_TRUE(sender.send(rawMessage(a, 0)));
  ASSERT_TRUE(publishedReaches(decoder, 1));
  const Bytes second = rawMessage(b, 5);
  ASSERT_TRUE(sender.send(Bytes(second.begin(), second.begin() + 15)));
  ASSERT_TRUE(publishedReaches(decoder, 2));
  EXPECT_TRUE(framesEqual(converted(a), front(decoder)));
  ASSERT_TRUE(sender.send(Bytes(second.begin() + 15, second.end())));
  ASSERT_TRUE(publishedReaches(decoder, 3));
  EXPECT_TRUE(framesEqual(converted(b), front(decoder)));
}

TEST(StreamDecoderTCP, BodiesThatCannotBeFramesAreReadAndDroppedAndTheStreamStaysAligned) {
  Connection link;
  ASSERT_TRUE(link.connected());
  auto& [decoder, port, sender] = link;
  const Frame a = Frame::random(8, 6, 2, 1), b = Frame::random(8, 6, 2, 2), c = Frame::random(8, 6, 2, 3);
  const Frame half = Frame::random(8, 3, 2, 4);

  auto append = [](Bytes& stream, const Bytes& message) {
    stream.insert(stream.end(), message.begin(), message.end());
  };
  Bytes stream = rawMessage(a, 0);
  // 1: a compressed body that is no zlib stream.
  append(stream, zov::test::message({1, 2, 0, 8, 6, 100}, Bytes(103, 0x5A)));
  // 2: a zlib stream that inflates to half the frame.
  Bytes shortBody = zlibMessage(half, 2, 6);
  shortBody[6] = 6;  // announce the whole frame's height
  append(stream, shortBody);
  // 3: a body with no staging frame to take it (a depth code without pixels).
  append(stream, zov::test::message({3, 7, 0, 8, 6, 192}, Bytes(195, 1)));
  // 4: a compressed body larger than any this format accepts.
  append(stream, zov::test::message({4, 2, 0, 8, 6, 3000000}, Bytes(3000003, 2)));
  // 5: 65535 x 65535 announced by one header: refused before anything is allocated.
  append(stream, zov::test::message({5, 2, 0, 65535, 65535, 5000}, Bytes(5003, 3)));
  // 6: a zlib stream of more pixels than the announced frame holds.
  Bytes longBody = zlibMessage(Frame::random(8, 12, 2, 5), 6, 1);
  longBody[6] = 6;
  append(stream, longBody);
  // 7: a zlib stream whose body size leaves out its last three bytes, which follow as the padding.
  Bytes cutBody = zlibMessage(a, 7, 1);
  cutBody.resize(cutBody.size() - 3);
  const int32_t shorter = static_cast<int32_t>(cutBody.size() - 15);
  std::memcpy(&cutBody[8], &shorter, 4);  // little-endian, as this machine
  append(stream, cutBody);
  append(stream, rawMessage(b, 8));
  ASSERT_TRUE(sender.send(stream, 70000));
  ASSERT_TRUE(publishedReaches(decoder, 2)) << "a and b only";
  EXPECT_TRUE(framesEqual(converted(b), front(decoder)));
  EXPECT_EQ(decoder.counters().discarded, 7u);

  // A body size below 1 cannot be a message: the connection ends and the next sender is heard.
  ASSERT_TRUE(sender.send(zov::test::message({9, 2, 0, 8, 6, 0}, Bytes(3, 0))));
  TcpSender next;
  ASSERT_TRUE(next.connect(port));
  ASSERT_TRUE(next.send(rawMessage(c, 9)));
  ASSERT_TRUE(publishedReaches(decoder, 3));
  EXPECT_TRUE(framesEqual(converted(c), front(decoder)));
}

TEST(StreamDecoderTCP, CompressedBodiesLargerThanTheReceiveBufferAreTaken) {
  // Noise at 1024 x 768 x 32 compresses to more than the frame itself.
  Connection link;
  ASSERT_TRUE(link.connected());
  auto& [decoder, port, sender] = link;
  const Frame noise = Frame::random(1024, 768, 2, 9);
  const Bytes message = zlibMessage(noise, 0, 1);
  ASSERT_GT(message.size() - 15, StreamDecoderTCP::kLargestBody);
  ASSERT_TRUE(sender.send(message));
  ASSERT_TRUE(publishedReaches(decoder, 1));
  EXPECT_TRUE(framesEqual(converted(noise), front(decoder)));
}

TEST(StreamDecoderTCP, ATornFrameIsNeverPublishedAndTheNextSenderIsReadFromItsLeadIn) {
  StreamDecoderTCP decoder(kOutput);
  const uint16_t port = zov::test::openOnFreePort(decoder, true);
  ASSERT_NE(port, 0);
  const Frame a = Frame::random(8, 6, 2, 1), b = Frame::random(8, 6, 2, 2), c = Frame::random(8, 6, 2, 3);
  {
    TcpSender first;
    ASSERT_TRUE(first.connect(port));
    ASSERT_TRUE(first.send(rawMessage(a, 0)));
    ASSERT_TRUE(publishedReaches(decoder, 1));
    // A second sender waits in the backlog while the first is connected.
    TcpSender waiting;
    ASSERT_TRUE(waiting.connect(port));
    ASSERT_TRUE(waiting.send(rawMessage(c, 9)));
    const Bytes torn = rawMessage(b, 1);
    ASSERT_TRUE(first.send(Bytes(torn.begin(), torn.begin() + 15 + 100)));  // then the stream ends
    first.close();
    // The waiting sender's header carries another number: the torn staging frame is not published.
    ASSERT_TRUE(publishedReaches(decoder, 2));
    EXPECT_TRUE(framesEqual(converted(c), front(decoder)));
  }
}

TEST(StreamDecoderTCP, ASilentSenderDoesNotHoldUpDestruction) {
  auto decoder = std::make_unique<StreamDecoderTCP>(kOutput);
  const uint16_t port = zov::test::openOnFreePort(*decoder, true);
  ASSERT_NE(port, 0);
  TcpSender silent;
  ASSERT_TRUE(silent.connect(port));
  ASSERT_TRUE(silent.send(Bytes(5, 0)));  // part of a lead-in, then nothing
  std::atomic<bool> destroyed = false;
  std::thread destroy([&] {
    decoder.reset();
    destroyed = true;
  });
  if (!eventually([&] { return destroyed.load(); })) {
    ADD_FAILURE() << "destruction hangs on a silent sender";
    std::abort();  // a watchdog, so CI fails instead of hanging
  }
  destroy.join();
}

TEST(StreamDecoderTCP, APortIsRefusedWhileHeldAndReopensAtOnceAfterUnlock) {
  std::vector<std::string> shown;
  zov::platform::setMessageHook(
      [&](const std::string& caption, const std::string& text) { shown.push_back(caption + ": " + text); });
  uint16_t port = 0;
  {
    StreamDecoderTCP first(kOutput);
    port = zov::test::openOnFreePort(first, true);
    ASSERT_NE(port, 0);
    StreamDecoderTCP second(kOutput);
    second.setPort(channelOfPort(port));
    EXPECT_FALSE(second.transportState().open);
    EXPECT_EQ(shown.back(), "zovFrameInlet: Couldn't bind to socket " + std::to_string(channelOfPort(port)) + ": " +
                                std::to_string(EADDRINUSE));
    // A connection the receiver closes first leaves its side of the port waiting a while in the system.
    TcpSender sender;
    ASSERT_TRUE(sender.connect(port));
    ASSERT_TRUE(sender.send(rawMessage(Frame::random(8, 6, 2, 1), 0)));
    ASSERT_TRUE(publishedReaches(first, 1));
  }
  zov::platform::setMessageHook(nullptr);
  StreamDecoderTCP again(kOutput);
  again.setPort(channelOfPort(port));
  EXPECT_TRUE(again.transportState().open) << "error " << again.transportState().lastError;
}

// A receiver whose idle limit runs on a clock the test moves.
struct MovedClock {
  std::atomic<int64_t> now{0};
  DecoderClock clock() {
    return [this] { return std::chrono::milliseconds(now.load()); };
  }
};

TEST(StreamDecoderTCP, ASenderCompletingNoMessageForFiveSecondsMakesWayForTheNext) {
  MovedClock time;
  StreamDecoderTCP decoder(kOutput, {}, time.clock());
  const uint16_t port = zov::test::openOnFreePort(decoder, true);
  ASSERT_NE(port, 0);
  const Frame a = Frame::random(8, 6, 2, 1), b = Frame::random(8, 6, 2, 2), c = Frame::random(8, 6, 2, 3);

  // A steady sender inside the limit keeps its connection.
  TcpSender steady;
  ASSERT_TRUE(steady.connect(port));
  for (int i = 0; i < 3; ++i) {
    time.now += 4000;
    ASSERT_TRUE(steady.send(rawMessage(i % 2 ? b : a, static_cast<uint8_t>(i))));
    ASSERT_TRUE(publishedReaches(decoder, i + 1));
  }
  EXPECT_EQ(decoder.counters().idleDropped, 0u);
  steady.close();

  // A trickler, once read (its one message shows it is), holds the port with a lead-in it never
  // finishes; an honest sender waits behind it.
  TcpSender trickler, honest;
  ASSERT_TRUE(trickler.connect(port));
  ASSERT_TRUE(trickler.send(rawMessage(a, 3)));  // numbered on, so each message publishes once
  ASSERT_TRUE(publishedReaches(decoder, 4));
  ASSERT_TRUE(trickler.send(Bytes(5, 0)));
  ASSERT_TRUE(honest.connect(port));
  ASSERT_TRUE(honest.send(rawMessage(c, 4)));
  time.now += 5000;
  ASSERT_TRUE(publishedReaches(decoder, 5)) << "the honest sender is read once the trickler is dropped";
  EXPECT_TRUE(framesEqual(converted(c), front(decoder)));
  EXPECT_EQ(decoder.counters().idleDropped, 1u);
}

TEST(StreamDecoderTCP, ListensOnTheHostItIsGivenAndRefusesOneThatDoesNotResolve) {
  StreamDecoderTCP decoder(kOutput, "127.0.0.1");
  const uint16_t port = zov::test::openOnFreePort(decoder, true);
  ASSERT_NE(port, 0);
  zov::platform::Socket beside = zov::platform::Socket::stream();
  EXPECT_TRUE(beside.bindTo(0x7F000002, port)) << "only 127.0.0.1 is taken";
  TcpSender sender;
  ASSERT_TRUE(sender.connect(port));
  const Frame a = Frame::random(8, 6, 2, 4);
  ASSERT_TRUE(sender.send(rawMessage(a, 1)));
  ASSERT_TRUE(publishedReaches(decoder, 1));
  EXPECT_TRUE(framesEqual(converted(a), front(decoder)));

  std::vector<std::string> shown;
  zov::platform::setMessageHook(
      [&](const std::string& caption, const std::string& text) { shown.push_back(caption + ": " + text); });
  StreamDecoderTCP nowhere(kOutput, "no-such-host.invalid");
  nowhere.setPort(channelOfPort(port));
  zov::platform::setMessageHook(nullptr);
  EXPECT_FALSE(nowhere.transportState().open);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("zovFrameInlet: Couldn't find the address 'no-such-host.invalid' to receive on: ", 0), 0u)
      << shown[0];
}

}  // namespace

// Tiny messages flipping between two huge formats keep the staging capacity and convert nothing; the
// real sender's frame after them is read at once.
TEST(StreamDecoderTCP, FormatFlipsKeepTheStagingCapacityAndHoldNoSenderBack) {
  StreamDecoderTCP decoder(kOutput);  // no socket
  Bytes flips;
  for (int i = 0; i < 2000; ++i) {
    const Bytes tiny = zov::test::message(
        {static_cast<uint8_t>(i), 2, 0, 8192, static_cast<uint16_t>(i % 2 ? 8191 : 8192), 1}, Bytes(4, 0));
    flips.insert(flips.end(), tiny.begin(), tiny.end());
  }
  decoder.takeBytes(flips.data(), flips.size());
  EXPECT_EQ(decoder.stagingCapacity(), size_t{8192} * 8192 * 4) << "one allocation, for the largest";
  EXPECT_EQ(decoder.counters().published, 0u);
  EXPECT_EQ(decoder.counters().discarded, 2000u);

  const Frame a = Frame::random(8, 6, 2, 7);
  const Bytes real = rawMessage(a, 3);
  decoder.takeBytes(real.data(), real.size());
  EXPECT_EQ(decoder.counters().published, 1u);
  EXPECT_TRUE(framesEqual(converted(a), front(decoder)));
}

// The reader apart from the socket, as the fuzzing harness drives it, gives what a connection gives.
TEST(StreamDecoderTCP, BytesTakenWithoutASocketInAnyPiecesGiveTheSameFrames) {
  const Frame a = Frame::random(8, 6, 0, 1), b = Frame::random(8, 6, 2, 2), c = Frame::random(8, 6, 2, 3);
  Bytes stream = rawMessage(a, 0);
  const Bytes second = zlibMessage(b, 1, 6);
  stream.insert(stream.end(), second.begin(), second.end());
  for (size_t piece : {size_t{1}, size_t{14}, size_t{15}, size_t{16}, stream.size()}) {
    SCOPED_TRACE(piece);
    StreamDecoderTCP decoder(kOutput);
    for (size_t at = 0; at < stream.size(); at += piece)
      decoder.takeBytes(stream.data() + at, std::min(piece, stream.size() - at));
    EXPECT_EQ(decoder.counters().published, 2u);
    EXPECT_TRUE(framesEqual(converted(b), front(decoder)));

    // A sender gone in the middle of a body leaves nothing published; the next one starts at its lead-in.
    const Bytes torn = rawMessage(a, 2);
    decoder.takeBytes(torn.data(), 15 + 7);
    decoder.takeDisconnect();
    const Bytes next = rawMessage(c, 5);  // a new number would publish a torn staging frame at the header
    decoder.takeBytes(next.data(), next.size());
    EXPECT_EQ(decoder.counters().published, 3u);
    EXPECT_TRUE(framesEqual(converted(c), front(decoder)));
  }
}
