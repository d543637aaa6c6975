// zovRelief through plugMain: its description, its edge cases, and random frames beside a literal
// transcription of the relief.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zov/DrawLine.h"
#include "zov/FreeFrameInstance.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"

using namespace zov::test;

namespace {

const PluginModule& module() { return PluginModule::load(ZOV_MODULE_zovRelief); }

constexpr uint32_t k32 = FF_DEPTH_32;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Host values, in parameter order.
struct Settings {
  float drawLines = 0.0f;
  float pixelSkip = 0.0f;
  float lineDistance = 0.25f;
  float centerX = 0.5f;
  float centerY = 0.5f;
  float invert = 0.0f;
  float lumaScale = 1.0f;
};

void apply(PluginInstance& instance, const Settings& s) {
  const float values[] = {s.drawLines, s.pixelSkip, s.lineDistance, s.centerX, s.centerY, s.invert, s.lumaScale};
  for (uint32_t i = 0; i < 7; ++i) ASSERT_EQ(instance.setParameter(i, values[i]), FF_SUCCESS);
}

std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "draw lines " << s.drawLines << ", pixel skip " << s.pixelSkip << ", line distance " << s.lineDistance
             << ", centre " << s.centerX << "," << s.centerY << ", invert " << s.invert << ", luma scale "
             << s.lumaScale;
}

// ---- The literal algorithm -------------------------------------------------------------------

// Built pixel by pixel through the frame-access classes. Integers that the conversions saturate
// are added in 64 bits, so nothing wraps.
Frame literalRelief(const Frame& source, const Settings& s) {
  const ffFrameBuffer& access = source.access();
  const int64_t W = source.width();
  const int64_t H = source.height();

  // 1. Parameters, as the instance reads its values: min + (max - min) x value.
  const float centerX = (1.0f - 0.0f) * s.centerX + 0.0f;
  const float centerY = (1.0f - 0.0f) * s.centerY + 0.0f;
  const int64_t cx = truncateToInt(static_cast<double>(W) * static_cast<double>(centerX));
  const int64_t cy = truncateToInt(static_cast<double>(H) * static_cast<double>(centerY));
  int step = truncateToInt((30.0f - 1.0f) * s.pixelSkip + 1.0f);
  if (step < 1) step = 1;
  const float e = (1.0f - 0.0f) * s.lineDistance + 0.0f;
  const float f = (1.0f - 0.0f) * s.lumaScale + 0.0f;
  const float k = 1.0f - f;
  const bool invert = s.invert > 0.0f;
  const bool drawLines = s.drawLines > 0.0f;

  // 2. Lightness of every source pixel.
  std::vector<uint8_t> L(static_cast<size_t>(W * H));
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      ffPixel p;
      access.getPixel(source.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), p);
      L[y * W + x] = (std::min({p.blue, p.green, p.red}) + std::max({p.blue, p.green, p.red})) / 2;
    }

  // 3. Every byte of the destination 0.
  Frame out(source.width(), source.height(), k32);
  std::fill(out.bytes().begin(), out.bytes().end(), uint8_t{0});

  // 5. One visited source pixel.
  auto visit = [&](int64_t x, int64_t y, bool left, bool top) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;  // positions outside the frame are skipped
    ffPixel value;
    access.getPixel(source.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), value);
    value.alpha = 255;
    float w0 = static_cast<float>(L[y * W + x]) * 0.003921569f;
    if (invert) w0 = 1.0f - w0;
    const double w = static_cast<double>(w0) + (1.0 - static_cast<double>(w0)) * static_cast<double>(k);
    const int64_t ax = std::llabs(x - cx);
    const int64_t ay = std::llabs(y - cy);
    const int64_t bx = truncateToInt(static_cast<double>(static_cast<float>(ax)) * w);
    const int64_t by = truncateToInt(static_cast<double>(static_cast<float>(ay)) * w);
    const int64_t Px = left ? cx - bx : cx + bx;
    const int64_t Py = top ? cy - by : cy + by;
    if (!drawLines) {
      if (Px >= 0 && Py >= 0 && Px < W && Py < H)
        access.setPixel(out.data(), static_cast<uint32_t>(Px), static_cast<uint32_t>(Py), value);
      return;
    }
    const int64_t Ex = Px + truncateToInt(static_cast<float>(cx - Px) * e);
    const int64_t Ey = Py + truncateToInt(static_cast<float>(cy - Py) * e);
    drawLine(access, out.data(), Px, Py, Ex, Ey, value);
  };

  // 4. The four quadrant passes, columns outer, rows inner. A loop stops early where every further
  // position would lie outside the frame (far centres would otherwise take billions of steps).
  for (int64_t x = 0; x <= cx && x < W; x += step)
    for (int64_t y = 0; y <= cy && y < H; y += step) visit(x, y, true, true);
  for (int64_t x = W - 1; x >= cx && x >= 0; x -= step)
    for (int64_t y = 0; y <= cy && y < H; y += step) visit(x, y, false, true);
  for (int64_t x = 0; x <= cx && x < W; x += step)
    for (int64_t y = H - 1; y >= cy && y >= 0; y -= step) visit(x, y, true, false);
  for (int64_t x = W - 1; x >= cx && x >= 0; x -= step)
    for (int64_t y = H - 1; y >= cy && y >= 0; y -= step) visit(x, y, false, false);
  return out;
}

