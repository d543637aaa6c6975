// zovWaveTrace driven through plugMain as a host drives it, over a capture the test scripts.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zov/DrawLine.h"
#include "zov/FrameBuffer.h"
#include "zov/platform/AudioCapture.h"
#include "zov/platform/Library.h"
#include "zov/platform/ScriptedCapture.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"

using namespace zov::test;
namespace scripted = zov::platform::scripted;
using zov::platform::CaptureRing;
using zov::platform::CaptureStatus;

namespace {

const PluginModule& waveTrace() { return PluginModule::load(ZOV_MODULE_zovTestWaveTrace); }

uint32_t initialise() { return ffNumber(waveTrace().call(FF_INITIALISE)); }
uint32_t deInitialise() { return ffNumber(waveTrace().call(FF_DEINITIALISE)); }

struct Settings {
  float red = 1.0f, green = 1.0f, blue = 1.0f, position = 0.5f, scale = 0.5f, drawLines = 1.0f, fillMode = 0.0f,
        vertical = 0.0f, pixelHeight = 0.0f;
  const float* begin() const { return &red; }
};
constexpr uint32_t kParameterCount = 9;
constexpr uint32_t kVerticalIndex = 7;
constexpr uint32_t kDrawLinesIndex = 5;

void apply(PluginInstance& instance, const Settings& s) {
  for (uint32_t i = 0; i < kParameterCount; ++i) ASSERT_EQ(instance.setParameter(i, s.begin()[i]), FF_SUCCESS);
}

std::string describe(const Settings& s) {
  std::string out;
  for (uint32_t i = 0; i < kParameterCount; ++i) out += std::to_string(s.begin()[i]) + " ";
  return out;
}

// The capture as the test sees it: the same stereo frames go to the module's scripted device and to
// a ring of the test's own, whose position is the one the module read at the latest 15-ms step.
class ScriptedSound {
 public:
  ScriptedSound() : mirror_(std::make_unique<CaptureRing>()) {}
  void deliver(const std::vector<int16_t>& interleaved) {
    ASSERT_TRUE(scripted::deliver(interleaved.data(), interleaved.size() / 2));
    mirror_->write(interleaved.data(), interleaved.size() / 2);
  }
  void deliverRandom(std::mt19937& random, size_t frames) {
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> samples(frames * 2);
    for (int16_t& s : samples) s = static_cast<int16_t>(sample(random));
    deliver(samples);
  }
  // Moves the clock to the next 15-ms step, where the module reads the position afresh.
  void nextStep() {
    now_ += 15;
    scripted::setClock(now_);
    refreshed_ = mirror_->position();
  }
  const uint8_t* ring() const { return mirror_->bytes(); }
  uint32_t position() const { return refreshed_; }
  uint32_t currentPosition() const { return mirror_->position(); }

 private:
  std::unique_ptr<CaptureRing> mirror_;
  uint64_t now_ = 1000;
  uint32_t refreshed_ = 0;
};

// Each test starts from a library with a running scripted capture, and de-initialises at the end.
class WaveTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    deInitialise();
    scripted::reset();
    ASSERT_EQ(initialise(), FF_SUCCESS);
    sound.nextStep();
  }
  void TearDown() override {
    deInitialise();
    scripted::reset();
  }
  ScriptedSound sound;
};

// ---- The reference: the drawing as first described, through the frame-access classes. ----

constexpr int64_t kRing = 176400;

int16_t lowBits(int64_t value) {
  const auto v = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF));
}
int32_t truncated(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}
int paramInt255(float v) { return std::clamp(truncated(0.0f + (255.0f - 0.0f) * v), 0, 255); }

struct LockedWindow {
  const uint8_t* part1;
  int64_t bytes1;
  const uint8_t* part2;
  int64_t bytes2;
  float sample(uint32_t i) const {
    const int64_t offset = 4 * int64_t{i};
    const uint8_t* p;
    if (offset < bytes1)
      p = part1 + offset;
    else if (offset - bytes1 < bytes2)
      p = part2 + (offset - bytes1);
    else
      return 0.0f;
    const auto s = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    return static_cast<float>(s) * std::ldexp(1.0f, -15);
  }
};

