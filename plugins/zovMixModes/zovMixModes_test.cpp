// zovMixModes through plugMain: its description, the blend modes and the cross-fade as tables, and
// frame sequences beside a literal transcription of the queue, the counters and the blends.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "PictureLength.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"

using namespace zov::test;

namespace {

const PluginModule& module() { return PluginModule::load(ZOV_MODULE_zovMixModes); }

constexpr uint32_t kDepths[] = {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32};

// ---- The literal algorithm -------------------------------------------------------------------

int literalBlend(int mode, int a, int b) {
  switch (mode) {
    case 0: return (a + b) / 2;
    case 1: return a * b / 255;
    case 2: return 255 - (255 - a) * (255 - b) / 255;
    case 3: return a < b ? a : b;
    case 4: return a > b ? a : b;
    case 5: return std::abs(a - b);
    case 6: return 255 - std::abs(255 - a - b);
    case 7: return a + b - a * b / 127;
    case 8: return a < 128 ? a * b / 127 : 255 - (255 - a) * (255 - b) / 127;
    default: return b;  // not used: other modes leave the byte
  }
}

class LiteralMixModes {
 public:
  void process(std::vector<uint8_t>& frame, float advancedValue, float modeValue) {
    const bool advanced = advancedValue > 0.0f;
    const float mapped = (8.0f - 0.0f) * modeValue + 0.0f;
    const int mode = std::isnan(mapped) ? 0 : static_cast<int>(std::clamp(mapped, -1.0e9f, 1.0e9f));
    const size_t n = frame.size();
    if (advanced) {
      if (next_ == -1) {
        a_ = frame;
        next_ = 1;
      }
      const std::vector<uint8_t>& latest = next_ == 1 ? a_ : b_;
      if (frame == latest) {
        repeat_ = repeat_ == UINT32_MAX ? repeat_ : repeat_ + 1;
      } else {
        (next_ == 0 ? a_ : b_) = frame;
        next_ = 1 - next_;
        for (size_t i = 0; i < n; ++i)
          if (mode >= 0 && mode <= 8) frame[i] = static_cast<uint8_t>(literalBlend(mode, a_[i], b_[i]));
        average_ = static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{average_} + repeat_) / 2));
        repeat_ = 1;
        if (queue_.size() < 25) queue_.push_back(frame);
      }
    } else {
      next_ = -1;
      if (queue_.empty()) queue_.push_back(frame);
      if (frame == queue_.back()) {
        repeat_ = repeat_ == UINT32_MAX ? repeat_ : repeat_ + 1;
      } else {
        average_ = static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{average_} + repeat_) / 2));
        repeat_ = 1;
        if (queue_.size() < 25) queue_.push_back(frame);
      }
    }
    phase_ = phase_ + 1.0 / average_;
    if (phase_ >= 1.0) {
      phase_ = phase_ - 1.0;
      if (!queue_.empty()) queue_.erase(queue_.begin());
    }
    if (queue_.size() == 1) {
      frame = queue_[0];
      average_ = average_ == UINT32_MAX ? average_ : average_ + 1;
    } else if (queue_.size() >= 2) {
      for (size_t i = 0; i < n; ++i)
        frame[i] = static_cast<uint8_t>(queue_[0][i] + static_cast<int>((queue_[1][i] - queue_[0][i]) * phase_));
    }
  }

 private:
  std::vector<std::vector<uint8_t>> queue_;
  std::vector<uint8_t> a_, b_;
  int next_ = -1;
  uint32_t repeat_ = 1;
  uint32_t average_ = 50;
  double phase_ = 0.0;
};

// ---- Description and frame calls -------------------------------------------------------------

