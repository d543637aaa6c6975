// zovFrameLoop through plugMain: its description, takes and play-back on numbered frames, the memory
// budget, and frame sequences beside a literal transcription of capture and play-back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zov/test/Environment.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"

using namespace zov::test;

namespace {

const PluginModule& module() { return PluginModule::load(ZOV_MODULE_zovFrameLoop); }

constexpr uint32_t k16 = FF_DEPTH_16;
constexpr uint32_t k24 = FF_DEPTH_24;
constexpr uint32_t k32 = FF_DEPTH_32;
// NaN and the infinities stand for host values that must neither hang play-back nor pick a frame
// outside the take.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Host values as a host would send them, before the plug-in scales them. The fields follow the
// plug-in's parameter indices 0 to 5; apply() and the positional initialiser in randomStretch()
// both rely on that order.
struct Settings {
  float sample = 0.0f;
  float play = 0.0f;
  // Speed is -8 + 16 x value, so 0.5625 is speed 1.
  float shuttle = 0.5625f;
  // 5000 x 0.1 makes a limit of 500 frames.
  float maxFrames = 0.1f;
  float positioning = 0.0f;
  float position = 0.0f;
};

// Sends every parameter again, so nothing of an earlier setting lingers. A failed ASSERT returns
// from this helper alone; the calling test carries on with its failure recorded.
void apply(PluginInstance& instance, const Settings& s) {
  const float values[] = {s.sample, s.play, s.shuttle, s.maxFrames, s.positioning, s.position};
  for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(instance.setParameter(i, values[i]), FF_SUCCESS);
}

// "Play" stays off here; the first frame processed after a setting with "Sample" off starts a take
// anew.
Settings recording(float maxFrames = 0.1f) {
  Settings s;
  s.sample = 1.0f;
  s.maxFrames = maxFrames;
  return s;
}

// Takes the host value, not the speed: 0.5 stands still, 0.0 is speed -8 and 1.0 is speed 8.
// "Sample" is off, so the first frame under it also ends a running take.
Settings shuttle(float value) {
  Settings s;
  s.play = 1.0f;
  s.shuttle = value;
  return s;
}

Settings at(float position) {
  Settings s;
  s.play = 1.0f;
  s.positioning = 1.0f;
  s.position = position;
  return s;
}

// ZOV_FRAMELOOP_BUDGET_MB for the instances made while it lives.
class Budget {
 public:
  // An instance reads the variable once, in its constructor, so this object has to live just
  // across that construction.
  explicit Budget(const char* megabytes) { zov::test::setEnvironment("ZOV_FRAMELOOP_BUDGET_MB", megabytes); }
  ~Budget() { zov::test::clearEnvironment("ZOV_FRAMELOOP_BUDGET_MB"); }
};

// ---- The literal algorithm -------------------------------------------------------------------

// Capture and play-back as written, on a linked list with a hundreds index, with the decisions the
// plug-in keeps: "Max Frames" held to 0..5000, targets held to 0..last, a speed that is not finite or
// reaches 2^24 in magnitude resets the accumulator, and a take ends at the memory budget.
class LiteralFrameLoop {
 public:
  // The frame size comes from the depth code: 0 gives 2 bytes a pixel, 1 gives 3 and anything else
  // 4. The budget is in bytes, and UINT64_MAX stands for no limit.
  LiteralFrameLoop(uint32_t width, uint32_t height, uint32_t depth, uint64_t budget)
      : n_(size_t{width} * height *
           (depth == 0   ? 2
            : depth == 1 ? 3
                         : 4)),
        budget_(budget) {}
  ~LiteralFrameLoop() { discard(); }
  // The list owns its nodes through raw pointers; a copy would delete them twice.
  LiteralFrameLoop(const LiteralFrameLoop&) = delete;
  LiteralFrameLoop& operator=(const LiteralFrameLoop&) = delete;