LockedWindow lockWindow(const uint8_t* ring, uint32_t readPosition, uint32_t frames) {
  const int64_t bytes = 4 * int64_t{frames};
  int64_t start = int64_t{readPosition} - bytes;
  if (start < 0) start += kRing;
  start = start / 4 * 4;
  const int64_t first = std::min(bytes, kRing - start);
  return {ring + start, first, first < bytes ? ring : nullptr, bytes - first};
}

void reference(Frame& frame, const uint8_t* ring, uint32_t readPosition, const Settings& s) {
  const ffFrameBuffer& access = frame.access();
  const uint32_t W = frame.width(), H = frame.height();
  const bool vertical = s.vertical > 0.0f;
  const uint32_t N = vertical ? H : W;
  const LockedWindow window = lockWindow(ring, readPosition, 2 * N);
  const ffPixel colour{static_cast<uint8_t>(paramInt255(s.blue)), static_cast<uint8_t>(paramInt255(s.green)),
                       static_cast<uint8_t>(paramInt255(s.red)), 255};
  const float position = s.position, scale = s.scale, fill = 3.0f * s.fillMode, pixelHeight = s.pixelHeight;
  const bool drawLines = s.drawLines > 0.0f;
  const auto line = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const auto clamp32 = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    drawLine(access, frame.data(), clamp32(x0), clamp32(y0), clamp32(x1), clamp32(y1), colour);
  };
  const auto thickness = [&](uint32_t extent) {
    const double t = static_cast<double>(extent / 2) * static_cast<double>(pixelHeight);
    return std::isnan(t) ? int64_t{0} : static_cast<int64_t>(std::clamp(t, -2147483648.0, 2147483647.0));
  };
  if (!vertical) {
    const int Y0 = lowBits(truncated(static_cast<float>(H) * position));
    const float A = static_cast<float>(H) * scale;
    std::vector<int> y(W);
    for (uint32_t i = 0; i < W; ++i) y[i] = lowBits(int64_t{Y0} + truncated(window.sample(i) * A));
    for (uint32_t i = 0; i < W; ++i) {
      if (fill >= 3.0f)
        line(i, Y0, i, y[i]);
      else if (fill >= 2.0f)
        line(i, 0, i, y[i]);
      else if (fill >= 1.0f)
        line(i, int64_t{H} - 1, i, y[i]);
      else if (pixelHeight > 0.0f)
        line(i, y[i] - thickness(H), i, y[i] + thickness(H));
      else if (drawLines) {
        if (i + 1 < W) line(i, y[i], i + 1, y[i + 1]);
      } else
        access.setPixel(frame.data(), static_cast<uint32_t>(i), static_cast<uint32_t>(y[i]), colour);
    }
  } else {
    const int X0 = lowBits(truncated(static_cast<float>(W) * position));
    const float A = static_cast<float>(W) * scale;
    std::vector<int> x(H);
    for (uint32_t i = 0; i < H; ++i) x[i] = lowBits(int64_t{X0} + truncated(window.sample(i) * A));
    for (uint32_t i = 0; i < H; ++i) {
      if (fill >= 3.0f)
        line(X0, i, x[i], i);
      else if (fill >= 2.0f)
        line(0, i, x[i], i);
      else if (fill >= 1.0f)
        line(int64_t{W} - 1, i, x[i], i);
      else if (pixelHeight > 0.0f)
        line(x[i] - thickness(W), i, x[i] + thickness(W), i);
      else if (drawLines) {
        if (i + 1 < H) line(x[i], i, x[i + 1], i + 1);
      } else
        access.setPixel(frame.data(), static_cast<uint32_t>(x[i]), static_cast<uint32_t>(i), colour);
    }
  }
}

// ---- Tests ----

