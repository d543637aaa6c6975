#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/FreePortDecoder.h"
#include "zov/AviFile.h"
#include "zov/platform/Timer.h"
#include "zov/recorder/Recording.h"
#include "zov/test/Frame.h"
#include "zov/test/NetworkSender.h"
#include "zov/test/SharedMemorySender.h"

using namespace zov::recorder;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kSide = 16;

// A receiver without a transport: the test hands it frames, each filled with one byte value.
class FakeDecoder final : public StreamDecoder {
 public:
  FakeDecoder() : StreamDecoder(VideoInfoStruct{kSide, kSide, 2, 0}, false), staging_(kSide * kSide * 4) {}
  ~FakeDecoder() override = default;

  // Takes effect at the next tick, when poll() sees the flag and receive() publishes the buffer.
  // Two sends with no tick between them leave one frame, the later.
  void send(uint8_t value) {
    std::fill(staging_.begin(), staging_.end(), value);
    pending_ = true;
  }

 protected:
  // Nothing to free: stagingFrame_ points into the vector, which releases its own memory.
  void freeResources() override {}
  void open(uint16_t) override {}
  void close() override {}
  bool poll(int) override { return pending_; }
  int receive(uint8_t*) override {
    changeFormat(VideoInfoStruct{kSide, kSide, 2, 0});
    stagingFrame_ = staging_.data();
    publishFrame();
    // Without this the same frame would count as new again on the next tick.
    pending_ = false;
    return 0;
  }

 private:
  std::vector<uint8_t> staging_;
  bool pending_ = false;
};

// One call of the writer, failed ones included. A single byte can stand for the frame because
// send() fills the whole buffer with one value.
struct Write {
  uint64_t time;
  uint8_t value;
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X in place, so the pattern has to be a modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "zov-recording-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::wstring file(const std::string& name) const { return (path_ / name).wstring(); }

 private:
  std::filesystem::path path_;
};

// A recording locked onto a fake receiver, ticked by hand on a fake clock, its writes noted.
class FakeClockRecording : public ::testing::Test {
 protected:
  void SetUp() override { zov::avifile::setCompressorSetting("uncompressed"); }
  void TearDown() override { zov::avifile::setCompressorSetting(""); }

  // May be called again in one test, but only after unlock(), since it locks anew with a fresh
  // decoder.
  void start(int32_t fps, uint64_t frameLimit = 0, const std::string& name = "clip.avi") {
    auto decoder = std::make_unique<FakeDecoder>();
    fake = decoder.get();
    ASSERT_TRUE(recording.lock(RecordingFormat{kSide, kSide, 2, fps}, std::move(decoder), false));
    // Put in before the recording starts, so that the slot due at the very start is noted too. The
    // call is noted before the result is chosen, so writes counts attempts, not successes.
    recording.setFrameWriter([this](const uint8_t* pixels) {
      writes.push_back({now, pixels[0]});
      return failing ? 1 : 0;
    });
    ASSERT_EQ(recording.startRecording(dir.file(name), frameLimit), 0)
        << std::string(recording.message().begin(), recording.message().end());
  }

  // One tick per millisecond up to (not including) until, each waiting for the writer, so a write
  // is noted at the time of its slot.
  void tickUntil(uint64_t until) {
    for (; now < until; ++now) tickAndWrite();
  }
  void tickAndWrite() {
    recording.tick();
    recording.waitUntilWritten();
  }

  TempDir dir;
  uint64_t now = 5000;
  bool failing = false;
  std::vector<Write> writes;
  // Owned by the recording once start() has run; use it only while that lock lasts.
  FakeDecoder* fake = nullptr;
  // Declared last so that it is destroyed first: its destructor stops a running recording, which
  // may still need the clock, the noted writes and the folder above.
  Recording recording{[this] { return now; }};
};