  // One host frame, changed in place. A sampled frame is appended and left as it is; a played one
  // is overwritten whole, and in every other case the live picture stays.
  uint32_t process(uint8_t* frame, const Settings& s) {
    const bool sample = s.sample > 0.0f;
    if (sample) {
      // The old take goes on the off-to-on edge, before the limits are tested, so even a limit of
      // 0 frames empties it.
      if (!wasSampling_) discard();
      // The early return leaves wasSampling_ as it was. A full take already has it true and is
      // kept; at a limit of 0 it stays false and the next sampled frame discards an empty list.
      // The budget test counts the frame about to be added: at 12288 bytes a frame, 85 frames
      // (1044480 bytes) fit in 1048576 and an 86th does not.
      if (count_ >= heldMaxFrames(s.maxFrames) || (count_ + 1) * uint64_t{n_} > budget_) return FF_SUCCESS;
      // The new node is linked back to the old tail at once; the tail's forward link, or first_
      // for an empty list, follows below.
      Block* block = new Block{nullptr, last_, std::vector<uint8_t>(n_)};
      for (size_t i = 0; i < n_; ++i) block->bytes[i] = frame[i];
      if (last_)
        last_->next = block;
      else
        first_ = block;
      last_ = block;
      ++count_;
      // Entry k is the k-th hundredth frame, at zero-based position 100k - 1: the 200th frame is
      // entry 2, position 199.
      if (count_ % 100 == 0) hundreds_[count_ / 100] = block;
    }
    wasSampling_ = sample;
    // Recording returns before "Play" is looked at, so with both on recording wins.
    if (sample) return FF_SUCCESS;
    if (!(s.play > 0.0f)) return FF_SUCCESS;

    // discard() nulls current_, which sends a new take back to its first frame. With the same take
    // still there, wasPlaying_ stays true and play-back resumes where it stopped. The accumulator
    // is not reset in either case.
    if (!current_ || !wasPlaying_) {
      current_ = first_;
      position_ = 0;
    }
    wasPlaying_ = true;
    if (!current_) return FF_SUCCESS;

    if (s.positioning > 0.0f) {
      const int last = count_ - 1;
      // Worked in double, so a float position is not rounded again before truncation: 0.2502 x 999
      // is about 249.95 and gives frame 249.
      const double at = static_cast<double>(s.position) * last;
      // The range is settled before the cast, since converting NaN or an out-of-range double to
      // int is undefined. An infinite position on a one-frame take is infinity x 0, hence NaN, and
      // shows frame 0.
      const int target = std::isnan(at) || at < 0.0 ? 0 : at > last ? last : static_cast<int>(at);
      if (target == 0) {
        current_ = first_;
        position_ = 0;
      } else if (target == last) {
        current_ = last_;
        position_ = last;
      } else if (std::abs(position_ - target) < 100) {
        while (current_ && position_ < target) current_ = current_->next, ++position_;
        while (current_ && position_ > target) current_ = current_->prev, --position_;
      } else {
        // Reached for jumps of 100 frames or more. The entry lies at or before the target, so the
        // walk runs forwards alone: target 249 starts from entry 2 at position 199 and takes 50
        // steps. Below 100 there is no entry and the walk starts from the first frame.
        const int k = target / 100;
        current_ = k == 0 ? first_ : hundreds_[k];
        position_ = k == 0 ? 0 : 100 * k - 1;
        while (current_ && position_ < target) current_ = current_->next, ++position_;
      }
    } else {
      const float speed = -8.0f + 16.0f * s.shuttle;
      // A NaN let into the accumulator would stay there for good, as every later sum would be NaN
      // and no frame would ever move again.
      if (!std::isfinite(speed) || std::fabs(speed) >= 16777216.0f)
        accumulator_ = 0.0f;
      else
        accumulator_ = accumulator_ + speed;
      // The comparison is strict, so exactly 1.0 stays in the accumulator. At speed 1 the first
      // frame sums to 1 and stands; the next sums to 2, takes one step and leaves 1 again. At
      // speed 8 the first frame moves 7 and later ones 8.
      while (std::fabs(accumulator_) > 1.0f) {
        if (accumulator_ < 0.0f) {
          // Stepping back from the first frame yields null, which wraps to the last frame and its
          // position count_ - 1.
          current_ = current_->prev;
          --position_;
          if (!current_) current_ = last_, position_ = count_ - 1;
          accumulator_ += 1.0f;
        } else {
          // Stepping on from the last frame yields null, which wraps to the first.
          current_ = current_->next;
          ++position_;
          if (!current_) current_ = first_, position_ = 0;
          accumulator_ -= 1.0f;
        }
      }
    }

    if (!current_) return FF_FAIL;
    for (size_t i = 0; i < n_; ++i) frame[i] = current_->bytes[i];
    return FF_SUCCESS;
  }