TEST(WaveTraceModule, DescribesItself) {
  for (const char* path : {ZOV_MODULE_zovWaveTrace, ZOV_MODULE_zovTestWaveTrace}) {
    SCOPED_TRACE(path);
    expectDescribes(PluginModule::load(path), {"ZV10",
                                               "zovWaveTrace",
                                               1,
                                               6,
                                               "An oscilloscope plugin",
                                               {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {10, 1}, {11, 1}, {15, 1}},
                                               {{"Red", FF_TYPE_RED, 1.0f, "255", "255"},
                                                {"Green", FF_TYPE_GREEN, 1.0f, "255", "255"},
                                                {"Blue", FF_TYPE_BLUE, 1.0f, "255", "255"},
                                                {"Position", FF_TYPE_STANDARD, 0.5f, "1", "1"},
                                                {"Scale", FF_TYPE_STANDARD, 0.5f, "1", "1"},
                                                {"Draw Lines", FF_TYPE_BOOLEAN, 1.0f, "On", "On"},
                                                {"Fill Mode", FF_TYPE_STANDARD, 0.0f, "0", "3"},
                                                {"Vertical", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                                                {"Pixel Height", FF_TYPE_STANDARD, 0.0f, "0", "1"}}});
  }
}

// Random sound, ring positions (windows over the ring's end included), sizes, both orientations,
// every mode and host values in and outside 0..1: the module draws the reference's bytes.
TEST_F(WaveTrace, MatchesTheReference) {
  std::mt19937 random(61);
  sound.deliverRandom(random, kRing / 4);
  const auto host = [&] { return randomHostValue(random); };
  const float fills[] = {0.0f, 0.2f, 1.0f / 3, 0.5f, 2.0f / 3, 0.9f, 1.0f, 1.4f, -0.3f};
  const std::pair<uint32_t, uint32_t> sizes[] = {{37, 23}, {1, 9}, {9, 1}, {64, 48}, {5, 70}, {300, 2}};
  std::uniform_int_distribution<size_t> advance(0, kRing / 4);
  int round = 0;
  for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32})
    for (const auto& [width, height] : sizes) {
      PluginInstance instance(waveTrace(), width, height, depth);
      ASSERT_TRUE(instance.valid());
      for (int n = 0; n < 40; ++n, ++round) {
        Settings s{host(), host(), host(), host(), host(), host(), fills[n % std::size(fills)], host(), host()};
        if (n % 5 == 0) s.scale = 40.0f * host();  // coordinates past 16 bits
        if (n % 7 == 0) s.pixelHeight = 1e20f;
        if (n % 3 == 0) s.position = std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
        if (n % 4 == 1) {
          // The read position just past the ring's start: the window runs over the ring's end.
          const uint32_t window = 8 * (s.vertical > 0.0f ? height : width);
          const uint32_t target = 4 * std::uniform_int_distribution<uint32_t>(0, window / 4 - 1)(random);
          sound.deliverRandom(random, (target + kRing - sound.currentPosition()) % kRing / 4);
        } else {
          sound.deliverRandom(random, advance(random));
        }
        sound.nextStep();
        Frame expected = Frame::random(width, height, depth, random());
        Frame actual = expected;
        apply(instance, s);
        ASSERT_EQ(instance.processFrame(actual.data()), FF_SUCCESS);
        reference(expected, sound.ring(), sound.position(), s);
        ASSERT_TRUE(framesEqual(expected, actual))
            << width << "x" << height << " depth " << depth << " round " << round << ": " << describe(s);
      }
    }
}