// ---- Description and frame calls -------------------------------------------------------------

TEST(Relief, Description) {
  expectDescribes(module(), {"ZV02",
                             "zovRelief",
                             1,
                             4,
                             "Relief",
                             {{2, 1}, {3, 1}, {10, 1}, {11, 1}, {15, 1}},
                             {{"Draw Lines", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                              {"Pixel Skip", FF_TYPE_STANDARD, 0.0f, "1", "30"},
                              {"Line Distance", FF_TYPE_STANDARD, 0.25f, "0", "1"},
                              {"Center X", FF_TYPE_STANDARD, 0.5f, "1", "1"},
                              {"Center Y", FF_TYPE_STANDARD, 0.5f, "1", "1"},
                              {"Invert", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                              {"Luma Scale", FF_TYPE_STANDARD, 1.0f, "1", "1"}}});
}

TEST(Relief, ServesThirtyTwoBitFramesInPlaceOrCopiedFromInputZero) {
  for (uint32_t depth : {0u, 1u, 3u}) EXPECT_FALSE(PluginInstance(module(), 8, 2, depth).valid()) << depth;
  EXPECT_FALSE(PluginInstance(module(), 0xFFFFFFFFu, 0xFFFFFFFFu, k32).valid());

  PluginInstance instance(module(), 9, 7, k32);
  ASSERT_TRUE(instance.valid());
  const Frame in = Frame::random(9, 7, k32, 1);
  const Frame other = Frame::random(9, 7, k32, 2);
  const Frame expected = literalRelief(in, Settings{});

  // Calls it cannot serve answer FF_FAIL and leave the output as it was.
  Frame out = Frame::random(9, 7, k32, 3);
  const Frame before = out;
  EXPECT_EQ(instance.processFrame(nullptr), FF_FAIL);
  EXPECT_EQ(instance.processFrameCopy({}, out.data()), FF_FAIL);
  EXPECT_EQ(instance.processFrameCopy({nullptr}, out.data()), FF_FAIL);
  EXPECT_EQ(instance.processFrameCopy({in.data()}, nullptr), FF_FAIL);
  EXPECT_TRUE(framesEqual(before, out));

  struct Case {
    const char* what;
    std::vector<const void*> inputs;
  };
  const Case cases[] = {{"one input", {in.data()}}, {"two inputs: input 0", {in.data(), other.data()}}};
  for (const Case& c : cases) {
    Frame copied = Frame::random(9, 7, k32, 4);
    ASSERT_EQ(instance.processFrameCopy(c.inputs, copied.data()), FF_SUCCESS) << c.what;
    EXPECT_TRUE(framesEqual(expected, copied)) << c.what;
  }
  Frame inPlace = in;
  ASSERT_EQ(instance.processFrame(inPlace.data()), FF_SUCCESS);
  EXPECT_TRUE(framesEqual(expected, inPlace));
  Frame same = in;  // the input handed over as the output too
  ASSERT_EQ(instance.processFrameCopy({same.data()}, same.data()), FF_SUCCESS);
  EXPECT_TRUE(framesEqual(expected, same));
}

// Hosts may hand over frames at any byte address: words are read and written wherever they lie,
// in both processes, for points, lines and parameters outside the lanes' bounds.
TEST(Relief, FramesAtAnyByteOffset) {
  constexpr uint32_t W = 37, H = 23;
  const Frame in = Frame::random(W, H, k32, 23);
  Settings lines;
  lines.drawLines = 1.0f;
  Settings far;  // a centre no lane can hold
  far.centerX = 1e30f;
  far.drawLines = 1.0f;
  const Settings cases[] = {Settings{}, lines, far};
  for (const Settings& s : cases) {
    const Frame expected = literalRelief(in, s);
    PluginInstance instance(module(), W, H, k32);
    ASSERT_TRUE(instance.valid());
    apply(instance, s);
    for (size_t offset = 1; offset <= 7; ++offset) {
      std::vector<uint8_t> input(in.size() + 8), output(in.size() + 8);
      std::copy(in.bytes().begin(), in.bytes().end(), input.begin() + long(offset));
      ASSERT_EQ(instance.processFrameCopy({input.data() + offset}, output.data() + offset), FF_SUCCESS);
      EXPECT_TRUE(std::equal(expected.bytes().begin(), expected.bytes().end(), output.begin() + long(offset)))
          << "copied at offset " << offset << ": " << s;
      ASSERT_EQ(instance.processFrame(input.data() + offset), FF_SUCCESS);
      EXPECT_TRUE(std::equal(expected.bytes().begin(), expected.bytes().end(), input.begin() + long(offset)))
          << "in place at offset " << offset << ": " << s;
    }
  }
}

// ---- Edge cases ------------------------------------------------------------------------------

ffPixel opaque(ffPixel p) { return {p.blue, p.green, p.red, 255}; }

// Pictures of one lightness everywhere and any alpha: 0 (black), 255 (white) or 1 (dark, in
// colours that tell pixels apart: min + max is 2 or 3).
Frame pictureOfLightness(uint32_t w, uint32_t h, uint8_t light, uint32_t seed) {
  Frame f(w, h, k32);
  std::mt19937 random(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto alpha = static_cast<uint8_t>(random());
      if (light != 1) {
        f.setPixel(x, y, {light, light, light, alpha});
        continue;
      }
      const auto low = static_cast<uint8_t>(random() % 2);
      const auto high = static_cast<uint8_t>(low == 1 ? 1 + random() % 2 : 2 + random() % 2);
      const auto middle = static_cast<uint8_t>(low + random() % (high - low + 1));
      const uint8_t order[3][3] = {{low, middle, high}, {high, low, middle}, {middle, high, low}};
      const uint8_t* c = order[random() % 3];
      f.setPixel(x, y, {c[0], c[1], c[2], alpha});
    }
  return f;
}

// The input with alpha 255 where keep(x, y) holds, 0 elsewhere.
template <class Keep>
Frame kept(const Frame& in, Keep keep) {
  Frame f(in.width(), in.height(), k32);
  for (uint32_t y = 0; y < in.height(); ++y)
    for (uint32_t x = 0; x < in.width(); ++x)
      if (keep(x, y)) f.setPixel(x, y, opaque(in.pixel(x, y)));
  return f;
}

// All zero but one pixel, which holds the input's pixel at from (alpha 255).
Frame onePixel(const Frame& in, uint32_t x, uint32_t y, uint32_t fromX, uint32_t fromY) {
  Frame f(in.width(), in.height(), k32);
  f.setPixel(x, y, opaque(in.pixel(fromX, fromY)));
  return f;
}

TEST(Relief, EdgeCases) {
  constexpr uint32_t W = 71, H = 64;  // centre (35, 32)
  const Frame mixed = Frame::random(W, H, k32, 7);
  const Frame white = pictureOfLightness(W, H, 255, 8);
  const Frame black = pictureOfLightness(W, H, 0, 9);
  const Frame dark = pictureOfLightness(W, H, 1, 10);  // moves less than a pixel in 255: lands on the centre
  auto everywhere = [](uint32_t, uint32_t) { return true; };
  Settings stay;  // every visited pixel stays in place
  stay.lumaScale = 0.0f;
  Settings skip30 = stay;
  skip30.pixelSkip = 1.0f;
  Settings stayLinesToNowhere = stay;
  stayLinesToNowhere.drawLines = 1.0f;
  stayLinesToNowhere.lineDistance = 0.0f;
  Settings centreRight;
  centreRight.centerX = 1.0f;
  Settings stayCentreLeftOutside = stay;
  stayCentreLeftOutside.centerX = -0.5f;
  Settings stayCentreRightOutside = stay;
  stayCentreRightOutside.centerX = 2.0f;
  Settings centreNaN;
  centreNaN.centerX = kNaN;
  Settings skipInf = stay;
  skipInf.pixelSkip = kInf;
  Settings skipBelowOne = stay;
  skipBelowOne.pixelSkip = -5.0f;
  Settings scaleFromMinusInf;
  scaleFromMinusInf.lumaScale = -kInf;
  Settings stayCentreFar = stay;
  stayCentreFar.centerX = 1e30f;
  Settings inverted;
  inverted.invert = 1.0f;

  struct Case {
    const char* what;
    const Frame& in;
    Settings settings;
    Frame expected;
  };
  const Case cases[] = {
      {"luma scale 0: the input, opaque", mixed, stay, kept(mixed, everywhere)},
      {"white: the input, opaque", white, Settings{}, kept(white, everywhere)},
      {"dark: everything on the centre, last from pass 4", dark, Settings{}, onePixel(dark, 35, 32, 35, 32)},
      {"inverted white: everything on the centre", white, inverted, onePixel(white, 35, 32, 35, 32)},
      {"inverted black: the input, opaque", black, inverted, kept(black, everywhere)},
      {"pixel skip 1.0: every 30th column and row from each edge", mixed, skip30,
       kept(mixed,
            [](uint32_t x, uint32_t y) {
              return (x == 0 || x == 30 || x == 70 || x == 40) && (y == 0 || y == 30 || y == 63 || y == 33);
            })},
      {"pixel skip below 1 counts as 1", mixed, skipBelowOne, kept(mixed, everywhere)},
      {"pixel skip infinite: the corners", mixed, skipInf,
       kept(mixed, [](uint32_t x, uint32_t y) { return (x == 0 || x == 70) && (y == 0 || y == 63); })},
      {"lines of distance 0 are points", mixed, stayLinesToNowhere, kept(mixed, everywhere)},
      {"centre x 1.0 on dark: the centre is column W, outside", dark, centreRight, Frame(W, H, k32)},
      {"centre left of the frame: every column from the right", mixed, stayCentreLeftOutside, kept(mixed, everywhere)},
      {"centre right of the frame: every column from the left", mixed, stayCentreRightOutside, kept(mixed, everywhere)},
      {"centre x NaN is column 0", dark, centreNaN, onePixel(dark, 0, 32, 0, 32)},
      {"luma scale -inf: everything but the centre flies out", mixed, scaleFromMinusInf,
       onePixel(mixed, 35, 32, 35, 32)},
      // cx = 2^31 - 1 and w = 1: float(cx - x) is 2^31 for x <= 63, which saturates and lands on
      // column 0 (63 last), and 2^31 - 128 for the rest, which lands on column 127, outside.
      {"centre x 1e30: distances saturate", mixed, stayCentreFar,
       [&] {
         Frame f(W, H, k32);
         for (uint32_t y = 0; y < H; ++y) f.setPixel(0, y, opaque(mixed.pixel(63, y)));
         return f;
       }()},
  };
  for (const Case& c : cases) {
    PluginInstance instance(module(), W, H, k32);
    ASSERT_TRUE(instance.valid());
    apply(instance, c.settings);
    Frame out = c.in;
    ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS) << c.what;
    EXPECT_TRUE(framesEqual(c.expected, out)) << c.what;
    EXPECT_TRUE(framesEqual(c.expected, literalRelief(c.in, c.settings))) << c.what << " (literal)";
  }
}

// The centre and the depth weights are taken in double precision: single precision would put the
// centre of 10 columns at 0.7 on column 7, and the clip is by column and row, not by index.
TEST(Relief, CentreInDoublePrecisionAndClipByColumnAndRow) {
  {
    const Frame dark = pictureOfLightness(10, 3, 1, 1);
    Settings s;
    s.centerX = 0.7f;
    PluginInstance instance(module(), 10, 3, k32);
    apply(instance, s);
    Frame out = dark;
    ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS);
    EXPECT_TRUE(framesEqual(onePixel(dark, 6, 1, 6, 1), out));
  }
  {
    // Luma scale 2 on black: w = -1 mirrors every pixel through the centre (0, 0), out of the
    // frame; (-1, 1) is index 3 of the frame but not a pixel of it.
    const Frame black = pictureOfLightness(4, 2, 0, 2);
    Settings s;
    s.centerX = 0.0f;
    s.centerY = 0.0f;
    s.lumaScale = 2.0f;
    PluginInstance instance(module(), 4, 2, k32);
    apply(instance, s);
    Frame out = black;
    ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS);
    EXPECT_TRUE(framesEqual(onePixel(black, 0, 0, 0, 0), out));
  }
}