TEST_F(FakeClockRecording, TenSecondsOfTicksGiveTheRateAndKeepTime) {
  for (const int32_t fps : {1, 15, 48, 50}) {
    SCOPED_TRACE(fps);
    writes.clear();
    now = 5000;
    start(fps);
    tickUntil(now + 10000);
    const RecordingTotals totals = recording.stopRecording();
    EXPECT_NEAR(static_cast<double>(totals.framesWritten), fps * 10.0, 1.0);
    EXPECT_EQ(totals.framesWritten, writes.size());
    EXPECT_EQ(totals.slotsMissed, 0u);
    // The floor and the ceiling of 1000 / fps: 66 and 67 ms at 15 fps, 20 and 21 at 48, and 20 for
    // both at 50.
    const uint64_t shortest = 1000 / fps, longest = (1000 + fps - 1) / fps;
    for (size_t i = 1; i < writes.size(); ++i) {
      const uint64_t spacing = writes[i].time - writes[i - 1].time;
      ASSERT_TRUE(spacing == shortest || spacing == longest) << "slot " << i << " after " << spacing << " ms";
    }
    // Slots keep to the clock: slot k is due at the start + floor(k * 1000 / fps).
    ASSERT_FALSE(writes.empty());
    // Catches drift that the spacing check would let through: at 15 fps, 150 writes must span
    // floor(149 * 1000 / 15) = 9933 ms, while a steady 66 ms would give 9834.
    EXPECT_EQ(writes.back().time - writes.front().time, (writes.size() - 1) * 1000 / fps);
    recording.unlock();
  }
}

TEST_F(FakeClockRecording, EachSlotWritesTheNewestFrameAndCountsWhatArrived) {
  start(10);  // a slot every 100 ms
  fake->send(1);
  tickUntil(now + 50);
  fake->send(2);
  tickUntil(now + 20);
  fake->send(3);  // the newest before the second slot
  // The ticks end at 199 ms after the start, so the slots at 0 and 100 ms are written and the one
  // at 200 is not. Frame 2 is counted as received but never written, as frame 3 replaces it before
  // the second slot.
  tickUntil(now + 130);
  const RecordingTotals totals = recording.stopRecording();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].value, 1);
  EXPECT_EQ(writes[1].value, 3);
  EXPECT_EQ(totals.framesReceived, 3u);
  EXPECT_EQ(recording.takeFramesReceived(), 3u);
  EXPECT_EQ(recording.takeFramesReceived(), 0u);
  EXPECT_EQ(recording.framesSeen(), 3u);
}

TEST_F(FakeClockRecording, SlotsWithoutANewFrameRepeatTheOneBeforeAndSaySo) {
  start(10);
  fake->send(1);
  tickUntil(now + 350);  // slots at 0, 100, 200 and 300 ms: one new frame, three repeats
  fake->send(2);
  tickUntil(now + 100);
  const RecordingTotals totals = recording.stopRecording();
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[3].value, 1);
  EXPECT_EQ(writes[4].value, 2);
  EXPECT_EQ(totals.framesWritten, 5u);
  EXPECT_EQ(totals.framesRepeated, 3u);
  EXPECT_EQ(totals.framesReceived, 2u);
}

// A writer that holds each write until the test lets it go, as a slow encoder does; after a generous
// wait it goes on by itself, so a fault fails the test instead of hanging it.
class HeldWriter {
 public:
  Recording::FrameWriter writer() {
    return [this](const uint8_t* pixels) {
      values.push_back(pixels[0]);
      zov::test::eventually([this] { return released.load(); });
      return 0;
    };
  }
  std::atomic<bool> released = false;
  std::vector<uint8_t> values;  // read only after the writer is done
};

