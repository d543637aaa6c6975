// zovMoveMask through plugMain: its description, its edge cases, and frame sequences beside a literal
// transcription of the change matte, across mode switches and cut resets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"
#include "zov/test/ReferenceComparison.h"

using namespace zov::test;

namespace {

const PluginModule& module() { return PluginModule::load(ZOV_MODULE_zovMoveMask); }

constexpr uint32_t k32 = FF_DEPTH_32;

// Host values as the plugin's parameters receive them, before scaling to 0..255 or 0..100. The
// defaults equal those in the description test, so a default Settings behaves like a fresh
// instance.
struct Settings {
  float threshold = 0.255f;
  float frameSample = 0.0f;
  float drawBelow = 0.0f;
  float colour = 0.0f;
  float keyFrame = 0.18f;
};

// The indices follow the order of the plugin's parameter table; a parameter inserted there shifts
// the ones after it here.
void apply(PluginInstance& instance, const Settings& s) {
  instance.setParameter(0u, s.threshold);
  instance.setParameter(1u, s.frameSample);
  instance.setParameter(2u, s.drawBelow);
  instance.setParameter(3u, s.colour);
  instance.setParameter(4u, s.keyFrame);
}

// ---- The literal algorithm -------------------------------------------------------------------

class LiteralMoveMask {
 public:
  // Both references start at zero, so the first frame is compared with black.
  LiteralMoveMask(uint32_t w, uint32_t h) : n_(w * h), r_(n_, 0), l_(n_), c_(4 * n_, 0) {}

  // The settings are worked out anew for each frame, while r_ and c_ last between calls. Only the
  // chosen mode's reference moves, so switching modes and back finds the other one as it was left.
  void process(Frame& frame, const Settings& s) {
    // The cast drops the fraction: 0.255 gives 65.025 and so 65. Nothing is clamped, so 2.0 gives
    // 510 and -0.5 gives -127.
    t_ = static_cast<int>((255.0f - 0.0f) * s.threshold + 0.0f);
    s_ = static_cast<int>((100.0f - 0.0f) * s.frameSample + 0.0f);
    s_ = std::max(s_, 0);  // below 0 the update could divide by zero: such values count as 0
    drawBelow_ = s.drawBelow > 0.0f;
    // 0.18 gives 45.9, so the default limit is 45.
    const int k = static_cast<int>((255.0f - 0.0f) * s.keyFrame + 0.0f);
    uint8_t* f = frame.data();
    if (s.colour > 0.0f)
      colour(f, k);
    else
      grey(f, k);
  }

 private:
  // The division is reached only with d below t_, and d is never negative, so t_ is at least 1
  // there. With t_ = 65, a difference of 30 gives 30 * 255 / 65 = 117.
  int matte(int d) const {
    if (d >= t_) return 255;
    return drawBelow_ ? d * 255 / t_ : 0;
  }
  // The weighted mean rounds down, so with s_ = 100 a reference of 100 stays at 100 against 101
  // (10101 / 101) but drops to 99 against 99 (10099 / 101). With s_ = 0 the result is x itself.
  // The product is taken in 64 bits because s_ has no upper limit here.
  uint8_t update(int r, int x) const { return static_cast<uint8_t>((int64_t{r} * s_ + x) / (s_ + 1)); }

  // The cut has to be decided from the whole frame before the first matte byte is written, hence
  // separate loops. The plugin does it in one pass and repairs the frame after a cut; both must
  // give the same bytes.
  void grey(uint8_t* f, int k) {
    for (uint32_t i = 0; i < n_; ++i) {
      const uint8_t* p = f + 4 * i;
      // Halfway between the smallest and largest colour byte, leaving alpha out: 90, 110, 100
      // gives 100. The sum is made in int, so 255 + 255 does not wrap.
      l_[i] = (std::min({p[0], p[1], p[2]}) + std::max({p[0], p[1], p[2]})) / 2;
    }
    // At 255 or more even a full change from black to white is no cut.
    if (k < 255) {
      uint32_t count = 0;
      for (uint32_t i = 0; i < n_; ++i) count += std::abs(l_[i] - r_[i]) >= k;
      // The quarter is rounded down and must be exceeded: of 21 pixels, 5 changed are no cut and 6
      // are. Below four pixels the quarter is 0, so a single changed pixel resets. After a reset
      // each difference is 0, which gives black, or white if t_ is 0 or less.
      if (count > n_ / 4) r_ = l_;
    }
    for (uint32_t i = 0; i < n_; ++i) {
      const int m = matte(std::abs(l_[i] - r_[i]));
      // Alpha takes the matte value too, unlike in colour mode.
      for (int b = 0; b < 4; ++b) f[4 * i + b] = static_cast<uint8_t>(m);
      // The matte must be taken first, as it needs the old reference. Right after a reset this
      // changes nothing, since the mean of two equal values is that value.
      r_[i] = update(r_[i], l_[i]);
    }
  }

