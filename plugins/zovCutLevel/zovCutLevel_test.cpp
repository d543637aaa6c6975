// zovCutLevel driven through plugMain as a host drives it.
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

const PluginModule& cutLevel() { return PluginModule::load(ZOV_MODULE_zovCutLevel); }

// Members stand in parameter index order, 0 to 3, which the brace initialisers below and the index
// calls in apply both rely on. The two switches are floats so that cases can try values between
// off and on.
struct Settings {
  float start;
  float end;
  float invert;
  float maskMode;
};
// Times 256 and truncated, 0.3 gives 76 (from 76.8) and 0.7 gives 179 (from 179.2), so the default
// window holds means 76 to 179, both ends included.
const Settings kDefaults{0.3f, 0.7f, 0.0f, 0.0f};

// A failed ASSERT returns from this helper only: the calling test is marked failed but carries on
// with whatever was set so far.
void apply(PluginInstance& instance, const Settings& s) {
  ASSERT_EQ(instance.setParameter(0, s.start), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(1, s.end), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(2, s.invert), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(3, s.maskMode), FF_SUCCESS);
}

// The key as first described: one getPixel per input and one setPixel per position.
Frame reference(const Frame& in0, const Frame& in1, const Settings& s) {
  Frame out(in0.width(), in0.height(), in0.depthCode());
  auto access = createFrameBuffer(VideoInfoStruct{in0.width(), in0.height(), in0.depthCode(), 0});
  // Values past either end of 0..1 key as that end.
  const auto lo = static_cast<uint32_t>(std::clamp(static_cast<int>(256.0f * s.start), 0, 256));
  // An end of 1.0 becomes 256, one more than the largest mean, so white stays inside; a start of
  // 1.0 becomes 256 too, and then no mean reaches it.
  const auto hi = static_cast<uint32_t>(std::clamp(static_cast<int>(256.0f * s.end), 0, 256));
  const bool invert = s.invert >= 0.5f;
  const bool maskMode = s.maskMode >= 0.5f;
  for (uint32_t y = 0; y < access->height(); ++y)
    for (uint32_t x = 0; x < access->width(); ++x) {
      ffPixel a, b;
      access->getPixel(in0.data(), x, y, a);
      access->getPixel(in1.data(), x, y, b);
      const ffPixel& k = maskMode ? a : b;
      // The division is spelled out here, while the module compares sums against 3 * lo and 3 * hi
      // + 2, so the two reach the same answer by different routes. For 178, 179, 180 the sum 537
      // gives 179.
      const uint32_t m = (k.blue + k.green + k.red) / 3;
      const bool inside = lo <= m && m <= hi;
      // Invert swaps which input shows inside and which outside; it never changes which input is
      // the key.
      const ffPixel& chosen = invert ? (inside ? a : b) : (inside ? b : a);
      access->setPixel(out.data(), x, y, chosen);
    }
  return out;
}