TEST(Recording, ASlowWriterNeitherHoldsTheReceiverNorLosesSlotsSilently) {
  const VideoInfoStruct format{kSide, kSide, 2, 0};
  std::unique_ptr<StreamDecoder> decoder = createDecoder(format, kDecoderTcp);
  ASSERT_TRUE(decoder);
  const uint16_t port = zov::test::openOnFreePort(*decoder, true);
  ASSERT_NE(port, 0);
  const StreamDecoder& receiver = *decoder;
  TempDir dir;
  uint64_t now = 1000;
  Recording recording([&] { return now; });
  zov::avifile::setCompressorSetting("uncompressed");
  // Room for three frames: the one being written and two slots waiting.
  recording.setWriterQueueBytes(kSide * kSide * 4 * 3);
  ASSERT_TRUE(recording.lock(RecordingFormat{kSide, kSide, 2, 10}, std::move(decoder), false));
  HeldWriter held;
  recording.setFrameWriter(held.writer());
  ASSERT_EQ(recording.startRecording(dir.file("clip.avi")), 0);
  zov::test::TcpSender sender;
  ASSERT_TRUE(sender.connect(port));

  // A new frame before each slot while the first write is held: the receiver publishes every one.
  for (uint8_t value = 1; value <= 5; ++value) {
    ASSERT_TRUE(sender.send(
        zov::test::rawMessage(zov::test::Frame::filled(kSide, kSide, 2, ffPixel{value, value, value, value}), value)));
    ASSERT_TRUE(zov::test::eventually([&] { return receiver.counters().published == value; }));
    // The tick runs apart, as the timer's does: it must come back while the write is still held.
    std::atomic<bool> ticked = false;
    std::thread ticker([&] {
      recording.tick();
      ticked = true;
    });
    EXPECT_TRUE(zov::test::eventually([&] { return ticked.load(); }));
    ticker.join();
    now += 100;
  }
  EXPECT_EQ(receiver.counters().dropped, 0u);
  RecordingTotals totals = recording.totals();
  EXPECT_EQ(totals.slotsSkipped, 3u);  // slots 3 to 5 found the queue full
  EXPECT_EQ(totals.framesReceived, 5u);

  // Once the writer has caught up, the next slot takes the newest frame.
  held.released = true;
  recording.waitUntilWritten();
  recording.tick();
  totals = recording.stopRecording();
  EXPECT_EQ(held.values, (std::vector<uint8_t>{1, 2, 5}));
  EXPECT_EQ(totals.framesWritten, 3u);
  EXPECT_EQ(totals.framesRepeated, 0u);
  EXPECT_EQ(totals.slotsSkipped, 3u);
  EXPECT_EQ(totals.framesDropped, 0u);
  zov::avifile::setCompressorSetting("");
}

TEST_F(FakeClockRecording, AStallFillsItsSlotsAndOnlyASecondOfThem) {
  start(50);
  tickUntil(now + 501);
  now += 100;  // a 100 ms stall: five slots fall due at once
  const size_t before = writes.size();
  tickAndWrite();
  EXPECT_EQ(writes.size() - before, 5u);
  EXPECT_EQ(recording.totals().slotsMissed, 0u);
  ++now;
  tickUntil(5000 + 1000);
  EXPECT_EQ(writes.size(), 50u);

  now += 2999;  // three seconds: one second of slots is written, the rest counted as missed
  tickAndWrite();
  const RecordingTotals totals = recording.stopRecording();
  EXPECT_EQ(totals.framesWritten, 100u);
  EXPECT_EQ(totals.slotsMissed, 100u);
}

TEST_F(FakeClockRecording, SlotsNoTickReachedBeforeTheStopAreMissed) {
  // Ticks stop at 99 ms (slots 0 ... 80 written); the stop comes after a stall of this many ms.
  struct Case {
    uint64_t stall;
    uint64_t missed;
  };
  // A stall of 60 stops at 160 ms: the slots at 100, 120 and 140 are missed, while the one at 160
  // has only just fallen due and does not count.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{60, 3}}) {
    SCOPED_TRACE(c.stall);
    now = 5000;
    start(50);
    tickUntil(now + 100);
    now += c.stall;  // with no stall the slot at 100 ms falls due this very millisecond: not missed yet
    const RecordingTotals totals = recording.stopRecording();
    EXPECT_EQ(totals.framesWritten, 5u);
    EXPECT_EQ(totals.slotsMissed, c.missed);
    recording.unlock();
  }
}

TEST_F(FakeClockRecording, AFrameLimitEndsTheWritingAtThatCount) {
  start(50, 30, "take");
  // Slot 29, the thirtieth, is due at 580 ms, which this call leaves unticked, so 29 frames are
  // written and the limit is one away.
  tickUntil(now + 580);
  EXPECT_FALSE(recording.recordingDone());
  tickUntil(now + 2000);
  EXPECT_TRUE(recording.recordingDone());
  EXPECT_EQ(writes.size(), 30u);
  const RecordingTotals totals = recording.stopRecording();
  EXPECT_EQ(totals.framesWritten, 30u);
  EXPECT_EQ(totals.fileName, dir.file("take.avi"));  // the name the file got
  EXPECT_FALSE(recording.recordingDone());
}