TEST(MixModes, Description) {
  expectDescribes(
      module(), {"ZV19",
                 "zovMixModes",
                 1,
                 0,
                 "MixModes",
                 {{2, 1}, {3, 1}, {10, 1}, {11, 1}, {15, 1}},
                 {{"Advanced", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"}, {"Blend Mode", FF_TYPE_STANDARD, 0.0f, "0", "8"}}});
}

// The copying call is the in-place call on a copy, and leaves its input alone, at every depth.
TEST(MixModes, ServesEveryDepthInPlaceOrCopied) {
  for (uint32_t depth : kDepths) {
    SCOPED_TRACE("depth code " + std::to_string(depth));
    PluginInstance inPlace(module(), 9, 3, depth);
    PluginInstance copied(module(), 9, 3, depth);
    ASSERT_TRUE(inPlace.valid() && copied.valid());
    Frame out = Frame::random(9, 3, depth, 5);
    const Frame outBefore = out;
    EXPECT_EQ(copied.processFrameCopy({}, out.data()), FF_FAIL);
    EXPECT_EQ(copied.processFrameCopy({nullptr}, out.data()), FF_FAIL);
    EXPECT_EQ(inPlace.processFrame(nullptr), FF_FAIL);
    EXPECT_TRUE(framesEqual(outBefore, out));
    for (int i = 0; i < 6; ++i) {
      const Frame in = Frame::random(9, 3, depth, uint32_t(i / 2));
      const Frame inBefore = in;
      Frame expected = in;
      ASSERT_EQ(inPlace.processFrame(expected.data()), FF_SUCCESS);
      ASSERT_EQ(copied.processFrameCopy({in.data()}, out.data()), FF_SUCCESS);
      EXPECT_TRUE(framesEqual(expected, out)) << "frame " << i;
      EXPECT_TRUE(framesEqual(inBefore, in)) << "frame " << i;
    }
  }
}

// ---- Edge cases ------------------------------------------------------------------------------

Frame flat(uint32_t depth, uint8_t byte) {
  Frame f(5, 3, depth);
  std::fill(f.bytes().begin(), f.bytes().end(), byte);
  return f;
}

TEST(MixModes, CrossFadeCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> pictures;  // one flat picture per host frame
    uint8_t expected;               // every byte of the last output
  };
  const Case cases[] = {
      {"a still picture comes out as it went in", {77, 77, 77, 77}, 77},
      // average (51 + 2) / 2 = 26: phase 1/50 + 1/26, 255 x 0.0584... truncated
      {"first change fades up at phase 1/50 + 1/26", {0, 255}, 14},
      {"first change fades down, truncated toward zero", {255, 0}, 255 - 14},
      {"the fade goes on while the new picture stands: phase 1/50 + 2/26", {0, 255, 255}, 24},
      // The average halves to 1 while the phase climbs: 1/50, 1/25, 1/13, 1/7, 1/4, 1/2, then 1 a frame.
      {"a picture every frame: settled, the oldest leaves every frame",
       {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255},
       248},
  };
  for (const Case& c : cases)
    for (uint32_t depth : kDepths) {
      PluginInstance instance(module(), 5, 3, depth);
      ASSERT_TRUE(instance.valid());
      Frame f = flat(depth, 0);
      LiteralMixModes literal;
      for (uint8_t byte : c.pictures) {
        f = flat(depth, byte);
        std::vector<uint8_t> expected = f.bytes();
        literal.process(expected, 0.0f, 0.0f);
        ASSERT_EQ(instance.processFrame(f.data()), FF_SUCCESS);
        ASSERT_EQ(expected, f.bytes()) << c.what;
      }
      EXPECT_EQ(f.bytes(), flat(depth, c.expected).bytes()) << c.what << ", depth code " << depth;
    }
}

// In Advanced mode the second distinct picture comes out as the blend of the first (a) and it (b); the
// last byte of the two pictures differs so that equal a and b still make a change.
TEST(MixModes, BlendModeCases) {
  struct Case {
    const char* what;
    float mode;
    uint8_t a, b, expected;
  };
  const Case cases[] = {
      {"0.95 selects mode 7: 255 and 255 wrap to 254", 0.95f, 255, 255, 254},
      {"1.0 selects mode 8", 1.0f, 255, 255, 255},
      {"mode 0 rounds down", 0.0f, 3, 0, 1},
      {"mode 1", 0.125f, 255, 128, 128},
      {"mode 2 with a = 255 gives 255", 0.25f, 255, 9, 255},
      {"mode 3", 0.375f, 200, 100, 100},
      {"mode 4", 0.5f, 200, 100, 200},
      {"mode 5", 0.625f, 100, 200, 100},
      {"mode 6", 0.75f, 200, 100, 210},
      {"mode 8 with a = 128 and b = 0 gives 0", 1.0f, 128, 0, 0},
      {"mode 8 below 128", 1.0f, 127, 255, 255},
      {"mode 9 leaves the incoming byte", 1.2f, 10, 20, 20},
      {"mode -1 leaves the incoming byte", -0.2f, 10, 20, 20},
  };
  for (const Case& c : cases)
    for (uint32_t depth : kDepths) {
      PluginInstance instance(module(), 5, 3, depth);
      ASSERT_TRUE(instance.valid());
      instance.setParameter(0u, 1.0f);
      instance.setParameter(1u, c.mode);
      Frame first = flat(depth, c.a);
      Frame second = flat(depth, c.b);
      first.bytes().back() = 0;
      second.bytes().back() = 1;
      ASSERT_EQ(instance.processFrame(first.data()), FF_SUCCESS);
      ASSERT_EQ(instance.processFrame(second.data()), FF_SUCCESS);
      second.bytes().pop_back();
      std::vector<uint8_t> expected = flat(depth, c.expected).bytes();
      expected.pop_back();
      EXPECT_EQ(second.bytes(), expected) << c.what << ", depth code " << depth;
    }
  PluginInstance instance(module(), 5, 3, FF_DEPTH_32);
  instance.setParameter(1u, 0.95f);
  EXPECT_EQ(instance.display(1), "8");
}

// Every pair of bytes through every mode: byte i of a 256 x 256 frame holds a = i / 256, b = i % 256.
TEST(MixModes, EveryModeMatchesItsTableForEveryPair) {
  Frame first(256, 64, FF_DEPTH_32), second(256, 64, FF_DEPTH_32);
  for (size_t i = 0; i < 65536; ++i) {
    first.bytes()[i] = static_cast<uint8_t>(i >> 8);
    second.bytes()[i] = static_cast<uint8_t>(i);
  }
  for (int mode = 0; mode <= 8; ++mode) {
    PluginInstance instance(module(), 256, 64, FF_DEPTH_32);
    ASSERT_TRUE(instance.valid());
    instance.setParameter(0u, 1.0f);
    instance.setParameter(1u, (mode + 0.5f) / 8.0f);
    Frame a = first, b = second;
    ASSERT_EQ(instance.processFrame(a.data()), FF_SUCCESS);
    ASSERT_EQ(instance.processFrame(b.data()), FF_SUCCESS);
    for (size_t i = 0; i < 65536; ++i)
      ASSERT_EQ(b.bytes()[i], static_cast<uint8_t>(literalBlend(mode, int(i >> 8), int(i & 255))))
          << "mode " << mode << ", a " << (i >> 8) << ", b " << (i & 255);
  }
}

// A picture that cannot be queued for lack of memory is left out and processing goes on: with nothing
// queued, every picture comes out as it went in. A child process runs under an address-space limit,
// started afresh: a forked one would inherit the memory other tests freed, and take a picture from it.
TEST(MixModes, NoMemoryForAPictureLeavesItOut) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__x86_64__) || defined(_WIN32)
  GTEST_SKIP() << "needs an address-space limit, which the sanitizers and the emulator reserve away and Windows lacks";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PluginInstance instance(module(), 1024, 1024, FF_DEPTH_32);  // 4 MiB pictures
        std::vector<Frame> pictures;
        for (uint32_t i = 0; i < 3; ++i) pictures.push_back(Frame::random(1024, 1024, FF_DEPTH_32, i));
        Frame frame = pictures[0];
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
          std::fclose(statm);
        }
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2 << 20);
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        bool asWentIn = true;
        for (int i = 0; i < 9; ++i) {
          std::memcpy(frame.data(), pictures[size_t(i) % 3].data(), frame.size());
          if (instance.processFrame(frame.data()) != FF_SUCCESS) std::_Exit(1);
          asWentIn = asWentIn && frame.bytes() == pictures[size_t(i) % 3].bytes();
        }
        std::_Exit(asWentIn ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

// Counters saturate instead of wrapping, and the average stays at least 1.
TEST(MixModes, PictureLengthSaturates) {
  PictureLength length;
  for (int i = 0; i < 40; ++i) length.change();
  EXPECT_EQ(length.average(), 1u);  // a picture every frame settles at 1
  EXPECT_TRUE(length.step());       // and the fade passes a picture each frame

  PictureLength standing(UINT32_MAX - 1, UINT32_MAX - 1);
  standing.stand();
  standing.stand();
  EXPECT_EQ(standing.average(), UINT32_MAX);
  standing.repeat();
  standing.repeat();
  EXPECT_EQ(standing.repeats(), UINT32_MAX);
  standing.change();
  EXPECT_EQ(standing.average(), UINT32_MAX);  // (2^32 - 1 + 2^32 - 1) / 2 in 64 bits
  EXPECT_EQ(standing.repeats(), 1u);
  EXPECT_FALSE(standing.step());
}

// ---- Against the literal algorithm -----------------------------------------------------------

// A source that holds each picture for a few host frames, with bursts of a new picture every frame,
// Advanced switched now and then and random modes, values outside 0..1 included.
TEST(MixModes, SequencesMatchTheLiteralAlgorithm) {
  std::mt19937 rng(1919);
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {7, 5}, {33, 3}, {16, 2}, {5, 11}, {61, 40}};
  for (uint32_t depth : kDepths)
    for (const auto& [w, h] : sizes) {
      PluginInstance instance(module(), w, h, depth);
      ASSERT_TRUE(instance.valid());
      LiteralMixModes literal;
      Frame picture = Frame::random(w, h, depth, rng());
      float advanced = 0.0f, mode = 0.0f;
      int hold = 0;
      for (int frame = 0; frame < 160; ++frame) {
        if (hold-- <= 0) {
          // A few pictures recur, so a change back to an older picture happens too.
          picture = Frame::random(w, h, depth, rng() % 5 == 0 ? 7 : rng());
          hold = rng() % 3 == 0 ? 0 : int(rng() % 8);
        }
        if (rng() % 15 == 0) advanced = rng() % 2 ? 1.0f : (rng() % 2 ? 0.0f : -0.5f);
        if (rng() % 10 == 0) mode = randomHostValue(rng);
        instance.setParameter(0u, advanced);
        instance.setParameter(1u, mode);
        std::vector<uint8_t> expected = picture.bytes();
        literal.process(expected, advanced, mode);
        Frame out = picture;
        if (rng() % 2) {
          ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS);
        } else {
          out = Frame::random(w, h, depth, rng());
          ASSERT_EQ(instance.processFrameCopy({picture.data()}, out.data()), FF_SUCCESS);
        }
        ASSERT_EQ(expected, out.bytes()) << w << "x" << h << " depth code " << depth << ", frame " << frame
                                         << ": advanced " << advanced << ", mode " << mode;
      }
    }
}

}  // namespace