TEST(CutLevel, DescribesItself) {
  // The number pairs are capability codes with their answers. 16-bit video is answered with 0, yet
  // later tests still run frames of that depth.
  expectDescribes(cutLevel(), {"ZV16",
                               "zovCutLevel",
                               1,
                               1,
                               "CutLevel",
                               {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {10, 2}, {11, 2}, {15, 2}},
                               {{"Threshold Start", FF_TYPE_STANDARD, 0.3f, "0", "1"},
                                {"Threshold End", FF_TYPE_STANDARD, 0.7f, "1", "1"},
                                {"Invert", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                                {"Mask Mode", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"}}});

  // Below the 0.5 that switches it, "Invert" still shows "On".
  PluginInstance instance(cutLevel(), 8, 8, FF_DEPTH_32);
  ASSERT_EQ(instance.setParameter(2, 0.3f), FF_SUCCESS);
  EXPECT_EQ(instance.display(2), "On");
}

// Two flat frames, one colour each; the output must be one of them, whole.
TEST(CutLevel, ChoosesTheWholePixel) {
  // Equal channels make the mean exactly v. The alpha of 222 differs from plain's 17, so the two
  // frames differ in that byte too.
  const auto grey = [](uint8_t v) { return ffPixel{v, v, v, 222}; };
  // Its mean is 307 / 3 = 102, inside the default window, so keying on the wrong input would turn
  // the cases that expect "outside" around.
  const ffPixel plain{9, 99, 199, 17};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Settings settings;
    ffPixel in0;
    ffPixel in1;
    int expected;  // the input that shows
    // 16-bit is left out by default because its read-back colour is coarser: grey 76 comes back as
    // 72, 76, 72 with mean 73, which falls below the default start of 76.
    std::vector<uint32_t> depths{FF_DEPTH_24, FF_DEPTH_32};
  };
  // Bounds written as n / 256.0f are exact in a float, so 256 times them is n again and the edge
  // falls exactly between two means. A start of 254 admits sums from 762 and one of 255 from 765,
  // which puts 764 on either side.
  const Case cases[] = {
      {"defaults: brightness 76 is inside", kDefaults, plain, grey(76), 1},
      {"defaults: brightness 75 is outside", kDefaults, plain, grey(75), 0},
      {"defaults: brightness 179 is inside", kDefaults, plain, {178, 179, 180, 0}, 1},
      {"defaults: brightness 180 is outside", kDefaults, plain, grey(180), 0},
      {"sum 764 rounds down to 254: inside from 254", {254 / 256.0f, 1.0f, 0, 0}, plain, {255, 255, 254, 1}, 1},
      {"sum 764 rounds down to 254: outside from 255", {255 / 256.0f, 1.0f, 0, 0}, plain, {255, 255, 254, 1}, 0},
      {"alpha plays no part", kDefaults, plain, {75, 75, 75, 255}, 0},
      {"full window: black inside", {0.0f, 1.0f, 0, 0}, plain, grey(0), 1},
      {"full window: white inside", {0.0f, 1.0f, 0, 0}, plain, grey(255), 1},
      {"full window inverted", {0.0f, 1.0f, 1, 0}, plain, grey(255), 0},
      {"full window in mask mode", {0.0f, 1.0f, 0, 1}, grey(0), plain, 1},
      {"start above end: nothing inside", {0.8f, 0.2f, 0, 0}, plain, grey(128), 0},
      {"start above end, inverted", {0.8f, 0.2f, 1, 0}, plain, grey(128), 1},
      {"invert at 0.3 is off", {0.3f, 0.7f, 0.3f, 0}, plain, grey(100), 1},
      {"invert at 0.5 is on", {0.3f, 0.7f, 0.5f, 0}, plain, grey(100), 0},
      {"invert on, outside shows input 1", {0.3f, 0.7f, 1, 0}, plain, grey(10), 1},
      {"mask mode keys on input 0: inside", {0.3f, 0.7f, 0, 1}, grey(100), plain, 1},
      {"mask mode keys on input 0: outside", {0.3f, 0.7f, 0, 1}, grey(10), grey(100), 0},
      {"mask mode at 0.49 is off", {0.3f, 0.7f, 0, 0.49f}, grey(100), grey(10), 0},
      {"start just below 0 truncates to 0", {-0.001f, 0.7f, 0, 0}, plain, grey(0), 1},
      {"start below zero keys as 0", {-1.0f, 0.7f, 0, 0}, plain, grey(0), 1},
      {"end below zero keys as 0: only black inside", {-1.0f, -1.0f, 0, 0}, plain, grey(0), 1},
      {"end below zero keys as 0: nothing brighter inside", {0.0f, -1.0f, 0, 0}, plain, grey(1), 0},
      {"end above 1 admits up to 255", {0.3f, 2.0f, 0, 0}, plain, grey(255), 1},
      {"start not a number counts as 0", {nan, 0.7f, 0, 0}, plain, grey(0), 1},
      {"switch not a number is off", {0.3f, 0.7f, nan, 0}, plain, grey(100), 1},
      // 16-bit white reads as 248, 252, 248: brightness 249.
      {"16-bit: keyed on the read-back colour, inside", {0.0f, 249 / 256.0f, 0, 0}, plain, grey(255), 1, {FF_DEPTH_16}},
      {"16-bit: keyed on the read-back colour, outside",
       {0.0f, 248 / 256.0f, 0, 0},
       plain,
       grey(255),
       0,
       {FF_DEPTH_16}},
  };
  for (const Case& c : cases)
    for (uint32_t depth : c.depths) {
      SCOPED_TRACE(std::string(c.what) + ", depth code " + std::to_string(depth));
      // 19 x 3 pixels: long enough for the vector paths and a tail after them.
      const Frame in0 = Frame::filled(19, 3, depth, c.in0);
      const Frame in1 = Frame::filled(19, 3, depth, c.in1);
      PluginInstance instance(cutLevel(), 19, 3, depth);
      // Unlike a failure inside apply, one here ends the whole test, so the remaining cases do not
      // run.
      ASSERT_TRUE(instance.valid());
      apply(instance, c.settings);
      // The 57 pixels leave one over after steps of four or eight, and nine after steps of
      // sixteen.
      EXPECT_TRUE(framesEqual(c.expected ? in1 : in0, processedCopy(instance, in0, in1)));
    }
}

TEST(CutLevel, RefusesWhatItCannotServe) {
  for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) expectNeedsTwoInputs(cutLevel(), depth);
}

TEST(CutLevel, OutputMayBeAnInput) {
  // This holds in the module because each step loads its key and both inputs before it stores, and
  // later steps read only bytes further on. The 24-bit step carries the previous register's result
  // along instead of reading the key there again.
  for (uint32_t depth : {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32}) expectOutputMayBeAnInput(cutLevel(), depth);
}

// Random frames and settings, values outside 0..1 included: the module must give the reference's bytes.
TEST(CutLevel, MatchesTheReference) {
  ReferenceComparison c;
  c.module = &cutLevel();
  c.depths = {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32};
  // The three numbers go unused: reference takes its size and depth from the first input frame.
  c.reference = [](uint32_t, uint32_t, uint32_t) -> Reference {
    return [](const std::vector<const Frame*>& in, const HostValues& v) {
      // The host values arrive in parameter index order, the same order as the members of
      // Settings.
      return reference(*in[0], *in[1], {v[0], v[1], v[2], v[3]});
    };
  };
  c.instances = 60;
  c.seed = 2024;
  expectMatchesReference(c);
}

}  // namespace