TEST_F(FakeClockRecording, AChooserMayAskForTheTotalsWhileTheFileOpens) {
  ASSERT_TRUE(recording.lock(RecordingFormat{kSide, kSide, 2, 15}, std::make_unique<FakeDecoder>(), false));
  // A dialog's chooser runs an event loop whose status handler asks for the totals meanwhile.
  std::atomic<bool> answered = false;
  std::thread statusHandler;
  zov::avifile::setCompressorChooser([&](const zov::avifile::AVISTREAMINFOW&,
                                         const std::vector<zov::avifile::Compressor>&,
                                         zov::avifile::AVICOMPRESSOPTIONS& options) {
    // A thread of its own, because the chooser runs inside startRecording() and the question has
    // to come from outside that call. Finding isRecording() still false shows that totals()
    // answered before the opening was over.
    statusHandler = std::thread([&] {
      recording.totals();
      answered = recording.isRecording() == false;
    });
    zov::test::eventually([&] { return answered.load(); });
    options.fccHandler = zov::avifile::kFullFramesHandler;
    return true;
  });
  EXPECT_EQ(recording.startRecording(dir.file("clip.avi")), 0);
  // The chooser is set for the process and refers to this test's local variables, so it must be
  // gone before they are.
  zov::avifile::setCompressorChooser({});
  statusHandler.join();
  EXPECT_TRUE(answered);
}

TEST_F(FakeClockRecording, WriteFailuresAreCountedAndASecondOfThemEndsTheRecording) {
  start(10);
  failing = true;
  tickUntil(now + 500);  // five failures, then writes succeed again: the count of failures in a row restarts
  failing = false;
  tickUntil(now + 100);
  failing = true;
  // Nine failures in a row, at 600 to 1400 ms, one short of a second's worth at 10 fps. The tenth,
  // at 1500, ends the writing, and the slot at 1600 is not tried.
  tickUntil(now + 900);
  EXPECT_FALSE(recording.recordingDone());
  tickUntil(now + 200);
  EXPECT_TRUE(recording.recordingDone());
  const size_t atDone = writes.size();
  tickUntil(now + 1000);
  EXPECT_EQ(writes.size(), atDone);  // a full disk is not tried again and again

  const RecordingTotals totals = recording.stopRecording();
  EXPECT_EQ(totals.framesWritten, 1u);
  // Five before the success, then ten in a row.
  EXPECT_EQ(totals.writeFailures, 15u);
  EXPECT_EQ(writeFailureText(totals), L"15 frames could not be written to " + dir.file("clip.avi") + L".");
}

TEST(WriteFailureText, NamesOneFrameOrNoneAndAddsAnIncompleteFile) {
  RecordingTotals totals;
  totals.fileName = L"a.avi";
  EXPECT_EQ(writeFailureText(totals), L"");
  totals.writeFailures = 1;
  EXPECT_EQ(writeFailureText(totals), L"1 frame could not be written to a.avi.");
  totals.closeResult = 1;
  totals.closeMessage = L"Incomplete.";
  EXPECT_EQ(writeFailureText(totals), L"1 frame could not be written to a.avi. Incomplete.");
}

TEST_F(FakeClockRecording, AStopDuringWriteFrameWaitsForIt) {
  start(10);
  std::atomic<bool> inside = false, release = false, stopped = false;
  recording.setFrameWriter([&](const uint8_t*) {
    inside = true;
    while (!release) std::this_thread::sleep_for(1ms);
    return 0;
  });
  // The clock need not move: the first slot is due at the start, so this one tick enters the
  // writer and stays there until release.
  std::thread ticker([&] { recording.tick(); });
  ASSERT_TRUE(zov::test::eventually([&] { return inside.load(); }));
  RecordingTotals totals;
  std::thread stopper([&] {
    totals = recording.stopRecording();
    stopped = true;
  });
  // Gives the stopper time to get into stopRecording() while the write is still held.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(stopped);
  release = true;
  ticker.join();
  // totals is a plain variable filled by the stopper thread, so it is read only after this join.
  stopper.join();
  EXPECT_EQ(totals.framesWritten, 1u);  // the write in progress belongs to the recording it finished
  EXPECT_FALSE(recording.isRecording());
}

