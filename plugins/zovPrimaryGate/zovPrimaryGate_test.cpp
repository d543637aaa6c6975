// zovPrimaryGate driven through plugMain as a host drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "zov/FrameBuffer.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"
#include "zov/test/ReferenceComparison.h"

using namespace zov::test;

namespace {

// Feeds pairs of frames to the built module and compares the copied output with flat frames worked
// out by hand or with reference(), a plain per-pixel version of the key. Unlike a mask that
// learns, the reference depends only on the two inputs and the settings of the call, so frames
// need no history. The cases cover the window ends, switches, inversion and alpha; the random run
// repeats the comparison in all three depths, and further tests cover missing inputs and shared
// buffers.
const PluginModule& primaryGate() { return PluginModule::load(ZOV_MODULE_zovPrimaryGate); }

// Host values in parameter order.
struct Settings {
  // The order matters twice: apply() sends the fields as parameters 0 to 6, and the random test
  // fills them from the host values by position.
  float red;
  float green;
  float blue;
  float start;
  float end;
  float invert;
  float maskMode;
};
// The window is 76 to 178, both ends included: 76.5 and 178.5 are truncated.
const Settings kDefaults{1, 1, 1, 0.3f, 0.7f, 0, 0};

Settings window(float start, float end) { return {1, 1, 1, start, end, 0, 0}; }

void apply(PluginInstance& instance, const Settings& s) {
  const float values[] = {s.red, s.green, s.blue, s.start, s.end, s.invert, s.maskMode};
  // ASSERT_EQ needs a function returning void, and a failure leaves only apply(), not the test
  // that called it.
  for (uint32_t i = 0; i < std::size(values); ++i) ASSERT_EQ(instance.setParameter(i, values[i]), FF_SUCCESS);
}

// The key as first described: one getPixel per input and one setPixel per position.
Frame reference(const Frame& in0, const Frame& in1, const Settings& s) {
  Frame out(in0.width(), in0.height(), in0.depthCode());
  // Pixels go through the frame buffer's accessors, so 16-bit frames are keyed on the bytes read
  // back from 5-6-5 fields, as in the module.
  auto access = createFrameBuffer(VideoInfoStruct{in0.width(), in0.height(), in0.depthCode(), 0});
  // Values past either end of 0..1 key as that end.
  const auto lo = static_cast<uint8_t>(std::clamp(static_cast<int>(255.0f * s.start), 0, 255));
  // Truncation comes before the clamp: 1.01 gives 257 and then 255. Converting to a byte without
  // the clamp would wrap 257 to 1 and nearly close the window.
  const auto hi = static_cast<uint8_t>(std::clamp(static_cast<int>(255.0f * s.end), 0, 255));
  const bool invert = s.invert >= 0.5f;
  const bool maskMode = s.maskMode >= 0.5f;
  for (uint32_t y = 0; y < access->height(); ++y)
    for (uint32_t x = 0; x < access->width(); ++x) {
      ffPixel a, b;
      access->getPixel(in0.data(), x, y, a);
      access->getPixel(in1.data(), x, y, b);
      const ffPixel& k = maskMode ? a : b;
      // Counts the channels taken from input 1 for this pixel; alpha depends on it.
      int fromIn1 = 0;
      const auto channel = [&](float keyed, uint8_t key, uint8_t from0, uint8_t from1) {
        // A channel that is switched off takes input 0 whatever Invert says, and casts no vote for
        // alpha.
        if (keyed < 0.5f) return from0;
        const bool inside = lo <= key && key <= hi;
        const bool one = invert ? !inside : inside;
        fromIn1 += one;
        return one ? from1 : from0;
      };
      ffPixel o;
      o.red = channel(s.red, k.red, a.red, b.red);
      o.green = channel(s.green, k.green, a.green, b.green);
      o.blue = channel(s.blue, k.blue, a.blue, b.blue);
      // Must follow the three channel() calls, which do the counting. With only green inside, as
      // for {179, 100, 179, 200}, the count is 1 and alpha stays with input 0.
      o.alpha = fromIn1 >= 2 ? b.alpha : a.alpha;
      access->setPixel(out.data(), x, y, o);
    }
  return out;
}

TEST(PrimaryGate, DescribesItself) {
  expectDescribes(primaryGate(), {"ZV07",
                                  "zovPrimaryGate",
                                  1,
                                  1,
                                  "PrimaryGate",
                                  {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {10, 2}, {11, 2}, {15, 2}},
                                  {{"Red", FF_TYPE_BOOLEAN, 1.0f, "On", "On"},
                                   {"Green", FF_TYPE_BOOLEAN, 1.0f, "On", "On"},
                                   {"Blue", FF_TYPE_BOOLEAN, 1.0f, "On", "On"},
                                   {"Threshold Start", FF_TYPE_STANDARD, 0.3f, "0", "1"},
                                   {"Threshold End", FF_TYPE_STANDARD, 0.7f, "1", "1"},
                                   {"Invert", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                                   {"Mask Mode", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"}}});

  // Below the 0.5 that keys, a switch still shows "On".
  PluginInstance instance(primaryGate(), 8, 8, FF_DEPTH_32);
  // The frame code still reads 0.3 as off, as the "invert at 0.3 is off" case below checks.
  ASSERT_EQ(instance.setParameter(5, 0.3f), FF_SUCCESS);
  EXPECT_EQ(instance.display(5), "On");
}

// Two flat frames; the output colour is keyed byte by byte.
TEST(PrimaryGate, KeysEachChannel) {
  // Four different bytes, all below the default window, so a byte from the wrong input or channel
  // is visible.
  const ffPixel plain{1, 2, 3, 4};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Settings settings;
    ffPixel in0;
    ffPixel in1;
    ffPixel expected;
    // 16-bit is not a default because 5-6-5 fields cannot hold most of these bytes exactly; cases
    // for it name their own depth.
    std::vector<uint32_t> depths{FF_DEPTH_24, FF_DEPTH_32};
  };
  // By default input 1 is the key. In the first case its blue 76 and green 178 are inside and its
  // red 75 is not, so red 3 comes from input 0, and two votes take alpha 200 from input 1. In
  // 16-bit, an end of 0.975 gives 248, which admits red and blue but not green at 252; 0.97 gives
  // 247 and admits none.
  const Case cases[] = {
      {"defaults: 76 and 178 inside, 75 outside", kDefaults, plain, {76, 178, 75, 200}, {76, 178, 3, 200}},
      {"defaults: 179 outside, alpha follows the majority", kDefaults, plain, {179, 100, 179, 200}, {1, 100, 3, 4}},
      {"full window: all from input 1", window(0, 1), plain, {0, 255, 128, 200}, {0, 255, 128, 200}},
      {"full window inverted: all from input 0", {1, 1, 1, 0, 1, 1, 0}, plain, {0, 255, 128, 200}, plain},
      {"all switches off: input 0", {0, 0, 0, 0, 1, 0, 0}, plain, {100, 100, 100, 200}, plain},
      {"only red on", {1, 0, 0, 0.3f, 0.7f, 0, 0}, plain, {10, 200, 100, 200}, {1, 2, 100, 4}},
      {"only green and blue on", {0, 1, 1, 0, 1, 0, 0}, plain, {10, 200, 100, 200}, {10, 200, 3, 200}},
      {"switch at 0.49 is off, at 0.5 on", {0.49f, 0.5f, 1, 0, 1, 0, 0}, plain, {10, 20, 30, 200}, {10, 20, 3, 200}},
      {"start above end: nothing inside", window(0.8f, 0.2f), plain, {0, 128, 255, 200}, plain},
      {"start above end, inverted: everything outside",
       {1, 1, 1, 0.8f, 0.2f, 1, 0},
       plain,
       {0, 128, 255, 200},
       {0, 128, 255, 200}},
      {"invert at 0.3 is off", {1, 1, 1, 0.3f, 0.7f, 0.3f, 0}, plain, {100, 10, 100, 200}, {100, 2, 100, 200}},
      {"invert on: outside bytes from input 1", {1, 1, 1, 0.3f, 0.7f, 1, 0}, plain, {100, 10, 100, 200}, {1, 10, 3, 4}},
      {"mask mode keys on input 0", {1, 1, 1, 0.3f, 0.7f, 0, 1}, {76, 10, 100, 4}, {9, 9, 9, 200}, {9, 10, 9, 200}},
      {"start just below 0 truncates to 0", window(-0.003f, 0.7f), plain, {0, 0, 255, 200}, {0, 0, 3, 200}},
      {"end 1.01 keys as 1: all inside", window(0, 1.01f), plain, {255, 9, 0, 200}, {255, 9, 0, 200}},
      {"start -0.5 and end -0.01 key as 0: only 0 inside",
       window(-0.5f, -0.01f),
       {5, 5, 5, 4},
       {0, 2, 0, 200},
       {0, 5, 0, 200}},
      {"start not a number counts as 0", window(nan, 0.7f), plain, {0, 0, 255, 200}, {0, 0, 3, 200}},
      // 16-bit white reads as 248, 252, 248.
      {"16-bit: keyed on the read-back bytes",
       window(0, 0.975f),
       {0, 0, 0, 0},
       {255, 255, 255, 0},
       {255, 0, 255, 0},
       {FF_DEPTH_16}},
      {"16-bit: 248 above the window", window(0, 0.97f), {0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}, {FF_DEPTH_16}},
  };
  for (const Case& c : cases)
    for (uint32_t depth : c.depths) {
      SCOPED_TRACE(std::string(c.what) + ", depth code " + std::to_string(depth));
      // 19 x 3 pixels: long enough for the vector paths and a tail after them.
      const Frame in0 = Frame::filled(19, 3, depth, c.in0);
      const Frame in1 = Frame::filled(19, 3, depth, c.in1);
      PluginInstance instance(primaryGate(), 19, 3, depth);
      ASSERT_TRUE(instance.valid());
      apply(instance, c.settings);
      // The expected colour is stored at the same depth as the output, so both lose the same bits
      // in 16-bit frames.
      EXPECT_TRUE(framesEqual(Frame::filled(19, 3, depth, c.expected), processedCopy(instance, in0, in1)));
    }
}

TEST(PrimaryGate, RefusesWhatItCannotServe) {
  for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) expectNeedsTwoInputs(primaryGate(), depth);
}

TEST(PrimaryGate, OutputMayBeAnInput) {
  // Sharing a buffer works because a step or tail pixel loads both inputs at its offset before
  // storing there. A change that stores earlier would key on bytes already replaced.
  for (uint32_t depth : {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32}) expectOutputMayBeAnInput(primaryGate(), depth);
}

// Random frames and settings, values outside 0..1 included: the module must give the reference's bytes.
TEST(PrimaryGate, MatchesTheReference) {
  ReferenceComparison c;
  c.module = &primaryGate();
  c.depths = {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32};
  // No state to build here, so the size and depth arguments go unused and the same function serves
  // any frame.
  c.reference = [](uint32_t, uint32_t, uint32_t) -> Reference {
    return [](const std::vector<const Frame*>& in, const HostValues& v) {
      return reference(*in[0], *in[1], {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    };
  };
  c.instances = 60;
  c.seed = 2025;
  expectMatchesReference(c);
}

}  // namespace