// Hand-made sound for what a reader checks by eye: the default trace, each mode's run and the
// order in which fill, thickness and lines win.
TEST_F(WaveTrace, DrawsTheDocumentedShapes) {
  const ffPixel black{0, 0, 0, 0}, white{255, 255, 255, 255};
  // Eight columns over a frame 8 high: samples full down, silence, full up, then half scale.
  const int16_t left[] = {-32768, 0, 32767, 16384, -16384, 0, 0, 0};
  std::vector<int16_t> samples;
  for (int16_t l : left) samples.insert(samples.end(), {l, 1234});
  samples.resize(samples.size() * 2, 0);  // the newer half of the window, never drawn
  sound.deliver(samples);
  sound.nextStep();
  struct Case {
    const char* what;
    Settings settings;
    std::vector<std::string> rows;  // '#' where the trace is
  };
  Settings points;
  points.drawLines = 0.0f;
  Settings lines;
  Settings fillLast;
  fillLast.fillMode = 1.0f / 3;
  Settings fillFirst;
  fillFirst.fillMode = 2.0f / 3;
  Settings fillZero;
  fillZero.fillMode = 1.0f;
  Settings thick;
  thick.pixelHeight = 0.25f;  // (8 / 2) x 0.25: one row either side
  Settings below;
  below.fillMode = 0.33f;  // 0.99: no fill, lines
  below.drawLines = 0.0f;
  Settings edge;
  edge.position = 1.0f;  // zero line at row 8, outside: only swings back up show
  edge.drawLines = 0.0f;
  // Trace rows: 4 + trunc(sample x 4) = 0, 4, 7, 6, 2, 4, 4, 4.
  const Case cases[] = {
      {"points",
       points,
       {"#.......", "........", "....#...", "........", ".#...###", "........", "...#....", "..#....."}},
      {"lines",
       lines,
       {"#.......", "#.......", ".#..#...", ".#..##..", ".#..####", ".#.#....", "..##....", "..#....."}},
      {"fill to the last row",
       fillLast,
       {"#.......", "#.......", "#...#...", "#...#...", "##..####", "##..####", "##.#####", "########"}},
      {"fill to the first row",
       fillFirst,
       {"########", ".#######", ".#######", ".###.###", ".###.###", "..##....", "..##....", "..#....."}},
      {"fill to the zero line",
       fillZero,
       {"#.......", "#.......", "#...#...", "#...#...", "########", "..##....", "..##....", "..#....."}},
      {"thickness, which beats lines",
       thick,
       {"#.......", "#...#...", "....#...", ".#..####", ".#...###", ".#.#.###", "..##....", "..##...."}},
      {"fill below the mapped 1 is none",
       below,
       {"#.......", "........", "....#...", "........", ".#...###", "........", "...#....", "..#....."}},
      {"zero line past the last row",
       edge,
       {"........", "........", "........", "........", "#.......", "........", "....#...", "........"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PluginInstance instance(waveTrace(), 8, 8, FF_DEPTH_32);
    apply(instance, c.settings);
    Frame frame = Frame::filled(8, 8, FF_DEPTH_32, black);
    ASSERT_EQ(instance.processFrame(frame.data()), FF_SUCCESS);
    std::vector<std::string> drawn;
    for (uint32_t y = 0; y < 8; ++y) {
      std::string row;
      for (uint32_t x = 0; x < 8; ++x) row += frame.pixel(x, y) == white ? '#' : '.';
      drawn.push_back(row);
    }
    EXPECT_EQ(drawn, c.rows);
  }
}

// The window is twice the trace's length and the ring holds one second: 22,050 points at most.
TEST_F(WaveTrace, TracesLongerThanHalfTheRingFailAndTouchNothing) {
  struct Case {
    uint32_t width, height;
    float vertical;
    uint32_t answer;
  };
  const Case cases[] = {
      {22050, 1, 0.0f, FF_SUCCESS}, {22051, 1, 0.0f, FF_FAIL},
      {22051, 1, 1.0f, FF_SUCCESS},  // one row long when vertical
      {1, 22051, 1.0f, FF_FAIL},    {1, 22051, 0.0f, FF_SUCCESS},
  };
  std::mt19937 random(3);
  sound.deliverRandom(random, kRing / 4);
  sound.nextStep();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " vertical " + std::to_string(c.vertical));
    PluginInstance instance(waveTrace(), c.width, c.height, FF_DEPTH_24);
    ASSERT_TRUE(instance.valid());
    ASSERT_EQ(instance.setParameter(kVerticalIndex, c.vertical), FF_SUCCESS);
    const Frame before = Frame::random(c.width, c.height, FF_DEPTH_24, 5);
    Frame frame = before;
    EXPECT_EQ(instance.processFrame(frame.data()), c.answer);
    if (c.answer == FF_FAIL) {
      EXPECT_TRUE(framesEqual(before, frame));
    }
  }
}