TEST_F(FakeClockRecording, RecordingNeedsALockAndAFileThatCanBeMade) {
  EXPECT_EQ(recording.startRecording(dir.file("clip.avi")), 1);
  ASSERT_TRUE(recording.lock(RecordingFormat{kSide, kSide, 2, 15}, std::make_unique<FakeDecoder>(), false));
  EXPECT_NE(recording.startRecording(dir.file("missing/clip.avi")), 0);
  EXPECT_TRUE(recording.message().starts_with(L"AVI Engine failed to initialize. Check filename "));
  EXPECT_FALSE(recording.isRecording());
  recording.tick();  // ticks after a failed start write nothing
  EXPECT_TRUE(writes.empty());
  // The failed start has left the lock in place, so a second try needs no new lock().
  EXPECT_EQ(recording.startRecording(dir.file("clip.avi")), 0);
  EXPECT_EQ(recording.startRecording(dir.file("other.avi")), 1);  // one recording at a time
}

TEST(Recording, LockRefusesFormatsOutOfRange) {
  // Each format breaks one limit and keeps the others, so a check that was dropped would show up
  // as a lock that succeeds.
  for (const RecordingFormat& format :
       {RecordingFormat{0, 240, 2, 15}, RecordingFormat{320, 4097, 2, 15}, RecordingFormat{320, 240, 3, 15},
        RecordingFormat{320, 240, -1, 15}, RecordingFormat{320, 240, 2, 0}, RecordingFormat{320, 240, 2, 241}}) {
    Recording recording;
    EXPECT_FALSE(recording.lock(format, kDecoderMemory, 30000));
    EXPECT_FALSE(recording.isLocked());
  }
}

TEST(Recording, LockRunsTheTimerAndUnlockUndoesIt) {
  const VideoInfoStruct sent{64, 48, 1, 0};
  zov::test::SharedMemorySender sender(sent, 3);
  const uint16_t port = channelOfPort(sender.channel());
  const uint32_t requests = zov::platform::timerPeriodRequests();
  Recording recording;
  EXPECT_EQ(recording.sourceStatus().width, 0u);
  // The recording's size and depth differ from the sender's on purpose: the status below must show
  // what is sent, not what the file gets.
  ASSERT_TRUE(recording.lock(RecordingFormat{32, 24, 2, 50}, kDecoderMemory, port));
  EXPECT_TRUE(recording.isLocked());
  EXPECT_EQ(zov::platform::timerPeriodRequests(), requests + 1);

  // Ticks come from the timer: frames sent are received and their format is shown.
  std::vector<uint8_t> frame(64 * 48 * 3, 0x80);
  // Sends again on each try until three frames have been seen, so the test does not depend on a
  // tick catching a particular one.
  ASSERT_TRUE(zov::test::eventually([&] {
    sender.send(frame.data(), frame.size());
    return recording.framesSeen() >= 3;
  }));
  const SourceStatus status = recording.sourceStatus();
  EXPECT_EQ(status.width, 64u);
  EXPECT_EQ(status.height, 48u);
  EXPECT_EQ(status.bitsPerPixel, 24u);

  recording.unlock();
  EXPECT_FALSE(recording.isLocked());
  EXPECT_EQ(zov::platform::timerPeriodRequests(), requests);
  EXPECT_EQ(recording.sourceStatus().width, 0u);
  EXPECT_EQ(sender.header(SharedFrameBlock::kReaderCount), 0u);
}

TEST(Recording, AFailedLockUndoesOnlyWhatRan) {
  const uint32_t requests = zov::platform::timerPeriodRequests();
  Recording first, second;
  uint16_t port = 0;
  // Another program may take the port between finding it and binding it, so a failed lock is tried
  // again with a new port.
  for (int attempt = 0; attempt < 50 && !first.isLocked(); ++attempt) {
    port = zov::test::freePort(false);
    first.lock(RecordingFormat{}, kDecoderUdp, port);
  }
  ASSERT_TRUE(first.isLocked());
  // The port is taken: the receiver cannot bind, and no timer was started for it.
  EXPECT_FALSE(second.lock(RecordingFormat{}, kDecoderUdp, port));
  EXPECT_FALSE(second.isLocked());
  EXPECT_EQ(zov::platform::timerPeriodRequests(), requests + 1);
  // Unlocking what never locked must not give back the timer request that first still holds; the
  // last count would show it.
  second.unlock();
  first.unlock();
  EXPECT_EQ(zov::platform::timerPeriodRequests(), requests);
}

}  // namespace
