// zovTintMatte through plugMain: its description, its edge cases, and its output beside a literal
// transcription of the hue band key on random frames and parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"
#include "zov/test/ReferenceComparison.h"

using namespace zov::test;

namespace {

// The plugin's own classes sit in an unnamed namespace, so each test reaches them through the
// loaded module and never by name.
const PluginModule& module() { return PluginModule::load(ZOV_MODULE_zovTintMatte); }

constexpr uint32_t k32 = FF_DEPTH_32;

// Raw host values, not degrees: the key multiplies the first three by 360, so the default width
// 0.166 is a band of 59.76 degrees, 29.88 either side of the centre.
struct Settings {
  float hue = 0.0f;
  float width = 0.166f;
  float softWidth = 0.3f;
  float maskMode = 0.0f;
};

// The indices follow the order of the plugin's parameter table; reordering that table means
// changing them here and in randomSettings.
void apply(PluginInstance& instance, const Settings& s) {
  instance.setParameter(0u, s.hue);
  instance.setParameter(1u, s.width);
  instance.setParameter(2u, s.softWidth);
  instance.setParameter(3u, s.maskMode);
}

// ---- The literal algorithm -------------------------------------------------------------------

struct HueRecord {
  float hue;
  float saturation;
};

// Hue in 0..360, with the channel spread as saturation. Teal with blue 50, green 200 and red 0
// takes the green branch: 50 / 200 + 2 = 2.25, times 60 gives 135.
HueRecord literalHue(const ffPixel& p) {
  const float r = p.red * 0.003921569f;
  const float g = p.green * 0.003921569f;
  const float b = p.blue * 0.003921569f;
  const float mx = std::max(r, std::max(g, b));
  const float mn = std::min(r, std::min(g, b));
  // Equal channels would divide by zero below; the zero saturation returned here is what
  // literalKey later tests for grey.
  if (mx == mn) return {0.0f, 0.0f};
  const float d = mx - mn;
  float h;
  if (mx == r)
    h = (g - b) / d;
  else if (mx == g)
    h = (b - r) / d + 2;
  else
    h = (r - g) / d + 4;
  h = h * 60;
  // Only the red branch can go negative, when blue exceeds green: red 255 with blue 51 gives about
  // -12, which becomes 348.
  if (h < 0) h = h + 360;
  return {h, d};
}

struct LiteralBand {
  float lo1, hi1, lo2, hi2;
  bool contains(float h) const { return (lo1 <= h && h <= hi1) || (lo2 <= h && h <= hi2); }
};

// The wrapping loops need finite ends of moderate size, since an infinite one would never come
// into range. Extreme settings are therefore checked in KeyCases against fixed pixels.
LiteralBand literalBand(float c, float half) {
  LiteralBand band{c - half, c, c, c + half};
  for (float* end : {&band.lo1, &band.hi1, &band.lo2, &band.hi2}) {
    while (*end < 0) *end += 360;
    while (*end > 360) *end -= 360;
  }
  // An end that wrapped past 0 leaves its range upside down. Centre 350 with half-width 30 gives
  // 320..350 and 350..20, which becomes 320..360 and 0..20.
  if (band.lo1 > band.hi1 || band.lo2 > band.hi2) {
    band.hi1 = 360;
    band.lo2 = 0;
  }
  return band;
}

// Values outside a byte wrap and are not clamped: 300 gives 44 and -1 gives 255. Going through
// int64_t keeps the large products of extreme weights defined.
uint8_t truncatedLowByte(double x) { return static_cast<uint8_t>(static_cast<int64_t>(std::trunc(x))); }

Frame literalKey(const Settings& s, const Frame& input0, const Frame& input1) {
  // The angles are rounded to single precision here, and hues on a band edge depend on that
  // rounding, so widening these to double could change which pixels match.
  const float c = (360.0f - 0.0f) * s.hue + 0.0f;
  const float hw = ((360.0f - 0.0f) * s.width + 0.0f) * 0.5f;
  const float hs = ((360.0f - 0.0f) * s.softWidth + 0.0f) * 0.5f;
  const LiteralBand hard = literalBand(c, hw);
  const LiteralBand soft = literalBand(c, hs);
  // Zero, negative values and NaN all leave mask mode off, making input 1 the key picture.
  const Frame& keyPicture = s.maskMode > 0.0f ? input0 : input1;
  const uint32_t w = input0.width();
  const uint32_t h = input0.height();

  std::vector<HueRecord> work(size_t{w} * h);
  for (uint32_t i = 0; i < w * h; ++i) work[i] = literalHue(keyPicture.pixel(i % w, i / w));

  Frame out(w, h, k32);
  for (uint32_t i = 0; i < w * h; ++i) {
    ffPixel a = input0.pixel(i % w, i / w);
    ffPixel b = input1.pixel(i % w, i / w);
    const HueRecord key = work[i];
    ffPixel o;
    // Grey has to be settled before the bands: its stored hue is 0, which a band around red would
    // otherwise accept.
    if (key.saturation == 0) {
      o = a;
      o.alpha = 0;
    } else if (hard.contains(key.hue)) {
      o = b;
      o.alpha = 255;
    } else if (soft.contains(key.hue)) {
      // The shorter way round the circle counts: centre 350 and hue 10 differ by 340, which
      // becomes -20.
      double d = double{c} - double{key.hue};
      while (d < -180) d += 360;
      while (d > 180) d -= 360;
      // The weight is 1 at the hard edge and 0 at the soft edge, but widths beyond a turn take it
      // far outside that range. With distance 30, hw 720389.9375 and hs 720390 it is 1 +
      // 720359.9375 / 0.0625 = 11525760.
      const double t = 1 - (std::fabs(d) - hw) / (double{hs} - hw);
      o.blue = truncatedLowByte(a.blue + (b.blue - a.blue) * t);
      o.green = truncatedLowByte(a.green + (b.green - a.green) * t);
      o.red = truncatedLowByte(a.red + (b.red - a.red) * t);
      o.alpha = truncatedLowByte(255 * t);
    } else {
      o = a;
      o.alpha = 0;
    }
    out.setPixel(i % w, i / w, o);
  }
  return out;
}

// ---- Description -----------------------------------------------------------------------------

TEST(TintMatte, Description) {
  // Capabilities answered with 0, here the 16-bit and 24-bit depths, are left out of the expected
  // list. The display texts are rounded degrees: 0.166 x 360 = 59.76 shows as 60.
  expectDescribes(module(), {"ZV01",
                             "zovTintMatte",
                             1,
                             0,
                             "TintMatte",
                             {{2, 1}, {3, 1}, {10, 2}, {11, 2}, {15, 2}},
                             {{"Hue", FF_TYPE_STANDARD, 0.0f, "0", "360"},
                              {"Width", FF_TYPE_STANDARD, 0.166f, "60", "360"},
                              {"Soft Width", FF_TYPE_STANDARD, 0.3f, "108", "360"},
                              {"Mask Mode", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"}}});
}

// ---- Instances and calls it refuses ----------------------------------------------------------

TEST(TintMatte, ServesOnlyThirtyTwoBitFramesAndTwoInputs) {
  for (uint32_t depth : {0u, 1u, 3u}) EXPECT_FALSE(PluginInstance(module(), 8, 2, depth).valid()) << depth;
  // At four bytes per pixel this frame's size does not fit in 64 bits, so creation has to fail and
  // not go on with a wrapped size.
  EXPECT_FALSE(PluginInstance(module(), 0xFFFFFFFFu, 0xFFFFFFFFu, k32).valid());

  expectNeedsTwoInputs(module(), k32);
  expectOutputMayBeAnInput(module(), k32);
}

// ---- Edge cases ------------------------------------------------------------------------------

// The host value whose angle, 360 x value in single precision, is exactly the given one.
float valueForAngle(float angle) {
  float v = angle / 360.0f;
  // Division rounds, so the quotient may miss by a few float steps; the search walks one step at a
  // time towards the angle. The 1e9f bounds only give the direction.
  for (int step = 0; step < 64 && 360.0f * v != angle; ++step) v = std::nextafter(v, 360.0f * v < angle ? 1e9f : -1e9f);
  EXPECT_EQ(360.0f * v, angle);
  return v;
}

TEST(TintMatte, KeyCases) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Channels are listed blue, green, red, alpha. The odd alpha 9 would show up in the output if an
  // input's alpha were passed through.
  const ffPixel red{0, 0, 255, 9};
  const ffPixel green{0, 255, 0, 9};
  const ffPixel teal{50, 200, 0, 9};
  const ffPixel grey{128, 128, 128, 9};
  const ffPixel white{255, 255, 255, 9};
  const ffPixel black{0, 0, 0, 9};
  const ffPixel a{10, 20, 30, 40};
  const ffPixel aClear{10, 20, 30, 0};
  struct Case {
    const char* what;
    Settings settings;
    ffPixel input0, input1, expected;
  };
  // For the halfway margin, centre 180 and teal's hue 135 are 45 apart in a 90 degree margin, so
  // the weight is 0.5 and alpha 127.5 truncates to 127. With infinite width the hard band's outer
  // ends become NaN and match nothing, while the soft band still holds hue 0; its weight is
  // infinity over infinity, hence four zero bytes.
  const Case cases[] = {
      {"defaults: red key shows input 1", {}, a, red, {0, 0, 255, 255}},
      {"defaults: green key shows input 0", {}, a, green, aClear},
      {"grey key", {}, a, grey, aClear},
      {"black key", {}, a, black, aClear},
      {"white key, full width", {0.0f, 1.0f, 1.0f, 0.0f}, a, white, aClear},
      {"full width: any hue", {0.3f, 1.0f, 0.0f, 0.0f}, a, green, {0, 255, 0, 255}},
      {"soft margin halfway", {0.5f, 0.0f, 0.5f, 0.0f}, {0, 0, 0, 77}, teal, {25, 100, 0, 127}},
      {"zero widths: hue equal to the centre", {1.0f / 3.0f, 0.0f, 0.0f, 0.0f}, a, green, {0, 255, 0, 255}},
      {"zero widths: any other hue", {0.3f, 0.0f, 0.0f, 0.0f}, a, green, aClear},
      {"hue 1.0 keys as 0.0", {1.0f, 0.166f, 0.3f, 0.0f}, a, red, {0, 0, 255, 255}},
      {"mask mode: input 0 is the key", {0.0f, 0.166f, 0.3f, 1.0f}, red, grey, {128, 128, 128, 255}},
      {"mask mode: grey input 0", {0.0f, 0.166f, 0.3f, 1.0f}, grey, red, {128, 128, 128, 0}},
      {"mask mode at a negative value is off", {0.0f, 0.166f, 0.3f, -1.0f}, grey, red, {0, 0, 255, 255}},
      {"no number for hue", {kNaN, 0.166f, 0.3f, 0.0f}, a, red, aClear},
      {"infinite hue", {kInf, 0.166f, 0.3f, 0.0f}, a, red, aClear},
      {"hue far beyond a turn", {-3.0e7f, 0.166f, 0.3f, 0.0f}, a, red, aClear},
      {"infinite width, soft margin has no weight", {0.0f, kInf, 0.3f, 0.0f}, a, red, {0, 0, 0, 0}},
      {"huge widths", {0.0f, 1.0e30f, 2.0e30f, 0.0f}, a, red, aClear},
      // Centre 600000 (240 within a turn), half-width -500000: one end of the hard band lies beyond
      // reach and drops out, the other half [240, 280] still keys.
      {"one end beyond reach",
       {600000.0f / 360.0f, -1.0e6f / 360.0f, 0.3f, 0.0f},
       a,
       {255, 0, 85, 9},
       {255, 0, 85, 255}},
      // Half-widths 2001 turns and 29.9375 or 30 degrees: hue 30 lies in the margin and gets the weight
      // 11525760, whose products pass 2^31; each byte keeps its true low byte.
      {"weight in the millions",
       {0.0f, valueForAngle(2 * 720389.9375f), valueForAngle(2 * 720390.0f), 0.0f},
       a,
       {0, 51, 102, 9},
       {10, 148, 30, 128}},
  };
  for (const Case& c : cases) {
    PluginInstance instance(module(), 9, 1, k32);  // a group of eight or two of four, and one alone
    ASSERT_TRUE(instance.valid());
    apply(instance, c.settings);
    const Frame in0 = Frame::filled(9, 1, k32, c.input0);
    const Frame in1 = Frame::filled(9, 1, k32, c.input1);
    // Random output content makes any pixel the plugin fails to write stand out.
    Frame out = Frame::random(9, 1, k32, 3);
    ASSERT_EQ(instance.processFrameCopy({in0.data(), in1.data()}, out.data()), FF_SUCCESS) << c.what;
    EXPECT_TRUE(framesEqual(Frame::filled(9, 1, k32, c.expected), out)) << c.what;
  }
}

// ---- Against the literal algorithm -----------------------------------------------------------

// Random pictures, some drawn from a few channel levels so that greys and hues on band edges are common.
Frame randomPicture(uint32_t w, uint32_t h, std::mt19937& rng) {
  Frame f = Frame::random(w, h, k32, rng());
  if (rng() % 2) {
    const uint8_t levels[] = {0, 51, 102, 153, 204, 255};
    // All channels become multiples of 51, alpha included, so equal channels turn up often.
    for (uint8_t& byte : f.bytes()) byte = levels[rng() % std::size(levels)];
  }
  return f;
}

float randomValue(std::mt19937& rng) {
  switch (rng() % 5) {
    case 0: return static_cast<float>(rng() % 13) / 12.0f;  // whole multiples of 30 degrees
    // Negative values and values above 1 put centres and band ends outside one turn, which
    // exercises the wrapping.
    case 1: return std::uniform_real_distribution<float>(-1.5f, 2.5f)(rng);
    default: return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
  }
}

// Now and then a margin thinner than any hue step, or weights in the millions.
HostValues randomSettings(std::mt19937& rng) {
  Settings s{randomValue(rng), randomValue(rng), randomValue(rng), rng() % 2 ? 1.0f : 0.0f};
  if (rng() % 10 == 0) s.softWidth = std::nextafter(s.width, 10.0f);
  // This comes last because it replaces both widths. Half of 555.5 x 360 is 99990 degrees, and
  // dividing by a margin of about a hundredth of a degree gives the huge weights.
  if (rng() % 20 == 0) s.width = 555.5f, s.softWidth = std::nextafter(s.width, 1000.0f);
  return {s.hue, s.width, s.softWidth, s.maskMode};
}

TEST(TintMatte, MatchesTheLiteralAlgorithm) {
  ReferenceComparison c;
  c.module = &module();
  c.reference = [](uint32_t, uint32_t, uint32_t) -> Reference {
    return [](const std::vector<const Frame*>& in, const HostValues& v) {
      // The positions must match the order in which randomSettings returns its values.
      return literalKey({v[0], v[1], v[2], v[3]}, *in[0], *in[1]);
    };
  };
  c.values = randomSettings;
  c.picture = [](uint32_t w, uint32_t h, uint32_t, std::mt19937& rng, const Frame*) {
    return randomPicture(w, h, rng);
  };
  c.instances = 60;
  c.seed = 20240604;
  expectMatchesReference(c);
}

}  // namespace
