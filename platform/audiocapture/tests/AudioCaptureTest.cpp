/*
 * Checks the capture ring, the window arithmetic and the life of a capture without sound hardware.
 * A fake device records the ring it was opened with, so a test can write samples straight into it
 * and predict what a window over it must read. Time comes from a plain global that a test moves by
 * hand, which makes the refresh steps exact. Samples are compared for equality because scaling by
 * 1/32768 loses nothing in a float.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zov/platform/AudioCapture.h"

namespace zov::platform {
namespace {

// A device the test drives: its ring, its answers and what was done to it.
struct FakeDevice final : CaptureDevice {
  // Kept outside the device because AudioCapture owns and destroys that. Declare it before the
  // capture, since teardown still writes here through close().
  struct Log {
    CaptureRing* ring = nullptr;
    bool running = false;
    bool closed = false;
    int opens = 0;
  };
  FakeDevice(Log& log, CaptureStatus status = CaptureStatus::Ok, bool starts = true)
      : log(log), status(status), starts(starts) {}
  CaptureStatus open(CaptureRing& ring) override {
    ++log.opens;
    // A refused open leaves the pointer null, as no stream would deliver into the ring.
    if (status == CaptureStatus::Ok) log.ring = &ring;
    return status;
  }
  // Assigns and returns at once, so a refused start also leaves running() false.
  bool start() override { return log.running = starts; }
  bool running() const override { return log.running; }
  void close() override {
    log.closed = true;
    log.ring = nullptr;
  }
  Log& log;
  CaptureStatus status;
  bool starts;
};

// The clock is a bare function pointer and can carry no state, hence a global. Its value lasts
// from one test to the next, so a test that depends on the time sets it first.
uint64_t fakeNow = 0;
uint64_t fakeClock() { return fakeNow; }

// Stereo frames whose left sample is first + i and whose right sample is -1.
std::vector<int16_t> ramp(int first, size_t frames) {
  std::vector<int16_t> samples;
  for (size_t i = 0; i < frames; ++i) {
    // The cast wraps beyond 32767, so long ramps repeat their values; the tests compare only small
    // ones.
    samples.push_back(static_cast<int16_t>(first + static_cast<int>(i)));
    // A constant right channel makes a window that picks the wrong channel show -1/32768 instead
    // of the ramp.
    samples.push_back(-1);
  }
  return samples;
}

TEST(CaptureRing, StartsSilentWrapsAndKeepsTheNewestSecond) {
  auto ring = std::make_unique<CaptureRing>();
  EXPECT_EQ(ring->position(), 0u);
  for (uint32_t i = 0; i < kCaptureRingBytes; ++i) ASSERT_EQ(ring->bytes()[i], 0);

  const size_t ringFrames = kCaptureRingBytes / 4;
  // Leaves the position at 44098 x 4 = 176392, two frames short of the end.
  ring->write(ramp(0, ringFrames - 2).data(), ringFrames - 2);
  ring->write(ramp(1000, 5).data(), 5);  // three frames run over the end
  // 176392 + 20 = 176412, which wraps to 12. The window of 5 frames then starts back at 176392 and
  // crosses the end.
  EXPECT_EQ(ring->position(), 3u * 4);
  const CaptureWindow window(ring->bytes(), AudioCapture::windowStart(ring->position(), 5), 5);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(window.sample(i), static_cast<float>(1000 + i) / 32768.0f) << i;

  ring->write(nullptr, 2);  // no input is silence
  EXPECT_EQ(ring->position(), 5u * 4);
  EXPECT_EQ(CaptureWindow(ring->bytes(), 12, 2).sample(0), 0.0f);

  // 44103 frames from byte 20 end at 20 + 176412 = 176432, wrapped to 32. The first three frames
  // are lost, so the oldest one kept is 7 + 3 = 10, and it sits at the write position itself.
  ring->write(ramp(7, ringFrames + 3).data(), ringFrames + 3);  // more than a second: the newest second
  EXPECT_EQ(ring->position(), 8u * 4);
  EXPECT_EQ(CaptureWindow(ring->bytes(), 32, ringFrames).sample(0), 10.0f / 32768.0f);
}

TEST(AudioCapture, WindowStartRunsBackOverTheRingStartAndKeepsFrameAlignment) {
  struct Case {
    uint32_t position, frames, start;
  };
  // The start is position - 4 x frames, wrapped into the ring and rounded down to a frame. For
  // {100, 100}: 100 - 400 = -300, so 176100. For {2, 1}: 2 - 4 = -2 wraps to 176398 and rounds
  // down to 176396. A full ring starts where it ends.
  const Case cases[] = {
      {1000, 100, 600},
      {400, 100, 0},
      {100, 100, kCaptureRingBytes - 300},
      {0, kCaptureRingBytes / 4, 0},
      {1002, 0, 1000},
      {2, 1, kCaptureRingBytes - 4},
      {kCaptureRingBytes - 4, 44100, kCaptureRingBytes - 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AudioCapture::windowStart(c.position, c.frames), c.start) << c.position << " " << c.frames;
}

TEST(AudioCapture, SamplesScaleAsSignedSixteenBitAndReadZeroPastTheWindow) {
  std::vector<uint8_t> ring(kCaptureRingBytes);
  const int16_t values[] = {-32768, -1, 0, 1, 32767};
  for (size_t i = 0; i < std::size(values); ++i) {
    // Low byte first, the order in which sample() puts the two together.
    ring[4 * i] = static_cast<uint8_t>(values[i] & 0xFF);
    ring[4 * i + 1] = static_cast<uint8_t>((values[i] >> 8) & 0xFF);
  }
  const CaptureWindow window(ring.data(), 0, 5);
  EXPECT_EQ(window.sample(0), -1.0f);
  EXPECT_EQ(window.sample(1), -1.0f / 32768);
  EXPECT_EQ(window.sample(2), 0.0f);
  EXPECT_EQ(window.sample(4), 32767.0f / 32768);
  // Frame 5 holds data in the ring, so the zero read next can come only from the check against the
  // window's length.
  ring[4 * 5] = 0x55;
  EXPECT_EQ(window.sample(5), 0.0f);
  // A sample whose two bytes lie on either side of the ring's end.
  ring[kCaptureRingBytes - 1] = 0x34;
  ring[0] = 0x12;
  // Starts on the odd byte 176399, so the low byte 0x34 is the ring's last and the high byte 0x12
  // its first.
  EXPECT_EQ(CaptureWindow(ring.data(), kCaptureRingBytes - 1, 1).sample(0), 0x1234 / 32768.0f);
}

TEST(AudioCapture, PositionRefreshesOncePerFifteenMillisecondStep) {
  FakeDevice::Log log;
  AudioCapture capture(std::make_unique<FakeDevice>(log), fakeClock);
  ASSERT_EQ(capture.open(), CaptureStatus::Ok);
  ASSERT_TRUE(capture.start());
  // A time kept in 32 bits anywhere would wrap here and shift the steps.
  const uint64_t base = (uint64_t{1} << 32) + 5;  // past 49.7 days of 32-bit milliseconds
  struct Step {
    uint64_t now;
    size_t delivered;    // frames delivered before the window is taken
    uint32_t endFrames;  // where the window ends, in frames
  };
  // Frames add up over the rows: 100, 150, 200, 200, 230, 230, 240. A window ends at the total of
  // the last refresh, so the 100 frames of rows two and three appear only at base + 9, and the 30
  // of row five at base + 24.
  const Step steps[] = {
      {base, 100, 100},      // first fetch, whatever the time; 4294967301 rounds down to 4294967295
      {base + 4, 50, 100},   // same step
      {base + 8, 50, 100},   // still below the next step
      {base + 9, 0, 200},    // 4294967310: a new step
      {base + 11, 30, 200},  //
      {base + 24, 0, 230},   // the next
      {base + 1, 10, 230},   // a clock that went back does not refresh
  };
  for (const Step& s : steps) {
    fakeNow = s.now;
    log.ring->write(ramp(0, s.delivered).data(), s.delivered);
    const auto window = capture.window(10);
    ASSERT_TRUE(window);
    // Ten frames back from the end, at 4 bytes each: an end of 100 gives byte 360.
    EXPECT_EQ(window->start(), (s.endFrames - 10) * 4) << s.now - base;
  }
}

TEST(AudioCapture, NoWindowWithoutARunningStreamOrPastTheRing) {
  FakeDevice::Log log;
  AudioCapture capture(std::make_unique<FakeDevice>(log), fakeClock);
  fakeNow = 0;
  EXPECT_FALSE(capture.window(1));  // not open
  ASSERT_EQ(capture.open(), CaptureStatus::Ok);
  EXPECT_FALSE(capture.window(1));  // not started
  ASSERT_TRUE(capture.start());
  // 44100 frames fill the ring exactly; one more would read some bytes twice.
  EXPECT_TRUE(capture.window(kCaptureRingBytes / 4));
  EXPECT_FALSE(capture.window(kCaptureRingBytes / 4 + 1));
  EXPECT_TRUE(capture.window(0));
  log.running = false;  // the device went away
  EXPECT_TRUE(capture.window(1)) << "the position of this step is still known";
  // Time 15 begins a new step, where the stopped device is noticed; until then the position
  // fetched at time 0 serves.
  fakeNow = 15;
  EXPECT_FALSE(capture.window(1));
}

TEST(AudioCapture, OpenFailuresShowTheirTextUnderDebug) {
  struct Case {
    CaptureStatus status;
    const char* text;
  };
  const Case cases[] = {
      {CaptureStatus::InvalidParam, "An invalid parameter was passed to the returning function."},
      {CaptureStatus::NoAggregation, "The object does not support aggregation."},
      {CaptureStatus::OutOfMemory,
       "The DirectSound subsystem could not allocate sufficient memory to complete the caller's request."},
      {CaptureStatus::Allocated,
       "The request failed because resources, such as a priority level, were already in use by another caller."},
      {CaptureStatus::CreateBufferFailed, "Failed to create capture buffer"},
      {CaptureStatus::Unknown, "Unknown Error"},
  };
  for (const Case& c : cases) {
    FakeDevice::Log log;
    AudioCapture capture(std::make_unique<FakeDevice>(log, c.status), fakeClock);
    // Capturing begins just before open(), so the comparison covers everything that call prints,
    // including the line end.
    testing::internal::CaptureStderr();
    EXPECT_EQ(capture.open(), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Debug: ") + c.text + "\n");
    // The fake itself would agree to start, so the refusal has to come from AudioCapture
    // remembering the failed open.
    EXPECT_FALSE(capture.start());
    EXPECT_FALSE(capture.window(1));
  }
}

TEST(AudioCapture, AFailedStartShowsNothingAndGivesNoWindow) {
  FakeDevice::Log log;
  // Opens normally but refuses to start, which separates a start failure from an open failure:
  // only the latter prints.
  AudioCapture capture(std::make_unique<FakeDevice>(log, CaptureStatus::Ok, false), fakeClock);
  testing::internal::CaptureStderr();
  EXPECT_EQ(capture.open(), CaptureStatus::Ok);
  EXPECT_FALSE(capture.start());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(capture.window(1));
}

TEST(AudioCapture, TeardownClosesTheStreamBeforeTheRingGoes) {
  // The device checks at its destruction that close came first: the ring it wrote is then gone.
  struct Checked final : CaptureDevice {
    explicit Checked(bool& closedFirst) : closedFirst(closedFirst) {}
    // Runs when the capture destroys its device, and reports whether close() had been called by
    // then.
    ~Checked() override { closedFirst = closed; }
    CaptureStatus open(CaptureRing&) override { return CaptureStatus::Ok; }
    bool start() override { return true; }
    bool running() const override { return !closed; }
    void close() override { closed = true; }
    bool& closedFirst;
    bool closed = false;
  };
  // Lives outside the block below, because the device writes to it while being destroyed at the
  // block's end.
  bool closedFirst = false;
  {
    AudioCapture capture(std::make_unique<Checked>(closedFirst), fakeClock);
    ASSERT_EQ(capture.open(), CaptureStatus::Ok);
    ASSERT_TRUE(capture.start());
  }
  EXPECT_TRUE(closedFirst);
}

}  // namespace
}  // namespace zov::platform