 private:
  // A recorded frame, doubly linked because play-back steps both ways.
  struct Block {
    Block* next;
    Block* prev;
    std::vector<uint8_t> bytes;
  };

  // The negated comparison sends NaN to 0 along with zero and negative values. The upper bound is
  // tested before the cast, so a huge value never reaches the conversion to int. 0.00025 gives
  // 1.25 and so one frame.
  static int heldMaxFrames(float v) {
    const float m = 5000.0f * v;
    return !(m > 0.0f) ? 0 : m >= 5000.0f ? 5000 : static_cast<int>(m);
  }

  // Frees the nodes and nulls current_, which is what makes process() restart at position 0. The
  // entries of hundreds_ are left stale: a lookup uses entry k only when 100k <= target < count_,
  // and by then the current take has written it again.
  void discard() {
    while (first_) {
      Block* next = first_->next;
      delete first_;
      first_ = next;
    }
    first_ = last_ = current_ = nullptr;
    count_ = 0;
  }

  size_t n_;
  uint64_t budget_;
  Block* first_ = nullptr;
  Block* last_ = nullptr;
  int count_ = 0;
  // 5000 frames fill entries 1 to 50; entry 0 is never used.
  Block* hundreds_[51] = {};
  Block* current_ = nullptr;
  int position_ = 0;
  float accumulator_ = 0.0f;
  bool wasSampling_ = false;
  bool wasPlaying_ = false;
};

// ---- Description and frame calls -------------------------------------------------------------

TEST(FrameLoop, Description) {
  // The texts of "Shuttle" and "Max Frames" follow from their ranges: at the default -8 + 16 x
  // 0.5625 = 1 and 5000 x 0.1 = 500, at host value 1 the upper ends 8 and 5000.
  expectDescribes(module(), {"ZV17",
                             "zovFrameLoop",
                             1,
                             3,
                             "FrameLoop",
                             {{1, 1}, {2, 1}, {10, 1}, {11, 1}},
                             {{"Sample", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                              {"Play", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                              {"Shuttle", FF_TYPE_STANDARD, 0.5625f, "1", "8"},
                              {"Max Frames", FF_TYPE_STANDARD, 0.1f, "500", "5000"},
                              {"Positioning", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                              {"Position", FF_TYPE_STANDARD, 0.0f, "0", "1"}}});
}

TEST(FrameLoop, ServesEveryHostDepthInPlaceOnly) {
  EXPECT_FALSE(PluginInstance(module(), 4, 4, FF_DEPTH_8).valid());
  EXPECT_FALSE(PluginInstance(module(), 4, 4, 4).valid());
  for (uint32_t depth : {k16, k24, k32}) {
    PluginInstance instance(module(), 5, 3, depth);
    ASSERT_TRUE(instance.valid()) << depth;
    apply(instance, recording());
    // Sampling is on here, so the null frame has to be refused before anything is copied from it.
    EXPECT_EQ(instance.processFrame(nullptr), FF_FAIL);
    const Frame in = Frame::random(5, 3, depth, 1);
    Frame out = Frame::random(5, 3, depth, 2);
    // The output starts from another seed than the input, so any byte copied across would show
    // against this copy.
    const Frame outBefore = out;
    EXPECT_EQ(instance.processFrameCopy({in.data()}, out.data()), FF_FAIL);
    EXPECT_TRUE(framesEqual(outBefore, out));
  }
}

// Each depth copies exactly its frame size, W x H x 2, 3 or 4 bytes, and nothing past it.
TEST(FrameLoop, PlaysBackExactlyTheFrameBytes) {
  for (uint32_t depth : {k16, k24, k32}) {
    PluginInstance instance(module(), 320, 240, depth);
    ASSERT_TRUE(instance.valid());
    const Frame taken = Frame::random(320, 240, depth, 7);
    Frame live = taken;
    apply(instance, recording());
    ASSERT_EQ(instance.processFrame(live.data()), FF_SUCCESS);
    EXPECT_TRUE(framesEqual(taken, live)) << "the live frame passes while recording";

    // Worked out apart from Frame, so that a wrong size there cannot hide a wrong size in the
    // plug-in.
    const size_t n = 320 * 240 * (depth == k16 ? 2 : depth == k24 ? 3 : 4);
    ASSERT_EQ(taken.size(), n);
    // 64 extra bytes follow the frame; their random content is kept in `past`, and a write beyond
    // the frame would change it.
    std::vector<uint8_t> host(n + 64);
    std::mt19937 rng(depth);
    for (uint8_t& b : host) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> past(host.end() - 64, host.end());
    // Speed 0 ends the take and shows its first, and only, frame.
    apply(instance, shuttle(0.5f));
    ASSERT_EQ(instance.processFrame(host.data()), FF_SUCCESS);
    EXPECT_EQ(std::memcmp(host.data(), taken.data(), n), 0) << "depth " << depth;
    EXPECT_EQ(std::vector<uint8_t>(host.end() - 64, host.end()), past) << "depth " << depth;
  }
}

// ---- Takes and play-back on numbered frames --------------------------------------------------

// One-pixel frames numbered by the host's frame clock, so a played frame tells when it was taken.
class NumberedHost {
 public:
  // One 32-bit pixel is four bytes, exactly the uint32_t passed as the frame.
  NumberedHost() : instance_(module(), 1, 1, k32) {}
  bool valid() const { return instance_.valid(); }
  uint32_t clock() const { return clock_; }

  // One host frame: what the plug-in showed (its number) and its answer.
  uint32_t step(const Settings& s, uint32_t& result) {
    apply(instance_, s);
    // The clock also runs while playing or idle. After 10 recorded and 4 played frames, a new take
    // therefore begins with number 14.
    uint32_t frame = clock_++;
    result = instance_.processFrame(&frame);
    return frame;
  }

 private:
  PluginInstance instance_;
  uint32_t clock_ = 0;
};

// A run of host frames under one setting.
struct Step {
  Settings settings;
  uint32_t frames;
  std::vector<uint32_t> shows;  // the numbers shown, one per frame; empty: each live frame passes
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

// A case gets a fresh instance, and its steps run on that one instance, so the take, position and
// accumulator carry over from step to step.
void expectCase(const Case& c) {
  NumberedHost host;
  ASSERT_TRUE(host.valid());
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // Guards the shows[f] lookup below against a table row of the wrong length.
    ASSERT_TRUE(step.shows.empty() || step.shows.size() == step.frames) << c.what;
    for (uint32_t f = 0; f < step.frames; ++f) {
      // Read before step(), which advances the clock.
      const uint32_t live = host.clock();
      uint32_t result = FF_FAIL;
      const uint32_t shown = host.step(step.settings, result);
      ASSERT_EQ(result, FF_SUCCESS) << c.what << ", step " << i + 1 << ", frame " << f;
      ASSERT_EQ(shown, step.shows.empty() ? live : step.shows[f]) << c.what << ", step " << i + 1 << ", frame " << f;
    }
  }
}

// Neither recording nor playing: the live frame passes, and a running take ends.
const Settings kIdle;

TEST(FrameLoop, TakesAndShuttle) {
  // The numbers follow from the accumulator. Speed 0.5 sums to 0.5, 1.0, 1.5, and the third frame
  // is the first to step, leaving 0.5: 0, 0, 1, 1, 2. Speed 17.6 steps 17 and keeps 0.6, then 18.2
  // steps 18: on ten frames that is 7, then 25 mod 10 = 5.
  const Case cases[] = {
      {"play with nothing recorded passes the live frame", {{shuttle(0.5625f), 3, {}}}},
      {"a new instance has no take", {{at(1.0f), 2, {}}}},
      {"sample and play together: recording wins",
       {{[] {
           Settings s = recording();
           s.play = 1.0f;
           return s;
         }(),
         5,
         {}},
        {shuttle(0.5625f), 3, {0, 1, 2}}}},
      {"speed 1: the first frame stands, then one a frame, looping",
       {{recording(), 4, {}}, {shuttle(0.5625f), 6, {0, 1, 2, 3, 0, 1}}}},
      {"speed 8: the first frame moves 7, then 8 a frame", {{recording(), 10, {}}, {shuttle(1.0f), 3, {7, 5, 3}}}},
      {"speed -8", {{recording(), 10, {}}, {shuttle(0.0f), 2, {3, 5}}}},
      {"speed -1 plays backwards and wraps from the first frame to the last",
       {{recording(), 10, {}}, {shuttle(0.4375f), 4, {0, 9, 8, 7}}}},
      {"speed 0 stands", {{recording(), 10, {}}, {shuttle(0.5f), 3, {0, 0, 0}}}},
      {"speed 0.5 moves every other frame", {{recording(), 10, {}}, {shuttle(0.53125f), 5, {0, 0, 1, 1, 2}}}},
      {"speed 17.6 from a host value past 1", {{recording(), 10, {}}, {shuttle(1.6f), 2, {7, 5}}}},
      {"play off and on again resumes where it stopped",
       {{recording(), 10, {}}, {shuttle(0.5625f), 4, {0, 1, 2, 3}}, {kIdle, 2, {}}, {shuttle(0.5625f), 2, {4, 5}}}},
      {"a new take restarts from its first frame",
       {{recording(), 10, {}},
        {shuttle(0.5625f), 4, {0, 1, 2, 3}},
        {recording(), 3, {}},
        {shuttle(0.5f), 2, {14, 14}}}},
      {"sample off and on again discards the take",
       {{recording(), 5, {}}, {kIdle, 1, {}}, {recording(), 2, {}}, {shuttle(0.5625f), 3, {6, 7, 6}}}},
      {"the accumulator runs on across position mode",
       {{recording(), 10, {}}, {shuttle(0.53125f), 1, {0}}, {at(0.5f), 1, {4}}, {shuttle(0.53125f), 2, {4, 5}}}},
  };
  for (const Case& c : cases) expectCase(c);
}

// Host values whose speed is not finite or reaches 2^24 would leave the accumulator looping for ever:
// it restarts from 0 and the frame stands. Just below 2^24 the whole distance is still travelled.
TEST(FrameLoop, SpeedsThatCannotBeTravelled) {
  // The rows tell a reset from a value merely skipped. In the +infinity row speed 1.5 leaves 0.5
  // after its first step; restarted from 0, the next two frames step one each and show 2 and 3,
  // whereas a kept 0.5 would show 2 and 4.
  const Case cases[] = {
      {"NaN",
       {{recording(), 10, {}}, {shuttle(0.5625f), 2, {0, 1}}, {shuttle(kNaN), 1, {1}}, {shuttle(0.5625f), 2, {1, 2}}}},
      {"+infinity",
       {{recording(), 10, {}},
        {shuttle(0.59375f), 1, {1}},
        {shuttle(kInfinity), 1, {1}},
        {shuttle(0.59375f), 2, {2, 3}}}},
      {"-infinity", {{recording(), 10, {}}, {shuttle(-kInfinity), 2, {0, 0}}, {shuttle(0.4375f), 2, {0, 9}}}},
      {"speed 2^24", {{recording(), 10, {}}, {shuttle(1048576.5f), 2, {0, 0}}}},
      {"speed -2^24", {{recording(), 10, {}}, {shuttle(-1048575.5f), 2, {0, 0}}}},
      // 2^24 - 8: 16777207 frames, then 16777208, on a take of 10.
      {"speed 2^24 - 8", {{recording(), 10, {}}, {shuttle(1048576.0f), 2, {7, 5}}}},
      {"speed -(2^24 - 8)", {{recording(), 10, {}}, {shuttle(-1048575.0f), 2, {3, 5}}}},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(FrameLoop, MaxFramesAndPositions) {
  struct PositionCase {
    const char* what;
    float maxFrames;
    uint32_t recorded;                              // frames fed while sampling
    std::vector<std::pair<float, uint32_t>> shown;  // "Position" and the frame it shows
  };
  // Where nothing is recorded the expected numbers are live ones: after three frames fed, the
  // clock stands at 3. Fractions are cut, not rounded: 0.9999 x 4999 is about 4998.5 and shows
  // 4998.
  const PositionCase cases[] = {
      {"the default records 500", 0.1f, 600, {{1.0f, 499}, {0.0f, 0}}},
      {"1000 frames: 0, last, truncate(0.5 x 999), a jump back and forth, targets held to the take",
       0.2f,
       1000,
       {{0.0f, 0},
        {1.0f, 999},
        {0.5f, 499},
        {0.25f, 249},
        {0.2502f, 249},
        {0.9f, 899},
        {0.1f, 99},
        {0.0999f, 99},
        {-0.5f, 0},
        {1.5f, 999},
        {kNaN, 0},
        {kInfinity, 999},
        {-kInfinity, 0},
        {0.3f, 299}}},
      {"1.0 records 5000 and the hundreds reach the last", 1.0f, 5100, {{1.0f, 4999}, {0.99f, 4949}, {0.5f, 2499}}},
      {"from 5000 up it stays at 5000", 1.2f, 5100, {{1.0f, 4999}, {0.9999f, 4998}, {0.02f, 99}}},
      {"0.001 records 5", 0.001f, 8, {{1.0f, 4}, {0.5f, 2}}},
      {"one frame", 0.00025f, 3, {{0.7f, 0}, {1.0f, 0}, {kNaN, 0}}},
      {"0 records nothing", 0.0f, 3, {{1.0f, 3}, {0.0f, 4}}},
      {"below 0 records nothing", -0.3f, 3, {{1.0f, 3}}},
      {"NaN records nothing", kNaN, 3, {{1.0f, 3}}},
  };
  for (const PositionCase& p : cases) {
    NumberedHost host;
    ASSERT_TRUE(host.valid());
    // More frames are fed than the limit admits; those past it must still succeed and pass
    // unchanged.
    for (uint32_t f = 0; f < p.recorded; ++f) {
      uint32_t result = FF_FAIL;
      const uint32_t live = host.clock();
      ASSERT_EQ(host.step(recording(p.maxFrames), result), live) << p.what;
      ASSERT_EQ(result, FF_SUCCESS) << p.what;
    }
    // The positions run on one instance in table order, so each one starts from the frame the
    // previous one left.
    for (const auto& [position, frame] : p.shown) {
      uint32_t result = FF_FAIL;
      EXPECT_EQ(host.step(at(position), result), frame) << p.what << ", position " << position;
      EXPECT_EQ(result, FF_SUCCESS) << p.what;
    }
  }
}

TEST(FrameLoop, EachInstanceHasItsOwnTake) {
  NumberedHost a;
  NumberedHost b;
  ASSERT_TRUE(a.valid() && b.valid());
  uint32_t result = FF_FAIL;
  // Only a records, and b's clock is still 0, so b must show its own live frame 0 while a shows
  // its last, 2.
  for (int f = 0; f < 3; ++f) a.step(recording(), result);
  EXPECT_EQ(b.step(at(1.0f), result), 0u);  // live
  EXPECT_EQ(a.step(at(1.0f), result), 2u);
}

// ---- The memory budget -----------------------------------------------------------------------

// 32 x 32 pixels of 4 bytes: 256 frames to the mebibyte.
TEST(FrameLoop, BudgetEndsATakeAndTheLiveFramePasses) {
  struct Case {
    const char* budget;  // ZOV_FRAMELOOP_BUDGET_MB, or null for none
    uint32_t kept;       // of 300 frames fed
  };
  // A mebibyte over 4096 bytes is 256 frames, and 2 MiB would hold 512, more than are fed. Empty
  // text, "one", "1MB" and "-1" are not plain decimal numbers and fall back to the default budget.
  // The long row of nines saturates to the largest size instead of wrapping to a small one.
  const Case cases[] = {
      {"1", 256},     {"2", 300},  {"0", 0},
      {nullptr, 300}, {"", 300},   {"one", 300},
      {"1MB", 300},   {"-1", 300}, {"99999999999999999999999", 300},
  };
  for (const Case& c : cases) {
    const std::string what = c.budget ? std::string("budget \"") + c.budget + "\"" : "no budget set";
    std::vector<Frame> fed;
    std::mt19937 rng(5);
    for (int f = 0; f < 300; ++f) fed.push_back(Frame::random(32, 32, k32, rng()));

    std::optional<Budget> budget;
    if (c.budget) budget.emplace(c.budget);
    PluginInstance instance(module(), 32, 32, k32);
    // The instance has its budget by now; clearing here keeps the variable from reaching the next
    // case.
    budget.reset();
    ASSERT_TRUE(instance.valid());
    apply(instance, recording());
    for (const Frame& in : fed) {
      Frame live = in;
      ASSERT_EQ(instance.processFrame(live.data()), FF_SUCCESS) << what;
      ASSERT_TRUE(framesEqual(in, live)) << what;
    }
    // The take holds the frames up to the budget, in order.
    Frame out = Frame::random(32, 32, k32, 1);
    apply(instance, at(1.0f));
    ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS) << what;
    // With nothing kept the live frame must come through, and the same seed rebuilds it for the
    // comparison.
    EXPECT_TRUE(framesEqual(c.kept ? fed[c.kept - 1] : Frame::random(32, 32, k32, 1), out)) << what;
    for (uint32_t f = 0; f < c.kept; f += 37) {
      // Aims halfway between frame f and the next, so float rounding cannot tip the truncation
      // into a neighbour: with 256 kept, 37.5 / 255 x 255 comes to about 37.5 and shows frame 37.
      apply(instance, at(c.kept > 1 ? (f + 0.5f) / static_cast<float>(c.kept - 1) : 0.0f));
      ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS) << what;
      EXPECT_TRUE(framesEqual(fed[f], out)) << what << ", frame " << f;
    }
  }
}

// ---- Against the literal algorithm -----------------------------------------------------------

// A host value for a speed: the usual ones, far ones, and now and then one outside 0..1.
float randomSpeed(std::mt19937& rng) {
  switch (rng() % 8) {
    // Speeds 1, -1, 0, -8 and 8.
    case 0: return std::vector<float>{0.5625f, 0.4375f, 0.5f, 0.0f, 1.0f}[rng() % 5];
    // The first four reset the accumulator; 300 and -200.25 are speeds 4792 and -3212, which loop
    // many times round a take within one frame.
    case 1: return std::vector<float>{kNaN, kInfinity, -kInfinity, 1048576.5f, 300.0f, -200.25f}[rng() % 6];
    default: return randomHostValue(rng);
  }
}

float randomBoolean(std::mt19937& rng) {
  // On means above zero, so 0.5 and 1e-6 are on while -0.2 and NaN are off. The second 1.0 tilts
  // the draw towards on.
  return std::vector<float>{0.0f, 1.0f, 1.0f, 0.5f, -0.2f, 1e-6f, kNaN}[rng() % 7];
}

// A stretch of frames under one setting: a take (now and then a long one, for jumps through the
// hundreds index), a stand, shuttle or position play-back (the position moving or not), or anything.
struct Stretch {
  Settings settings;
  int frames;
  // Draws a new position for every frame, which matters just while "Positioning" is on.
  bool positionMoves;
};

Stretch randomStretch(std::mt19937& rng) {
  Stretch s{{}, 1 + static_cast<int>(rng() % 60), rng() % 2 == 0};
  // The case counts are the weights out of 20: one long take, two short ones, one idle stretch,
  // six of shuttle, six of position and four of anything.
  switch (rng() % 20) {
    case 0:
      s.settings = recording(0.2f);
      // 150 to 1049 frames against a limit of 1000, so a few of these takes fill up.
      s.frames = 150 + static_cast<int>(rng() % 900);
      break;
    case 1:
    case 2:
      // Limits of 500, 20, 100, 5000 and twice 0 frames.
      s.settings = recording(std::vector<float>{0.1f, 0.004f, 0.02f, 1.2f, 0.0f, -0.1f}[rng() % 6]);
      s.settings.play = randomBoolean(rng);
      break;
    case 3: break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: s.settings = shuttle(randomSpeed(rng)); break;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: s.settings = at(randomHostValue(rng)); break;
    default:
      // Values in braces are evaluated left to right, so the random draws fall in a fixed order
      // and a failing round can be repeated. The factor 0.05 keeps limits small: a host value of 1
      // gives 250 frames.
      s.settings = {randomBoolean(rng),           randomBoolean(rng), randomSpeed(rng),
                    randomHostValue(rng) * 0.05f, randomBoolean(rng), randomHostValue(rng)};
      break;
  }
  return s;
}

struct Round {
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  const char* budget;  // megabytes, or null for the default
};

TEST(FrameLoop, SequencesMatchTheLiteralAlgorithm) {
  const Round rounds[] = {
      {1, 1, k32, nullptr},
      {3, 2, k24, nullptr},
      {5, 3, k16, nullptr},
      {7, 1, k32, nullptr},
      {2, 9, k24, nullptr},
      {1, 1, k16, nullptr},
      {4, 4, k32, nullptr},
      {3, 3, k16, nullptr},
      // 12288 and 9216 bytes a frame: the budget ends takes at 85 and 113 frames.
      {64, 48, k32, "1"},
      {64, 48, k24, "1"},
      {33, 5, k24, "0"},
  };
  // Seeded once for all rounds: the three passes over the table get different sequences, yet a run
  // repeats exactly. An added or removed draw changes everything after it.
  std::mt19937 rng(2017);
  for (size_t r = 0; r < std::size(rounds) * 3; ++r) {
    const Round& round = rounds[r % std::size(rounds)];
    std::optional<Budget> budget;
    if (round.budget) budget.emplace(round.budget);
    PluginInstance instance(module(), round.width, round.height, round.depth);
    budget.reset();
    ASSERT_TRUE(instance.valid());
    // Unlimited is a fair match for the default here: frames without a set budget are at most 64
    // bytes, so 5000 of them take 320000 bytes. The plug-in counts whole blocks, which equal the
    // frame size for frames this small.
    const uint64_t budgetBytes = round.budget ? std::stoull(round.budget) << 20 : UINT64_MAX;
    LiteralFrameLoop literal(round.width, round.height, round.depth, budgetBytes);

    int frame = 0;
    // The last stretch is not cut short, so a round may run past 900 frames.
    while (frame < 900) {
      const Stretch stretch = randomStretch(rng);
      Settings now = stretch.settings;
      for (int f = 0; f < stretch.frames; ++f, ++frame) {
        if (stretch.positionMoves && now.positioning > 0.0f) now.position = randomHostValue(rng);
        const Frame in = Frame::random(round.width, round.height, round.depth, rng());
        // Both sides get their own copy of one input. Comparing result and picture after every
        // frame also covers the frames that must pass untouched, and stops at the first
        // difference, before it can spread.
        Frame expected = in;
        const uint32_t expectedResult = literal.process(expected.data(), now);
        apply(instance, now);
        Frame out = in;
        ASSERT_EQ(instance.processFrame(out.data()), expectedResult) << "round " << r << ", frame " << frame;
        ASSERT_TRUE(framesEqual(expected, out))
            << "round " << r << ", frame " << frame << ": sample " << now.sample << ", play " << now.play
            << ", shuttle " << now.shuttle << ", max frames " << now.maxFrames << ", positioning " << now.positioning
            << ", position " << now.position;
      }
    }
  }
}

}  // namespace