// The position moves once per 15-ms step: within a step every frame and every instance draws the
// same stretch of sound, at the next step the newest.
TEST_F(WaveTrace, PositionRefreshesOncePerStep) {
  std::mt19937 random(15);
  sound.deliverRandom(random, kRing / 4);
  sound.nextStep();
  PluginInstance first(waveTrace(), 50, 40, FF_DEPTH_32), second(waveTrace(), 50, 40, FF_DEPTH_32);
  const auto drawn = [](PluginInstance& instance) {
    Frame frame = Frame::filled(50, 40, FF_DEPTH_32, ffPixel{0, 0, 0, 0});
    EXPECT_EQ(instance.processFrame(frame.data()), FF_SUCCESS);
    return frame;
  };
  const Frame atFirstStep = drawn(first);
  const uint32_t firstPosition = sound.position();
  sound.deliverRandom(random, 1000);
  scripted::setClock(1000 + 15 + 14);  // still the step nextStep() moved to
  EXPECT_TRUE(framesEqual(atFirstStep, drawn(second)));
  EXPECT_TRUE(framesEqual(atFirstStep, drawn(first)));

  sound.nextStep();
  ASSERT_NE(sound.position(), firstPosition);
  Frame expected = Frame::filled(50, 40, FF_DEPTH_32, ffPixel{0, 0, 0, 0});
  reference(expected, sound.ring(), sound.position(), Settings{});
  EXPECT_TRUE(framesEqual(expected, drawn(second)));
  EXPECT_FALSE(framesEqual(atFirstStep, expected));
}

