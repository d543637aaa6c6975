// zovHeatMap through plugMain: its description, its edge cases as tables, and random frames beside a
// literal transcription of the false colour, overlay and box blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zov/FrameBuffer.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"

using namespace zov::test;

namespace {

const PluginModule& module() { return PluginModule::load(ZOV_MODULE_zovHeatMap); }

constexpr uint32_t k32 = FF_DEPTH_32;

// Field order is the parameter order that apply uses, so the brace lists in the tables read
// colour, rotate, blur, overlay. An empty {} means colour on with no rotation, blur or overlay,
// the same defaults the Description test expects.
struct Settings {
  float colour = 1.0f;
  float rotate = 0.0f;
  float blur = 0.0f;
  float overlay = 0.0f;
};

// Values go to the plugin unclamped, as the tables rely on NaN, negative and huge settings getting
// through. A failed ASSERT here returns from apply alone, and the calling test carries on.
void apply(PluginInstance& instance, const Settings& s) {
  ASSERT_EQ(instance.setParameter(0u, s.colour), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(1u, s.rotate), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(2u, s.blur), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(3u, s.overlay), FF_SUCCESS);
}

// The frame tests run twice under ctest: with the best instruction set the processor has, and again
// with ZOV_SIMD=sse2 (see CMakeLists.txt).

// ---- The literal algorithm -------------------------------------------------------------------

// paramInt: the mapped value in single precision, truncated toward zero (saturating).
int mappedInt(float max, float v) {
  const float mapped = (max - 0.0f) * v + 0.0f;
  // NaN has to be caught first: both comparisons below are false for it, and casting it to int is
  // undefined.
  if (std::isnan(mapped)) return 0;
  // The bound is 2 to the 31st, which a float holds exactly while the largest int does not fit
  // one. So a blur of 1.0e9, mapped to 1.0e10, saturates instead of overflowing the cast.
  if (mapped >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (mapped <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(mapped);
}

// Hue is in degrees and lightness runs from 0 to 1. Saturation is only ever 0 or 1 here and serves
// as the flag that tells grey pixels from coloured ones.
struct Hsl {
  float h, s, l;
};

// Works on a copy of the input and returns it. Each step finishes the whole frame before the next
// begins, because later steps need values the repaint destroys. The result is compared byte for
// byte with the plugin's, so float widths, the order of operations and truncations are all part of
// the expected answer.
Frame literal(const Frame& in, const Settings& s) {
  Frame frame = in;
  const uint32_t w = frame.width(), hgt = frame.height();
  auto access = createFrameBuffer(VideoInfoStruct{w, hgt, k32, 0});
  const bool colour = s.colour > 0.0f;
  float rotation = (360.0f - 0.0f) * s.rotate + 0.0f;
  // Infinity has to go before the whole-turn loops in step 3, since infinity minus 360 is still
  // infinity and the loop would not end.
  if (!std::isfinite(rotation)) rotation = 0.0f;  // decision: no rotation
  int radius = mappedInt(10.0f, s.blur);
  const int overlay = std::clamp(mappedInt(255.0f, s.overlay), 0, 255);  // decision: held to 0..255
  // The floor is the smallest factor, out of 255, that the overlay may darken with. Overlay 0.5
  // maps to 127 and gives floor 128; overlay 0 gives 255, and steps 2 and 5 are skipped.
  const int floor = 255 - overlay;
  // A window as wide as the longer side already reaches every pixel from any other, so a larger
  // radius changes nothing but the running time. The comparison is signed and 64 bits wide so that
  // a negative radius stays negative and means no blur.
  radius = static_cast<int>(std::min<int64_t>(radius, std::max(w, hgt)));  // decision: whole-frame average

  std::vector<Hsl> colours(size_t{w} * hgt), outColours(size_t{w} * hgt);
  std::vector<uint8_t> bright(size_t{w} * hgt);
  // This is 1/255 rounded to single precision. Dividing by 255 instead could differ in the last
  // bit and shift a truncated byte.
  const float k = 0.003921569f;
  // 1. colour analysis
  for (uint32_t y = 0; y < hgt; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      ffPixel p;
      access->getPixel(frame.data(), x, y, p);
      const float r = p.red * k, g = p.green * k, b = p.blue * k;
      const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
      Hsl c{0.0f, 0.0f, (mx + mn) * 0.5f};
      // Equal extremes mean a grey pixel, which keeps hue and saturation 0; the test also keeps d
      // from being 0 in the divisions below.
      if (mx != mn) {
        const float d = mx - mn;
        // The order settles ties: red wins over green, and green over blue. Yellow therefore takes
        // the red branch, where (g - b) / d is 1 and the hue becomes 60.
        if (mx == r)
          c.h = (g - b) / d;
        else if (mx == g)
          c.h = (b - r) / d + 2.0f;
        else
          c.h = (r - g) / d + 4.0f;
        c.h = c.h * 60.0f;
        // Only the red branch can go below zero. Magenta gives -1, so -60 degrees, which becomes
        // 300.
        if (c.h < 0.0f)
          c.h = c.h + 360.0f;
        else if (c.h > 360.0f)
          c.h = c.h - 360.0f;
        // The real saturation is not worked out, as the later steps ask only whether the pixel has
        // a hue.
        c.s = 1.0f;
      }
      colours[size_t{y} * w + x] = c;
    }
  // 2. brightness
  if (floor < 255)
    for (uint32_t y = 0; y < hgt; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        ffPixel p;
        access->getPixel(frame.data(), x, y, p);
        // Brightness is the largest channel of the incoming pixel, and must be taken before step 3
        // or 4 overwrites the frame.
        bright[size_t{y} * w + x] = std::max({p.blue, p.green, p.red});
      }
  // 3. repaint
  for (uint32_t y = 0; y < hgt; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const Hsl& c = colours[size_t{y} * w + x];
      float h = c.h + rotation;
      while (h > 360.0f) h = h - 360.0f;  // decision: whole turns until 0..360
      while (h < 0.0f) h = h + 360.0f;
      if (colour) {
        // Full saturation at half lightness leaves nothing but the hue, so a dark red and a bright
        // red both come out as 255 red. Greys get lightness 0 and turn black.
        outColours[size_t{y} * w + x] = c.s != 0.0f ? Hsl{h, 1.0f, 0.5f} : Hsl{h, 0.0f, 0.0f};
      } else {
        // In grey mode a grey pixel keeps its lightness, and any other shows how far its hue lies
        // from 180 degrees: red at 0 gives 255, green at 120 gives 60 / 180 x 255 = 85, cyan gives
        // 0. The distance is computed in double precision.
        const auto v =
            static_cast<uint8_t>(c.s == 0.0f ? static_cast<int>(c.l * 255.0f)
                                             : static_cast<int>(std::fabs(double{h} - 180.0) / 180.0 * 255.0));
        // Alpha takes the grey level too, unlike colour mode, where it ends as 0.
        access->setPixel(frame.data(), x, y, ffPixel{v, v, v, v});
      }
    }
  // 4. back to pixels
  if (colour)
    for (uint32_t y = 0; y < hgt; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const Hsl& c = outColours[size_t{y} * w + x];
        // Alpha stays 0, whatever the incoming pixel had.
        ffPixel p{0, 0, 0, 0};
        if (c.s == 0.0f) {
          p.blue = p.green = p.red = static_cast<uint8_t>(static_cast<int>(c.l * 255.0f));
        } else {
          // Coloured pixels arrive with saturation 1 and lightness 0.5, which makes q 1 and pp 0,
          // so the channels span the full range.
          const float q = c.l < 0.5f ? c.l * (1.0f + c.s) : c.l + c.s - c.l * c.s;
          const float pp = 2.0f * c.l - q;
          const float u = c.h * 0.0027777778f;
          // One channel's level at position t on the hue circle, where a whole turn is 1. The
          // callers add or take a third of a turn, so one wrap is enough. For hue 30, u is about
          // 0.083: green lies on the rising sixth and gets about half of 255, red is on the
          // plateau, and blue wraps to the bottom.
          const auto value = [&](float t) {
            if (t < 0.0f)
              t = t + 1.0f;
            else if (t > 1.0f)
              t = t - 1.0f;
            float v;
            // At hue 180 blue's 6t is 0.99999994 in single precision, so it takes this branch and
            // truncates to 254 instead of 255. Rearranging the expression would change such bytes.
            if (6.0f * t < 1.0f)
              v = pp + (q - pp) * t * 6.0f;
            else if (2.0f * t < 1.0f)
              v = q;
            else if (3.0f * t < 2.0f)
              v = pp + (q - pp) * (0.6666667f - t) * 6.0f;
            else
              v = pp;
            return static_cast<uint8_t>(static_cast<int>(v * 255.0f));
          };
          p.red = value(u + 0.33333334f);
          p.green = value(u);
          p.blue = value(u - 0.33333334f);
        }
        access->setPixel(frame.data(), x, y, p);
      }
  // 5. luma overlay
  if (floor < 255)
    for (uint32_t y = 0; y < hgt; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        ffPixel p;
        access->getPixel(frame.data(), x, y, p);
        // The pixel's own brightness is the factor unless the floor is higher. A red of 10 at
        // overlay 0.5 has brightness 10 and floor 128, so the repainted 255 becomes 255 x 128 /
        // 255 = 128. Alpha is left alone.
        const int m = std::max<int>(bright[size_t{y} * w + x], floor);
        p.blue = static_cast<uint8_t>(p.blue * m / 255);
        p.green = static_cast<uint8_t>(p.green * m / 255);
        p.red = static_cast<uint8_t>(p.red * m / 255);
        access->setPixel(frame.data(), x, y, p);
      }
  // 6. box blur
  if (radius > 0) {
    // The sums read this unblurred copy; reading the frame itself would feed finished averages
    // into the pixels that follow.
    const Frame copy = frame;
    for (int y = 0; y < static_cast<int>(hgt); ++y)
      for (int x = 0; x < static_cast<int>(w); ++x) {
        uint32_t sum[4] = {0, 0, 0, 0}, count = 0;
        for (int j = -radius; j <= radius; ++j)
          for (int i = -radius; i <= radius; ++i) {
            ffPixel p;
            // A negative coordinate wraps to a huge unsigned one, so one bounds check rejects
            // pixels off every side. Those neither add to the sum nor to count, and count is at
            // least 1 because the centre is always inside.
            if (access->getPixel(copy.data(), uint32_t(x + i), uint32_t(y + j), p) != 0) continue;
            sum[0] += p.blue, sum[1] += p.green, sum[2] += p.red, sum[3] += p.alpha, ++count;
          }
        access->setPixel(frame.data(), x, y,
                         ffPixel{uint8_t(sum[0] / count), uint8_t(sum[1] / count), uint8_t(sum[2] / count),
                                 uint8_t(sum[3] / count)});
      }
  }
  return frame;
}

// ---- Description and frame calls -------------------------------------------------------------

TEST(HeatMap, Description) {
  expectDescribes(module(), {"ZV15",
                             "zovHeatMap",
                             1,
                             3,
                             "Thermal imaging type effect",
                             {{2, 1}, {3, 1}, {10, 1}, {11, 1}, {15, 1}},
                             {{"Colour", FF_TYPE_BOOLEAN, 1.0f, "On", "On"},
                              {"Hue Rotate", FF_TYPE_STANDARD, 0.0f, "0", "360"},
                              {"Blur Radius", FF_TYPE_STANDARD, 0.0f, "0", "10"},
                              {"Luma Overlay", FF_TYPE_STANDARD, 0.0f, "0", "255"}}});
}

TEST(HeatMap, ServesThirtyTwoBitFramesInPlaceOrCopied) {
  // The 16-bit and 24-bit depths must be refused when the instance is made.
  for (uint32_t depth : {0u, 1u}) EXPECT_FALSE(PluginInstance(module(), 8, 2, depth).valid()) << depth;

  PluginInstance inPlace(module(), 9, 4, k32);
  PluginInstance copied(module(), 9, 4, k32);
  ASSERT_TRUE(inPlace.valid() && copied.valid());
  // Every step takes part with these values: colour on, rotation about 108 degrees, radius 2 and
  // overlay 127.
  const Settings s{1.0f, 0.3f, 0.2f, 0.5f};
  apply(inPlace, s);
  apply(copied, s);
  const Frame in = Frame::random(9, 4, k32, 1);
  const Frame inBefore = in;
  Frame out = Frame::random(9, 4, k32, 2);
  const Frame outBefore = out;
  // Calls with no input, a null input, a null output or a null frame must fail, and the check
  // after them shows that the output was not touched.
  EXPECT_EQ(copied.processFrameCopy({}, out.data()), FF_FAIL);
  EXPECT_EQ(copied.processFrameCopy({nullptr}, out.data()), FF_FAIL);
  EXPECT_EQ(copied.processFrameCopy({in.data()}, nullptr), FF_FAIL);
  EXPECT_EQ(inPlace.processFrame(nullptr), FF_FAIL);
  EXPECT_TRUE(framesEqual(outBefore, out));

  Frame expected = in;
  ASSERT_EQ(inPlace.processFrame(expected.data()), FF_SUCCESS);
  ASSERT_EQ(copied.processFrameCopy({in.data()}, out.data()), FF_SUCCESS);
  EXPECT_TRUE(framesEqual(expected, out));
  EXPECT_TRUE(framesEqual(inBefore, in));
  // One buffer serves as both source and destination, which must give the same picture as separate
  // ones.
  Frame same = in;
  ASSERT_EQ(copied.processFrameCopy({same.data()}, same.data()), FF_SUCCESS);
  EXPECT_TRUE(framesEqual(expected, same));
}

// ---- Edge cases ------------------------------------------------------------------------------

TEST(HeatMap, OnePixelCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Settings grey{0.0f, 0.0f, 0.0f, 0.0f};
  // Pixels are listed blue, green, red, alpha, so {0, 0, 255, 200} is a red.
  struct Case {
    const char* what;
    Settings settings;
    ffPixel in;
    ffPixel expected;
  };
  // The huge rotation is 360 x 1.0e10 as a single-precision value. Its remainder after whole turns
  // is 80, and in grey mode red then gives 100 / 180 x 255, truncated to 141.
  const Case cases[] = {
      {"red: pure red, alpha 0", {}, {0, 0, 255, 200}, {0, 0, 255, 0}},
      {"orange: the hue colour near 30", {}, {0, 128, 255, 9}, {0, 128, 255, 0}},
      {"mid grey becomes black", {}, {128, 128, 128, 128}, {0, 0, 0, 0}},
      {"cyan: 6t is 0.99999994 in single precision", {}, {255, 255, 0, 1}, {254, 255, 0, 0}},
      {"green", {}, {0, 255, 0, 1}, {0, 255, 0, 0}},
      {"blue", {}, {255, 0, 0, 1}, {255, 0, 0, 0}},
      {"tie of red and green counts as red: yellow", {}, {0, 255, 255, 1}, {0, 255, 255, 0}},
      {"grey mode: red", grey, {0, 0, 255, 3}, {255, 255, 255, 255}},
      {"grey mode: cyan", grey, {255, 255, 0, 3}, {0, 0, 0, 0}},
      {"grey mode: green is 60 degrees from cyan", grey, {0, 255, 0, 3}, {85, 85, 85, 85}},
      {"grey mode: grey 77 stays, alpha too", grey, {77, 77, 77, 3}, {77, 77, 77, 77}},
      {"rotation 360 keeps red red", {1.0f, 1.0f, 0.0f, 0.0f}, {0, 0, 255, 1}, {0, 0, 255, 0}},
      {"rotation 360, grey mode: red at 360 gives 255", {0.0f, 1.0f, 0.0f, 0.0f}, {0, 0, 255, 1}, {255, 255, 255, 255}},
      {"rotation 180 turns red cyan", {1.0f, 0.5f, 0.0f, 0.0f}, {0, 0, 255, 1}, {254, 255, 0, 0}},
      {"rotation 540 (1.5) is 180 by whole turns", {1.0f, 1.5f, 0.0f, 0.0f}, {0, 0, 255, 1}, {254, 255, 0, 0}},
      {"rotation -180 (-0.5) is 180 by whole turns", {1.0f, -0.5f, 0.0f, 0.0f}, {0, 0, 255, 1}, {254, 255, 0, 0}},
      {"rotation 3600000 is 0 by whole turns", {1.0f, 10000.0f, 0.0f, 0.0f}, {0, 255, 0, 1}, {0, 255, 0, 0}},
      {"huge rotation finishes: 3599999959040 is 80 by whole turns",
       {0.0f, 1.0e10f, 0.0f, 0.0f},
       {0, 0, 255, 1},
       {141, 141, 141, 141}},
      {"rotation not a number: none", {1.0f, nan, 0.0f, 0.0f}, {0, 255, 0, 1}, {0, 255, 0, 0}},
      {"infinite rotation: none",
       {0.0f, std::numeric_limits<float>::infinity(), 0.0f, 0.0f},
       {0, 255, 0, 1},
       {85, 85, 85, 85}},
      {"colour at 0.01 is on", {0.01f, 0.0f, 0.0f, 0.0f}, {0, 0, 255, 1}, {0, 0, 255, 0}},
      {"overlay below 1/255 is none", {1.0f, 0.0f, 0.0f, 0.0039f}, {0, 0, 1, 1}, {0, 0, 255, 0}},
      {"overlay 1.0 on a pixel with no brightness: black", {1.0f, 0.0f, 0.0f, 1.0f}, {0, 0, 0, 9}, {0, 0, 0, 0}},
      {"overlay 1.0 keeps grey mode's alpha", {0.0f, 0.0f, 0.0f, 1.0f}, {0, 0, 100, 9}, {100, 100, 100, 255}},
      {"overlay 1.0 scales by the brightness", {1.0f, 0.0f, 0.0f, 1.0f}, {0, 0, 100, 9}, {0, 0, 100, 0}},
      {"overlay 0.5: darkening limited to floor 128", {1.0f, 0.0f, 0.0f, 0.5f}, {0, 0, 10, 9}, {0, 0, 128, 0}},
      {"overlay past 1 is held to 255", {1.0f, 0.0f, 0.0f, 3.0f}, {0, 0, 100, 9}, {0, 0, 100, 0}},
      {"negative overlay is none", {1.0f, 0.0f, 0.0f, -3.0f}, {0, 0, 100, 9}, {0, 0, 255, 0}},
      {"1x1 with radius 10 keeps its pixel", {0.0f, 0.0f, 1.0f, 0.0f}, {0, 255, 0, 3}, {85, 85, 85, 85}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same pixel alone and eleven times in a row: the paths for several pixels and for one.
    for (uint32_t width : {1u, 11u}) {
      PluginInstance instance(module(), width, 1, k32);
      ASSERT_TRUE(instance.valid());
      apply(instance, c.settings);
      // In a row of one colour every average equals the pixel itself, so the same expected value
      // holds at both widths even with blur on.
      Frame f = Frame::filled(width, 1, k32, c.in);
      ASSERT_EQ(instance.processFrame(f.data()), FF_SUCCESS);
      EXPECT_TRUE(framesEqual(Frame::filled(width, 1, k32, c.expected), f)) << "width " << width;
    }
  }
}

// Grey pixels in grey mode stay as they are, so the blur sees the picture itself.
TEST(HeatMap, BlurAveragesTheWindowInsideTheFrame) {
  // Alpha equals the level because grey mode writes it that way; any other alpha would fail the
  // whole-pixel comparison.
  const auto grey = [](uint8_t v) { return ffPixel{v, v, v, v}; };
  struct Case {
    const char* what;
    float blur;
    uint32_t x, y;
    uint8_t expected;
  };
  // Levels 0, 30, ..., 240 row by row.
  const Case cases[] = {
      {"below 0.1 no blur", 0.099f, 1, 1, 120},
      {"radius 1: corner of 4", 0.1f, 0, 0, (0 + 30 + 90 + 120) / 4},
      {"radius 1: edge of 6", 0.1f, 1, 0, (0 + 30 + 60 + 90 + 120 + 150) / 6},
      {"radius 1: inner of 9", 0.1f, 1, 1, 1080 / 9},
      {"radius 1: last corner", 0.1f, 2, 2, (120 + 150 + 210 + 240) / 4},
      {"radius 10: the whole frame", 1.0f, 0, 0, 120},
      {"huge radius: the whole frame, at once", 1.0e9f, 2, 1, 120},
      {"negative radius: none", -0.5f, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PluginInstance instance(module(), 3, 3, k32);
    ASSERT_TRUE(instance.valid());
    apply(instance, {0.0f, 0.0f, c.blur, 0.0f});
    Frame f(3, 3, k32);
    for (uint32_t i = 0; i < 9; ++i) f.setPixel(i % 3, i / 3, grey(static_cast<uint8_t>(30 * i)));
    ASSERT_EQ(instance.processFrame(f.data()), FF_SUCCESS);
    EXPECT_EQ(f.pixel(c.x, c.y), grey(c.expected)) << c.what;
  }
}

// ---- Against the literal algorithm -----------------------------------------------------------

// Pictures with ties and greys: each channel often one of a few levels, some pixels grey.
Frame testPicture(uint32_t w, uint32_t h, std::mt19937& rng) {
  Frame f = Frame::random(w, h, k32, rng());
  // Few levels, at the ends and the middle of the range, make equal channels common, which random
  // bytes would seldom give.
  const uint8_t levels[] = {0, 1, 127, 128, 254, 255};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      ffPixel p = f.pixel(x, y);
      for (uint8_t* c : {&p.blue, &p.green, &p.red})
        if (rng() % 3 == 0) *c = levels[rng() % std::size(levels)];
      if (rng() % 8 == 0) p.green = p.red = p.blue;
      f.setPixel(x, y, p);
    }
  return f;
}

// The seed is fixed, so a failing round comes back on the next run. One instance serves all 24
// rounds of a size, so anything it wrongly carried over from earlier settings would show as well.
TEST(HeatMap, MatchesTheLiteralAlgorithm) {
  std::mt19937 rng(1515);
  const auto value = [&] { return randomHostValue(rng); };
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},  {7, 5},  {33, 17}, {16, 3},
                                                 {5, 40}, {2, 23}, {64, 1},  {71, 90}};
  for (const auto& [w, h] : sizes) {
    PluginInstance instance(module(), w, h, k32);
    ASSERT_TRUE(instance.valid());
    for (int round = 0; round < 24; ++round) {
      Settings s{rng() % 2 ? 1.0f : 0.0f, value(), value(), value()};
      // These blurs ask for radius 10, 1, 25 and ten million, the last cut to the longer side of
      // the frame.
      if (round % 6 == 0) s.blur = std::vector<float>{1.0f, 0.1f, 2.5f, 1.0e6f}[rng() % 4];
      if (round % 5 == 0) s.overlay = 1.0f;
      // These need more than one turn taken off or added: 2.5 is 900 degrees, which comes down to
      // 180, and -1.7 is -612, which comes up to 108.
      if (round % 7 == 3) s.rotate = std::vector<float>{2.5f, -1.7f, 30.3f}[rng() % 3];  // beyond the lanes
      const Frame in = testPicture(w, h, rng);
      apply(instance, s);
      Frame out = in;
      ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS);
      EXPECT_TRUE(framesEqual(literal(in, s), out)) << w << "x" << h << ": colour " << s.colour << ", rotate "
                                                    << s.rotate << ", blur " << s.blur << ", overlay " << s.overlay;
    }
  }
}

// Every colour through the hue arithmetic, in both modes, unrotated and at rotations the lanes bring
// back with one step, a sixteenth at a time.
TEST(HeatMap, EveryColourMatchesTheLiteralAlgorithm) {
  // The frame holds 4096 x 256 = 2 to the 20th pixels, so sixteen of them cover all 2 to the 24th
  // colours once.
  constexpr uint32_t kWidth = 4096, kHeight = 256;
  for (const Settings& s :
       {Settings{1.0f, 0.0f, 0.0f, 0.0f}, Settings{0.0f, 0.37f, 0.0f, 0.0f}, Settings{1.0f, 0.71f, 0.0f, 0.0f}}) {
    PluginInstance instance(module(), kWidth, kHeight, k32);
    ASSERT_TRUE(instance.valid());
    apply(instance, s);
    for (uint32_t part = 0; part < 16; ++part) {
      Frame colours(kWidth, kHeight, k32);
      for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        // The part number fills the top four bits of red and the pixel index the other twenty.
        // Part 15 thus covers reds 240 to 255 with every green and blue.
        const uint32_t c = part << 20 | i;
        colours.setPixel(i % kWidth, i / kWidth, ffPixel{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(i)});
      }
      Frame out = colours;
      ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS);
      // ASSERT ends the test at the first sixteenth that differs, rather than reporting up to 48
      // frames.
      ASSERT_TRUE(framesEqual(literal(colours, s), out)) << "colour " << s.colour << ", rotate " << s.rotate;
    }
  }
}

}  // namespace