// ---- Against the literal algorithm -----------------------------------------------------------

float randomSetting(std::mt19937& random, std::initializer_list<float> usual) {
  constexpr float kExtremes[] = {kInf, -kInf, kNaN, 1e30f, -1e30f, 3e9f, -3e9f, 40.0f, -40.0f};
  switch (random() % 12) {
    case 0: return kExtremes[random() % std::size(kExtremes)];
    case 1:
    case 2: return usual.begin()[random() % usual.size()];
    default: return randomHostValue(random);
  }
}

// A picture with smooth stretches of lightness and noise, as pictures have.
Frame randomPicture(uint32_t w, uint32_t h, std::mt19937& random) {
  if (random() % 2) return Frame::random(w, h, k32, random());
  Frame f(w, h, k32);
  const int fx = static_cast<int>(random() % 7), fy = static_cast<int>(random() % 5);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto v = static_cast<uint8_t>((x * fx + y * fy) * 255 / (w * 6 + h * 4 + 1) + random() % 8);
      f.setPixel(x, y,
                 {v, static_cast<uint8_t>(v / 2 + random() % 4), static_cast<uint8_t>(255 - v),
                  static_cast<uint8_t>(random())});
    }
  return f;
}

TEST(Relief, RandomFramesMatchTheLiteralAlgorithm) {
  std::mt19937 random(2202);
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 1}, {1, 3}, {10, 1}, {7, 5}, {33, 17}, {64, 48}, {95, 61}};
  for (int round = 0; round < 400; ++round) {
    const auto [w, h] = sizes[round % std::size(sizes)];
    PluginInstance instance(module(), w, h, k32);
    ASSERT_TRUE(instance.valid());
    // A few frames per instance: nothing may carry over from one to the next.
    for (int frame = 0; frame < 3; ++frame) {
      Settings s;
      s.drawLines = random() % 2 ? 1.0f : 0.0f;
      s.pixelSkip = randomSetting(random, {0.0f, 0.02f, 0.05f, 1.0f});
      s.lineDistance = randomSetting(random, {0.25f, 0.0f, 1.0f});
      s.centerX = randomSetting(random, {0.5f, 0.0f, 1.0f});
      s.centerY = randomSetting(random, {0.5f, 0.0f, 1.0f});
      s.invert = random() % 2 ? 1.0f : 0.0f;
      s.lumaScale = randomSetting(random, {1.0f, 0.0f, 0.5f});
      apply(instance, s);
      const Frame in = randomPicture(w, h, random);
      const Frame expected = literalRelief(in, s);
      Frame out = in;
      if (random() % 2) {
        ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS);
      } else {
        out = Frame::random(w, h, k32, random());
        ASSERT_EQ(instance.processFrameCopy({in.data()}, out.data()), FF_SUCCESS);
      }
      ASSERT_TRUE(framesEqual(expected, out))
          << w << "x" << h << ", round " << round << ", frame " << frame << ": " << s;
    }
  }
}

// Frames tall enough to be cut into many bands of rows, and for lines either side of the centre column
// (the test runs again with ZOV_THREADS at 1, 2, 3 and 7): each tile takes every point and line in
// order, clipped to it, which must give the bytes of the whole frame drawn at once. Off-centre and
// outside centres move the busy rows; dark pictures put many lines of both sides on the centre's
// column and row, where the tiles meet.
TEST(Relief, BandsOfRowsGiveTheBytesOfOneThread) {
  struct Case {
    const char* what;
    Settings settings;
    bool dark = false;
  };
  Settings lines;
  lines.drawLines = 1.0f;
  Settings longLines = lines;
  longLines.lineDistance = 1.0f;
  longLines.centerX = 0.3f;
  longLines.centerY = 0.8f;
  Settings step3 = lines;
  step3.pixelSkip = 2.5f / 29.0f;
  step3.invert = 1.0f;
  Settings outward = lines;  // luma scale 2: points and lines past their sources
  outward.lumaScale = 2.0f;
  outward.lineDistance = -0.5f;
  Settings below;  // the centre under the frame: every pass walks down toward it
  below.centerY = 1.7f;
  below.lumaScale = 0.6f;
  Settings belowLines = below;
  belowLines.drawLines = 1.0f;
  Settings lastColumn = lines;  // the centre on the frame's last column, then just past it
  lastColumn.centerX = 0.997f;
  lastColumn.lineDistance = 0.9f;
  Settings pastRight = lastColumn;
  pastRight.centerX = 1.0f;
  const Case cases[] = {{"points", Settings{}},
                        {"lines", lines},
                        {"lines, dark picture", lines, true},
                        {"long lines off centre", longLines},
                        {"long lines off centre, dark picture", longLines, true},
                        {"step 3, inverted", step3},
                        {"moving outward", outward},
                        {"centre below, points", below},
                        {"centre below, lines", belowLines},
                        {"centre on the last column, dark picture", lastColumn, true},
                        {"centre past the right edge", pastRight}};
  std::mt19937 random(2525);
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{173, 211}, {64, 96}}) {
    PluginInstance instance(module(), w, h, k32);
    ASSERT_TRUE(instance.valid());
    for (const Case& c : cases) {
      apply(instance, c.settings);
      Frame in = randomPicture(w, h, random);
      if (c.dark)  // half the pixels black or nearly: they land on or beside the centre
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x)
            if (random() % 2) {
              const auto v = static_cast<uint8_t>(random() % 3);
              in.setPixel(x, y, {v, v, v, static_cast<uint8_t>(random())});
            }
      const Frame expected = literalRelief(in, c.settings);
      Frame inPlace = in;
      ASSERT_EQ(instance.processFrame(inPlace.data()), FF_SUCCESS);
      EXPECT_TRUE(framesEqual(expected, inPlace)) << w << "x" << h << ", " << c.what;
      Frame copied = Frame::random(w, h, k32, random());
      ASSERT_EQ(instance.processFrameCopy({in.data()}, copied.data()), FF_SUCCESS);
      EXPECT_TRUE(framesEqual(expected, copied)) << w << "x" << h << ", " << c.what << " (copied)";
    }
  }
}

}  // namespace