  void colour(uint8_t* f, int k) {
    if (k < 255) {
      uint32_t count = 0;
      for (uint32_t i = 0; i < n_; ++i) {
        bool changed = false;
        // A pixel counts once however many of its colour bytes changed, and its alpha is not
        // compared.
        for (int b = 0; b < 3; ++b) changed = changed || std::abs(f[4 * i + b] - c_[4 * i + b]) >= k;
        count += changed;
      }
      // Alpha is copied along, but the comparisons and updates here use only the three colour
      // bytes.
      if (count > n_ / 4) std::copy(f, f + 4 * n_, c_.begin());
    }
    for (uint32_t i = 0; i < n_; ++i)
      for (int b : {2, 1, 0}) {  // red, green, blue
        // The incoming byte is kept because the next line overwrites it and the update still needs
        // it.
        const uint8_t x = f[4 * i + b];
        f[4 * i + b] = static_cast<uint8_t>(matte(std::abs(x - c_[4 * i + b])));
        c_[4 * i + b] = update(c_[4 * i + b], x);
      }
  }

  // Declared first because the constructor sizes the vectors below from it, and members are
  // initialised in declaration order.
  uint32_t n_;
  std::vector<uint8_t> r_, l_, c_;
  int t_ = 0, s_ = 0;
  bool drawBelow_ = false;
};

// ---- Description -----------------------------------------------------------------------------

TEST(MoveMask, Description) {
  // The display rounds where the processing truncates: a key frame of 0.18 is 45.9, shown as 46
  // but used as 45.
  expectDescribes(module(), {"ZV06",
                             "zovMoveMask",
                             1,
                             4,
                             "MoveMask",
                             {{2, 1}, {3, 1}, {10, 1}, {11, 1}, {15, 1}},
                             {{"Threshold", FF_TYPE_STANDARD, 0.255f, "65", "255"},
                              {"Frame Sample", FF_TYPE_STANDARD, 0.0f, "0", "100"},
                              {"Draw Below", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                              {"Colour", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                              {"Key Frame", FF_TYPE_STANDARD, 0.18f, "46", "255"}}});
}

// ---- Instances and frame calls ---------------------------------------------------------------

TEST(MoveMask, ServesOnlyThirtyTwoBitFramesInPlaceOrCopied) {
  for (uint32_t depth : {0u, 1u, 3u}) EXPECT_FALSE(PluginInstance(module(), 8, 2, depth).valid()) << depth;
  // Four bytes for each of these pixels is more than a 64-bit size can count, so creation has to
  // fail.
  EXPECT_FALSE(PluginInstance(module(), 0xFFFFFFFFu, 0xFFFFFFFFu, k32).valid());

  PluginInstance inPlace(module(), 7, 3, k32);
  PluginInstance copied(module(), 7, 3, k32);
  ASSERT_TRUE(inPlace.valid() && copied.valid());
  const Frame in = Frame::random(7, 3, k32, 1);
  const Frame inBefore = in;
  Frame out = Frame::random(7, 3, k32, 2);
  const Frame outBefore = out;
  // The failing calls come before the first good frame, so a reference disturbed by one of them
  // could show up in the comparisons below.
  EXPECT_EQ(copied.processFrameCopy({}, out.data()), FF_FAIL);
  EXPECT_EQ(copied.processFrameCopy({nullptr}, out.data()), FF_FAIL);
  EXPECT_EQ(inPlace.processFrame(nullptr), FF_FAIL);
  EXPECT_TRUE(framesEqual(outBefore, out));

  // A copy processed in place and the copying call give the same matte and leave the input alone.
  for (int frame = 0; frame < 2; ++frame) {
    Frame expected = in;
    ASSERT_EQ(inPlace.processFrame(expected.data()), FF_SUCCESS);
    ASSERT_EQ(copied.processFrameCopy({in.data()}, out.data()), FF_SUCCESS);
    EXPECT_TRUE(framesEqual(expected, out)) << "frame " << frame;
    EXPECT_TRUE(framesEqual(inBefore, in)) << "frame " << frame;
  }
  // Input and output may be the same buffer. This is the third frame for this instance, so the
  // other one is given its third frame as well to keep the references in step.
  Frame same = in;
  ASSERT_EQ(copied.processFrameCopy({same.data()}, same.data()), FF_SUCCESS);
  Frame expected = in;
  inPlace.processFrame(expected.data());
  EXPECT_TRUE(framesEqual(expected, same));
}

// ---- Edge cases ------------------------------------------------------------------------------

constexpr uint32_t kWidth = 21;  // SSE2: sixteen pixels at a time and five alone; a quarter is 5 pixels

// The first `count` pixels one colour, the rest another.
struct Pattern {
  // Pixels are written blue, green, red, alpha. With a count of 0 only `rest` matters, and with 21
  // only `first` does.
  ffPixel first;
  uint32_t count;
  ffPixel rest;
};

Frame frameOf(const Pattern& p) {
  Frame f(kWidth, 1, k32);
  for (uint32_t x = 0; x < kWidth; ++x) f.setPixel(x, 0, x < p.count ? p.first : p.rest);
  return f;
}

// The input alpha of 9 differs from the matte values expected below, which shows whether alpha was
// overwritten (grey mode) or kept (colour mode).
ffPixel grey(uint8_t v, uint8_t alpha = 9) { return {v, v, v, alpha}; }

TEST(MoveMask, MatteCases) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const ffPixel white = grey(255, 255);
  const ffPixel black = grey(0, 0);
  const Settings defaults;
  // The last value, 1.0, scales to 255 and turns cut detection off, so a change of the whole
  // picture still shows as white.
  const Settings noCuts{0.255f, 0.0f, 0.0f, 0.0f, 1.0f};
  const Settings showDifference{1.0f, 0.0f, 1.0f, 0.0f, 1.0f};  // T = 255 with the ramp: the matte is D
  const Settings learnSlowly{1.0f, 1.0f, 1.0f, 0.0f, 1.0f};
  const Settings colour{0.255f, 0.0f, 0.0f, 1.0f, 0.18f};
  const Settings colourNoCuts{0.255f, 0.0f, 0.0f, 1.0f, 1.0f};
  // Steps of a case run on one instance, so each expected picture depends on the reference left by
  // the steps before it.
  struct Step {
    Settings settings;
    Pattern in;
    Pattern expected;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the first case, 30 against the initial 0 is under both the threshold of 65 and the key
  // limit of 45: black, and 30 is learnt. Next, one pixel at 100 differs by 70 and turns white;
  // one changed pixel of 21 is no cut. With a frame sample of 0 it is learnt at once, so the third
  // frame is black.
  const Case cases[] = {
      {"defaults: lightness 100 over 30 turns white, and becomes the reference",
       {{defaults, {grey(30), 0, grey(30)}, {black, 0, black}},
        {defaults, {{90, 110, 100, 9}, 1, grey(30)}, {white, 1, black}},
        {defaults, {{90, 110, 100, 9}, 1, grey(30)}, {black, 0, black}}}},
      {"draw below: differences 30 and 13 under 65",
       {{{0.255f, 0.0f, 1.0f, 0.0f, 0.18f}, {grey(30), 0, grey(30)}, {grey(117, 117), 0, grey(117, 117)}},
        {{0.255f, 0.0f, 1.0f, 0.0f, 0.18f}, {grey(43), 0, grey(43)}, {grey(51, 51), 0, grey(51, 51)}}}},
      {"threshold 0: white whatever the pictures",
       {{{0.0f, 0.0f, 0.0f, 0.0f, 0.18f}, {grey(0), 0, grey(0)}, {white, 0, white}},
        {{0.0f, 0.0f, 0.0f, 0.0f, 0.18f}, {grey(0), 0, grey(0)}, {white, 0, white}}}},
      {"negative threshold: white", {{{-0.5f, 0.0f, 1.0f, 0.0f, 0.18f}, {grey(7), 0, grey(7)}, {white, 0, white}}}},
      {"threshold that is no number counts as 0",
       {{{kNaN, 0.0f, 0.0f, 0.0f, 0.18f}, {grey(7), 0, grey(7)}, {white, 0, white}}}},
      {"threshold 510 with the ramp halves the difference",
       {{{2.0f, 0.0f, 1.0f, 0.0f, 1.0f}, {grey(200), 0, grey(200)}, {grey(100, 100), 0, grey(100, 100)}}}},
      {"key frame 0: every frame resets, black",
       {{{0.255f, 0.0f, 0.0f, 0.0f, 0.0f}, {grey(200), 0, grey(200)}, {black, 0, black}},
        {{0.255f, 0.0f, 0.0f, 0.0f, 0.0f}, {grey(10), 0, grey(10)}, {black, 0, black}}}},
      {"key frame 0 and threshold 0: white",
       {{{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {grey(200), 0, grey(200)}, {white, 0, white}}}},
      {"key frame 1.0: no cut detection", {{noCuts, {grey(200), 0, grey(200)}, {white, 0, white}}}},
      {"exactly a quarter changed: no reset",
       {{defaults, {grey(0), 0, grey(0)}, {black, 0, black}}, {defaults, {grey(200), 5, grey(0)}, {white, 5, black}}}},
      {"one more than a quarter: reset",
       {{defaults, {grey(0), 0, grey(0)}, {black, 0, black}}, {defaults, {grey(200), 6, grey(0)}, {black, 0, black}}}},
      {"frame sample 1.0: 100 holds against 101 and gives way to 99",
       {{showDifference, {grey(100), 0, grey(100)}, {grey(100, 100), 0, grey(100, 100)}},
        {learnSlowly, {grey(101), 0, grey(101)}, {grey(1, 1), 0, grey(1, 1)}},
        {learnSlowly, {grey(101), 0, grey(101)}, {grey(1, 1), 0, grey(1, 1)}},
        {learnSlowly, {grey(99), 0, grey(99)}, {grey(1, 1), 0, grey(1, 1)}},
        {learnSlowly, {grey(99), 0, grey(99)}, {black, 0, black}}}},
      {"negative frame sample counts as 0",
       {{{1.0f, -0.5f, 1.0f, 0.0f, 1.0f}, {grey(100), 0, grey(100)}, {grey(100, 100), 0, grey(100, 100)}},
        {{1.0f, -0.5f, 1.0f, 0.0f, 1.0f}, {grey(50), 0, grey(50)}, {grey(50, 50), 0, grey(50, 50)}},
        {{1.0f, -0.01f, 1.0f, 0.0f, 1.0f}, {grey(50), 0, grey(50)}, {black, 0, black}}}},
      {"colour: red differs by 200, alpha kept",
       {{colour, {{10, 20, 30, 77}, 0, {10, 20, 30, 77}}, {{0, 0, 0, 77}, 0, {0, 0, 0, 77}}},
        {colour, {{10, 20, 230, 88}, 1, {10, 20, 30, 88}}, {{0, 0, 255, 88}, 1, {0, 0, 0, 88}}}}},
      {"colour: a cut resets, alpha kept",
       {{colour, {{10, 20, 30, 77}, 0, {10, 20, 30, 77}}, {{0, 0, 0, 77}, 0, {0, 0, 0, 77}}},
        {colour, {{10, 20, 230, 88}, 6, {10, 20, 30, 88}}, {{0, 0, 0, 88}, 0, {0, 0, 0, 88}}},
        {colour, {{10, 20, 230, 88}, 21, {}}, {{0, 0, 0, 88}, 0, {0, 0, 0, 88}}},
        {colour, {{10, 20, 30, 88}, 1, {10, 20, 230, 88}}, {{0, 0, 255, 88}, 1, {0, 0, 0, 88}}}}},
      {"grey and colour keep their own references",
       {{noCuts, {grey(100), 0, grey(100)}, {white, 0, white}},
        {colourNoCuts, {grey(100), 0, grey(100)}, {grey(255, 9), 0, grey(255, 9)}},
        {noCuts, {grey(100), 0, grey(100)}, {black, 0, black}},
        {colourNoCuts, {grey(100), 0, grey(100)}, {grey(0, 9), 0, grey(0, 9)}}}},
  };
  for (const Case& c : cases) {
    // A new instance per case starts again from zero references.
    PluginInstance instance(module(), kWidth, 1, k32);
    ASSERT_TRUE(instance.valid());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      apply(instance, step.settings);
      Frame f = frameOf(step.in);
      ASSERT_EQ(instance.processFrame(f.data()), FF_SUCCESS);
      EXPECT_TRUE(framesEqual(frameOf(step.expected), f)) << c.what << ", frame " << i + 1;
    }
  }
}

// ---- Against the literal algorithm -----------------------------------------------------------

// The next picture of a sequence: the last one moved a little, or now and then a new one (a cut).
Frame nextPicture(const Frame& last, std::mt19937& rng) {
  // A wholly random picture will often change more than a quarter of the pixels and so trigger a
  // reset.
  if (rng() % 6 == 0) return Frame::random(last.width(), last.height(), k32, rng());
  Frame f = last;
  // A spread of 0 repeats the last picture exactly.
  const int spread = std::vector<int>{0, 3, 20, 60, 120}[rng() % 5];
  for (uint8_t& byte : f.bytes()) {
    if (rng() % 3) continue;
    // The remainder is cast to int before the subtraction, or negative moves would wrap. A spread
    // of 3 gives moves of -3 to 3.
    const int moved = byte + static_cast<int>(rng() % (2 * spread + 1)) - spread;
    // Without the clamp, 250 moved up by 20 would wrap to 14 and turn a small change into a large
    // one.
    byte = static_cast<uint8_t>(std::clamp(moved, 0, 255));
  }
  return f;
}

// One draw in three comes from `usual`, as a continuous range would hardly ever hit the exact edge
// values. The list must not be empty, because its size is the divisor.
float randomValue(std::mt19937& rng, float low, float high, std::initializer_list<float> usual) {
  if (rng() % 3 == 0) return usual.begin()[rng() % usual.size()];
  return std::uniform_real_distribution<float>(low, high)(rng);
}

// Values stand in parameter order, and a braced list is evaluated left to right, so a seed gives
// the same settings again. Frame samples reach 3.0, or 300, beyond the 255 where the plugin caps
// the weight; the literal has no cap, so this also checks that capping changes no result.
HostValues randomSettings(std::mt19937& rng) {
  return {randomValue(rng, -0.2f, 1.5f, {0.255f, 0.0f, 1.0f}), randomValue(rng, -0.3f, 3.0f, {0.0f, 0.01f, 1.0f}),
          rng() % 2 ? 1.0f : 0.0f, rng() % 2 ? 1.0f : 0.0f, randomValue(rng, -0.1f, 1.2f, {0.18f, 0.0f, 1.0f})};
}

TEST(MoveMask, SequencesMatchTheLiteralAlgorithm) {
  ReferenceComparison c;
  c.module = &module();
  c.inputs = 1;
  // The literal is held through a shared pointer, so its learnt references carry on from frame to
  // frame even if the function object is copied.
  c.reference = [](uint32_t w, uint32_t h, uint32_t) -> Reference {
    return
        [literal = std::make_shared<LiteralMoveMask>(w, h)](const std::vector<const Frame*>& in, const HostValues& v) {
          Frame out = *in[0];
          literal->process(out, {v[0], v[1], v[2], v[3], v[4]});
          return out;
        };
  };
  c.values = randomSettings;
  c.picture = [](uint32_t w, uint32_t h, uint32_t, std::mt19937& rng, const Frame* last) {
    return last ? nextPicture(*last, rng) : Frame::random(w, h, k32, rng());
  };
  c.instances = 28;
  c.framesPerInstance = 12;
  c.seed = 1975;
  expectMatchesReference(c);
}

// Every reference and current byte through the update at a few sample weights, read back as the matte.
TEST(MoveMask, UpdateMatchesTheIntegerDivisionForEveryByte) {
  // The weights run from 1 to 4000; the last lies far past the plugin's cap of 255.
  for (float sample : {0.01f, 0.02f, 0.07f, 0.5f, 1.0f, 2.55f, 40.0f}) {
    PluginInstance instance(module(), 256, 256, k32);
    ASSERT_TRUE(instance.valid());
    LiteralMoveMask literal(256, 256);
    Frame references(256, 256, k32), currents(256, 256, k32), black(256, 256, k32);
    // Column x is the reference and row y the current value, so the 65536 pixels hold every pair
    // of bytes.
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < 256; ++x) {
        references.setPixel(x, y, grey(static_cast<uint8_t>(x)));
        currents.setPixel(x, y, grey(static_cast<uint8_t>(y)));
      }
    // The first step, without history, loads x as the reference; the second applies the update
    // under test; the third compares with black at threshold 255 with the ramp, so the matte
    // equals the updated reference. With a sample of 0.01 (weight 1), x = 200 and y = 100 give
    // 150, read back in the third frame. Key frame 1.0 is needed throughout, since a cut would
    // overwrite the reference.
    const Settings steps[] = {
        {1.0f, 0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, sample, 1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 0.0f, 1.0f}};
    const Frame* pictures[] = {&references, &currents, &black};
    for (int i = 0; i < 3; ++i) {
      Frame expected = *pictures[i];
      Frame out = *pictures[i];
      literal.process(expected, steps[i]);
      apply(instance, steps[i]);
      ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS);
      ASSERT_TRUE(framesEqual(expected, out)) << "frame sample " << sample << ", frame " << i + 1;
    }
  }
}

}  // namespace