// No capture, a failed one, or a stream that stopped: FF_FAIL and the frame as it came.
TEST_F(WaveTrace, FailsWithoutARunningCaptureAndTouchesNothing) {
  PluginInstance instance(waveTrace(), 16, 12, FF_DEPTH_32);
  const Frame before = Frame::random(16, 12, FF_DEPTH_32, 8);
  const auto expectFails = [&](const char* what) {
    SCOPED_TRACE(what);
    Frame frame = before;
    EXPECT_EQ(instance.processFrame(frame.data()), FF_FAIL);
    EXPECT_TRUE(framesEqual(before, frame));
  };
  Frame frame = before;
  ASSERT_EQ(instance.processFrame(frame.data()), FF_SUCCESS);
  EXPECT_EQ(instance.processFrame(nullptr), FF_FAIL);
  EXPECT_EQ(instance.processFrameCopy({}, frame.data()), FF_FAIL);

  scripted::stopStream();  // the device went away
  sound.nextStep();
  expectFails("stream stopped");

  EXPECT_EQ(deInitialise(), FF_SUCCESS);
  EXPECT_EQ(scripted::openStreams(), 0);
  EXPECT_EQ(scripted::liveDevices(), 0);
  expectFails("after deInitialise");
  EXPECT_EQ(deInitialise(), FF_SUCCESS);

  scripted::setStartSucceeds(false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(initialise(), FF_FAIL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a failed start shows no message";
  expectFails("start failed");
}

// Each open failure shows its text under the caption "Debug"; initialise answers FF_FAIL and every
// frame then fails untouched. A second initialise replaces the failed capture.
TEST_F(WaveTrace, OpenFailuresShowTheirTextsAndASecondInitialiseRetries) {
  struct Case {
    CaptureStatus status;
    const char* text;
  };
  const Case cases[] = {
      {CaptureStatus::OutOfMemory,
       "The DirectSound subsystem could not allocate sufficient memory to complete the caller's request."},
      {CaptureStatus::Allocated,
       "The request failed because resources, such as a priority level, were already in use by another caller."},
      {CaptureStatus::CreateBufferFailed, "Failed to create capture buffer"},
      {CaptureStatus::Unknown, "Unknown Error"},
  };
  PluginInstance instance(waveTrace(), 16, 12, FF_DEPTH_24);
  const Frame before = Frame::random(16, 12, FF_DEPTH_24, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    deInitialise();
    scripted::setOpenStatus(c.status);
    testing::internal::CaptureStderr();
    EXPECT_EQ(initialise(), FF_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Debug: ") + c.text + "\n");
    Frame frame = before;
    EXPECT_EQ(instance.processFrame(frame.data()), FF_FAIL);
    EXPECT_TRUE(framesEqual(before, frame));

    scripted::setOpenStatus(CaptureStatus::Ok);
    EXPECT_EQ(initialise(), FF_SUCCESS);
    EXPECT_EQ(scripted::liveDevices(), 1);
    EXPECT_EQ(instance.processFrame(frame.data()), FF_SUCCESS);
  }
}

TEST_F(WaveTrace, ASecondInitialiseKeepsTheRunningCapture) {
  std::mt19937 random(2);
  sound.deliverRandom(random, 5000);
  sound.nextStep();
  EXPECT_EQ(initialise(), FF_SUCCESS);
  EXPECT_EQ(scripted::liveDevices(), 1);
  EXPECT_EQ(scripted::openStreams(), 1);
  // The ring and its position carry on: the trace is the one of the sound delivered before.
  PluginInstance instance(waveTrace(), 30, 20, FF_DEPTH_24);
  Frame expected = Frame::random(30, 20, FF_DEPTH_24, 4), actual = expected;
  ASSERT_EQ(instance.processFrame(actual.data()), FF_SUCCESS);
  reference(expected, sound.ring(), sound.position(), Settings{});
  EXPECT_TRUE(framesEqual(expected, actual));
}

TEST(WaveTraceModule, RefusesSixteenBitFrames) {
  PluginInstance instance(waveTrace(), 16, 12, FF_DEPTH_16);
  EXPECT_FALSE(instance.valid());
  PluginInstance served(waveTrace(), 16, 12, FF_DEPTH_24);
  EXPECT_TRUE(served.valid());
}

// A host that unloads the library without de-initialising: the stream is closed before the code goes.
TEST(WaveTraceModule, UnloadingStopsTheCapture) {
  if (zov::platform::libraryLoaded(ZOV_MODULE_zovTestWaveTrace))
    GTEST_SKIP() << "the module is already loaded in this process; run this test alone";
  scripted::reset();
  // Plug-in objects are made at load and never destroyed (hosts keep libraries loaded): that one
  // object is no leak of this test's making.
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
  std::string error;
  zov::platform::LibraryHandle library = zov::platform::loadLibrary(ZOV_MODULE_zovTestWaveTrace, error);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  ASSERT_NE(library, nullptr) << error;
  const auto plugMain = reinterpret_cast<PlugMainFunction>(zov::platform::librarySymbol(library, "plugMain"));
  ASSERT_NE(plugMain, nullptr);
  EXPECT_EQ(ffNumber(plugMain(FF_INITIALISE, hostNumber(0), hostNumber(0))), FF_SUCCESS);
  EXPECT_EQ(scripted::openStreams(), 1);
  ASSERT_TRUE(zov::platform::unloadLibrary(library));
  EXPECT_FALSE(zov::platform::libraryLoaded(ZOV_MODULE_zovTestWaveTrace)) << "the library stayed loaded";
  EXPECT_EQ(scripted::openStreams(), 0);
  EXPECT_EQ(scripted::liveDevices(), 0);
}

#if defined(_WIN32)
// DirectSound's default capture device: frames are drawn where the machine has one; where it has
// none (wine without sound hardware) the open's failure is shown once under "Debug" with its text,
// initialise answers FF_FAIL and frames fail untouched.
TEST(WaveTraceRealCapture, CapturesFromTheDefaultInputOrShowsWhyNot) {
  const std::set<std::string> failures = {
      "An invalid parameter was passed to the returning function.",
      "The object does not support aggregation.",
      "The DirectSound subsystem could not allocate sufficient memory to complete the caller's request.",
      "The request failed because resources, such as a priority level, were already in use by another caller.",
      "Failed to create capture buffer",
      "Unknown Error",
  };
  const PluginModule& real = PluginModule::load(ZOV_MODULE_zovWaveTrace);
  testing::internal::CaptureStderr();
  const uint32_t initialised = ffNumber(real.call(FF_INITIALISE));
  const std::string told = testing::internal::GetCapturedStderr();
  {
    PluginInstance instance(real, 64, 32, FF_DEPTH_32);
    const Frame before = Frame::random(64, 32, FF_DEPTH_32, 3);
    Frame frame = before;
    if (initialised == FF_SUCCESS) {
      EXPECT_EQ(told, "");
      EXPECT_EQ(instance.processFrame(frame.data()), FF_SUCCESS);
    } else {
      ASSERT_TRUE(told.starts_with("Debug: ") && told.ends_with("\n")) << told;
      EXPECT_EQ(failures.count(told.substr(7, told.size() - 8)), 1u) << told;
      EXPECT_EQ(instance.processFrame(frame.data()), FF_FAIL);
      EXPECT_TRUE(framesEqual(before, frame));
    }
  }
  EXPECT_EQ(ffNumber(real.call(FF_DEINITIALISE)), FF_SUCCESS);
}
#endif

#if !defined(_WIN32)
// The real capture library over ALSA's file device, which reads a raw sine from a file of this test's
// own; the device is not paced, so the test polls until the trace has left the silent zero line.
TEST(WaveTraceRealCapture, DrawsASineFromTheDefaultInput) {
  char folder[] = "/tmp/zovWaveTraceXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string sine = std::string(folder) + "/sine.raw", asoundrc = std::string(folder) + "/asoundrc";
  {
    // Ten seconds at 441 Hz, half of full scale: 100 samples a period.
    std::vector<int16_t> samples;
    for (int i = 0; i < 441000; ++i) {
      const auto v = static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * M_PI * i / 100.0)));
      samples.insert(samples.end(), {v, v});
    }
    FILE* out = std::fopen(sine.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(samples.data(), sizeof(int16_t), samples.size(), out);
    std::fclose(out);
    out = std::fopen(asoundrc.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fprintf(out, "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" infile \"%s\" format \"raw\" }\n",
                 sine.c_str());
    std::fclose(out);
  }
  setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + asoundrc).c_str(), 1);

  const PluginModule& real = PluginModule::load(ZOV_MODULE_zovWaveTrace);
  ASSERT_EQ(ffNumber(real.call(FF_INITIALISE)), FF_SUCCESS);
  {
    constexpr uint32_t kWidth = 200, kHeight = 100;
    PluginInstance instance(real, kWidth, kHeight, FF_DEPTH_32);
    ASSERT_EQ(instance.setParameter(kDrawLinesIndex, 0.0f), FF_SUCCESS);
    const ffPixel black{0, 0, 0, 0}, white{255, 255, 255, 255};
    // Each column's one trace row, lowest and highest.
    int top = 0, bottom = 0;
    for (int poll = 0; poll < 10000 && bottom - top < 40; ++poll) {
      Frame frame = Frame::filled(kWidth, kHeight, FF_DEPTH_32, black);
      ASSERT_EQ(instance.processFrame(frame.data()), FF_SUCCESS);
      top = kHeight, bottom = -1;
      for (uint32_t x = 0; x < kWidth; ++x)
        for (uint32_t y = 0; y < kHeight; ++y)
          if (frame.pixel(x, y) == white) top = std::min<int>(top, y), bottom = std::max<int>(bottom, y);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Zero line 50 and a sample of half scale times 50 rows: rows 25 to 75.
    EXPECT_GE(top, 25);
    EXPECT_LE(bottom, 75);
    EXPECT_GE(bottom - top, 40) << "no sine arrived";
  }
  EXPECT_EQ(ffNumber(real.call(FF_DEINITIALISE)), FF_SUCCESS);
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace
