// zovWarpGate through plugMain: its description, its edge cases, and its output beside a literal
// transcription of the column bend, at every depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

const PluginModule& module() { return PluginModule::load(ZOV_MODULE_zovWarpGate); }

constexpr uint32_t k32 = FF_DEPTH_32;

// Fields stand in parameter index order, which apply() and brace lists such as {0, 1, 1, 0.01f, 1}
// rely on. The defaults repeat those that DescribesItself expects of the plugin, so a test that
// never calls apply() can hand {} to literalWarp().
struct Settings {
  float maskAlpha = 0.0f;
  float wholeFrame = 1.0f;
  float drawZeroLuma = 1.0f;
  float lumaStart = 0.0f;
  float lumaEnd = 1.0f;
};

// ASSERT_EQ returns from the enclosing function, so this must be void, and a refused parameter
// ends apply() but not the test that called it.
void apply(PluginInstance& instance, const Settings& s) {
  ASSERT_EQ(instance.setParameter(0u, s.maskAlpha), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(1u, s.wholeFrame), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(2u, s.drawZeroLuma), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(3u, s.lumaStart), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(4u, s.lumaEnd), FF_SUCCESS);
}

// ---- The literal algorithm -------------------------------------------------------------------

// Truncation toward zero that saturates, NaN giving 0.
int toInt(float v) {
  // NaN compares false with both bounds below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // 2^31 is exact as a float while the largest int is not, hence >= against 2^31.
  if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Column by column through getPixel and setPixel, with 32-bit counters and a 64-bit weighted sum; the
// accumulated source row is kept below H, and a division whose result goes unused is skipped.
Frame literalWarp(const Frame& picture, const Frame& mask, const Settings& s) {
  const uint32_t W = picture.width(), H = picture.height();
  auto access = createFrameBuffer(VideoInfoStruct{W, H, picture.depthCode(), 0});
  Frame out(W, H, picture.depthCode());  // every byte 0
  // Stays 0 for rows outside the luma window, so with mask alpha on they come out as zero even
  // when the bend draws over them.
  std::vector<uint8_t> lumaBuffer(size_t{W} * H, 0);
  // The window bounds on the 0 to 255 luma scale, truncated: 0.01 gives 2.55, so 2. Host values
  // outside 0 to 1 are not clamped and can push the window partly or wholly off the scale.
  const int S = toInt((255.0f - 0.0f) * s.lumaStart + 0.0f);
  const int E = toInt((255.0f - 0.0f) * s.lumaEnd + 0.0f);
  const bool useMaskAlpha = s.maskAlpha > 0.0f, useWholeFrame = s.wholeFrame > 0.0f;
  const bool drawZeroLuma = s.drawZeroLuma > 0.0f;
  for (uint32_t x = 0; x < W; ++x) {
    // An inverted range that the first row in the window corrects. If no luma is summed, the
    // branches below either replace it or skip the column.
    uint32_t top = H - 1, bottom = 0;
    uint64_t sumL = 0, sumYL = 0;
    for (uint32_t y = 0; y < H; ++y) {
      ffPixel p;
      access->getPixel(mask.data(), x, y, p);
      // The weights add up to 100, so a grey pixel's luma is its own value and the result fits a
      // byte.
      const int L = (30 * p.red + 59 * p.green + 11 * p.blue) / 100;
      if (S <= L && L <= E) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        // Rows are weighted counting from 1, so the centre lies one below the zero-based mean.
        // Four white rows give (1 + 2 + 3 + 4) / 4 = 2.5, so 2; a single row y gives y + 1, which
        // is H for the last row.
        sumYL += (uint64_t{y} + 1) * static_cast<uint64_t>(L);
        sumL += static_cast<uint64_t>(L);
        lumaBuffer[size_t{y} * W + x] = static_cast<uint8_t>(L);
      }
    }
    uint32_t C;
    // Rows in the window whose luma is 0 add nothing here, so an all-black column takes one of the
    // other two branches even with Luma Start 0.
    if (sumL > 0) {
      C = static_cast<uint32_t>(sumYL / sumL);
    } else if (drawZeroLuma) {
      // Here the centre counts from 0, unlike the weighted one: 4 rows give 1. Every row of the
      // column is then drawn.
      C = (H - 1) / 2;
      top = 0;
      bottom = H - 1;
    } else {
      // Nothing is written, so the column keeps the zeros out was made with, alpha included.
      continue;
    }
    const auto drawRow = [&](uint32_t y, float r) {
      // The centre can equal H, and the upper loop below runs up to and including it.
      if (y >= H) return;
      ffPixel p;
      // Added rounding can carry r up to H on tall columns; the last picture row is shown then.
      access->getPixel(picture.data(), x, std::min(static_cast<uint32_t>(r), H - 1), p);
      if (useMaskAlpha) {
        // The weight belongs to the output position y, not to the picture row r that is shown
        // there.
        const int m = lumaBuffer[size_t{y} * W + x];
        p.blue = static_cast<uint8_t>(p.blue * m / 255);
        p.green = static_cast<uint8_t>(p.green * m / 255);
        p.red = static_cast<uint8_t>(p.red * m / 255);
        p.alpha = static_cast<uint8_t>(m);
      } else {
        p.alpha = 255;
      }
      access->setPixel(out.data(), x, y, p);
    };
    const double half = static_cast<double>(H - 1) / 2.0;
    const uint32_t a = useWholeFrame ? 0 : top;
    // Cannot wrap: a weighted centre is at least top + 1, and the unweighted one goes with top 0.
    // It is 0 only for unweighted columns of one or two rows, where the step becomes 0.
    const uint32_t upDivisor = C - a;
    const float u = upDivisor != 0 ? static_cast<float>(half / static_cast<double>(upDivisor)) : 0.0f;
    float r = 0.0f;
    // The first drawn row shows picture row 0 in both modes; Use Whole Frame changes only the
    // step. With H = 6 and only row 2 lit, C is 3: the step is 2.5 / 3 for the whole frame (rows
    // 0, 0) and 2.5 / 1 otherwise (rows 0, 2).
    for (uint32_t y = top; y <= C; ++y) {
      drawRow(y, r);
      r = r + u;
    }
    const uint32_t b = useWholeFrame ? H - 1 : bottom;
    // Wraps when the centre lies one past b, so the next line tests b > C rather than the divisor.
    const uint32_t downDivisor = b - C;
    const float d = b > C ? static_cast<float>(half / static_cast<double>(downDivisor)) : 0.0f;
    r = static_cast<float>(H) / 2.0f;
    // Row C is drawn a second time and this loop wins, so it must come after the upper one. Four
    // white rows: the upper part gives 0, 0, 1 with step 0.75, then the lower starts at 2 with
    // step 1.5 and gives 2, 3, leaving 0, 0, 2, 3.
    for (uint32_t y = C; y <= bottom; ++y) {
      drawRow(y, r);
      r = r + d;
    }
  }
  return out;
}

// ---- Description and refusals ----------------------------------------------------------------

TEST(WarpGate, DescribesItself) {
  expectDescribes(module(), {"ZV03",
                             "zovWarpGate",
                             1,
                             0,
                             "WarpGate",
                             {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {10, 2}, {11, 2}, {15, 2}},
                             {{"Use Mask Alpha", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                              {"Use Whole Frame", FF_TYPE_BOOLEAN, 1.0f, "On", "On"},
                              {"Draw Zero Luma", FF_TYPE_BOOLEAN, 1.0f, "On", "On"},
                              {"Luma Start", FF_TYPE_STANDARD, 0.0f, "0", "255"},
                              {"Luma End", FF_TYPE_STANDARD, 1.0f, "255", "255"}}});
}

TEST(WarpGate, NeedsTwoInputs) {
  for (uint32_t depth : {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32}) expectNeedsTwoInputs(module(), depth);
}

// ---- Edge cases ------------------------------------------------------------------------------

// A picture whose every row has its own colour: row y is (y, 255 - y, 7 x y mod 256) with the alpha
// given, so the output names the picture row it came from.
ffPixel rowColour(uint32_t y, uint8_t alpha = 255) {
  // The colour repeats every 256 rows, so in tall frames it tells neighbouring rows apart but not
  // rows 256 apart.
  return {static_cast<uint8_t>(y), static_cast<uint8_t>(255 - y), static_cast<uint8_t>(7 * y), alpha};
}

// Alpha 9 is neither the 255 of a drawn pixel nor the 0 of an empty one, so a picture alpha that
// leaks into the output shows.
Frame rowsPicture(uint32_t w, uint32_t h, uint32_t depth = k32) {
  Frame f(w, h, depth);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) f.setPixel(x, y, rowColour(y, 9));
  return f;
}

// A mask column given as one greyscale per row, the same in every column.
Frame maskOf(uint32_t w, const std::vector<uint8_t>& rows, uint32_t depth = k32) {
  // Being grey, each row's luma is exactly the value given. Alpha is 0, so a weight taken from the
  // mask's alpha instead of its luma would show.
  Frame f(w, static_cast<uint32_t>(rows.size()), depth);
  for (uint32_t y = 0; y < rows.size(); ++y)
    for (uint32_t x = 0; x < w; ++x) f.setPixel(x, y, {rows[y], rows[y], rows[y], 0});
  return f;
}

constexpr int kEmpty = -1;

// The expected output: for each row the picture row it shows, or kEmpty (all zero).
Frame expectedOf(uint32_t w, const std::vector<int>& sources) {
  Frame f(w, static_cast<uint32_t>(sources.size()), k32);
  for (uint32_t y = 0; y < sources.size(); ++y)
    for (uint32_t x = 0; x < w; ++x)
      f.setPixel(x, y, sources[y] == kEmpty ? ffPixel{0, 0, 0, 0} : rowColour(static_cast<uint32_t>(sources[y])));
  return f;
}

TEST(WarpGate, BendCases) {
  const float start2 = 0.01f;  // Luma Start 2: black is out of the window
  const Settings defaults;
  struct Case {
    const char* what;
    Settings settings;
    std::vector<uint8_t> mask;
    std::vector<int> expected;
  };
  // The expected rows can be worked by hand. Rows 1 and 4 of 6 lit, not whole frame: the centre is
  // (2 + 5) / 2 = 3, the upper step 2.5 / 2 = 1.25 and the lower 2.5 / 1, so rows 1 to 4 show 0,
  // 1, 3, 5. Rows 2 and 3 are outside the window but between its ends, so they are drawn too.
  const Case cases[] = {
      {"white mask, 4 rows: centre 2, rows from 0, 0, 2, 3", defaults, {255, 255, 255, 255}, {0, 0, 2, 3}},
      {"black mask counted with luma 0: bent around row 1", defaults, {0, 0, 0, 0}, {0, 2, 2, 3}},
      {"black mask without drawing zero luma: empty", {0, 1, 0, 0, 1}, {0, 0, 0, 0}, {kEmpty, kEmpty, kEmpty, kEmpty}},
      {"start above end: nothing in the window", {0, 1, 1, 0.8f, 0.2f}, {255, 128, 255, 0}, {0, 2, 2, 3}},
      {"one row in the window: it and the row below, from the top picture row",
       {0, 1, 1, start2, 1},
       {0, 0, 255, 0, 0, 0},
       {kEmpty, kEmpty, 0, 0, kEmpty, kEmpty}},
      {"one row in the window, not whole frame: the upper part steps 2.5 rows",
       {0, 0, 1, start2, 1},
       {0, 0, 255, 0, 0, 0},
       {kEmpty, kEmpty, 0, 2, kEmpty, kEmpty}},
      {"centre H: the row past the frame is not drawn",
       {0, 1, 1, start2, 1},
       {0, 0, 0, 255},
       {kEmpty, kEmpty, kEmpty, 0}},
      {"two rows in the window, not whole frame: the parts stretched between them",
       {0, 0, 1, start2, 1},
       {0, 255, 0, 0, 255, 0},
       {kEmpty, 0, 1, 3, 5, kEmpty}},
      {"two rows in the window, whole frame",
       {0, 1, 1, start2, 1},
       {0, 255, 0, 0, 255, 0},
       {kEmpty, 0, 0, 3, 4, kEmpty}},
      {"drawn, but weighted by no luma in the window: zero, alpha 0",
       {1, 1, 1, 0.8f, 0.2f},
       {255, 128, 255, 0},
       {kEmpty, kEmpty, kEmpty, kEmpty}},
  };
  for (const Case& c : cases) {
    const auto h = static_cast<uint32_t>(c.mask.size());
    PluginInstance instance(module(), 3, h, k32);
    ASSERT_TRUE(instance.valid());
    apply(instance, c.settings);
    EXPECT_TRUE(framesEqual(expectedOf(3, c.expected), processedCopy(instance, rowsPicture(3, h), maskOf(3, c.mask))))
        << c.what;
  }
}

// With mask alpha every drawn pixel is weighted by the mask luma at its own position, 0 outside the window.
TEST(WarpGate, MaskAlphaWeightsByTheLumaInTheWindow) {
  // One colour throughout, so the bend cannot change the result and only the weighting is tested.
  const Frame picture = Frame::filled(2, 4, k32, {200, 100, 50, 9});
  const ffPixel weighted{100, 50, 25, 128};  // each channel x 128 / 255, rounded down
  const ffPixel none{0, 0, 0, 0};
  struct Case {
    const char* what;
    float lumaStart;
    std::vector<uint8_t> mask;
    std::vector<ffPixel> expected;
  };
  // Luma Start 0.4 is 102, which shuts out luma 20. Row 1 still lies between the first and last
  // rows in the window, so it is drawn, with weight 0.
  const Case cases[] = {
      {"luma 128 everywhere", 0.0f, {128, 128, 128, 128}, {weighted, weighted, weighted, weighted}},
      {"row 1 below the window", 0.4f, {128, 20, 128, 128}, {weighted, none, weighted, weighted}},
  };
  for (const Case& c : cases)
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
      PluginInstance instance(module(), 2, 4, depth);
      ASSERT_TRUE(instance.valid());
      apply(instance, {1, 1, 1, c.lumaStart, 1});
      Frame in0(2, 4, depth), expected(2, 4, depth);
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 2; ++x) {
          in0.setPixel(x, y, picture.pixel(x, y));
          expected.setPixel(x, y, c.expected[y]);
        }
      EXPECT_TRUE(framesEqual(expected, processedCopy(instance, in0, maskOf(2, c.mask, depth))))
          << c.what << ", depth code " << depth;
    }
}

// Tall columns: the row sum passes 2^32 at 5,804 white rows; at 6,829 the lower part's single-precision
// row reaches H in the last row, which shows the last picture row; a centre of H = 65,535 ends.
TEST(WarpGate, TallColumns) {
  {
    // 255 x 5,804 x 5,805 / 2 = 4,295,758,050, just over 2^32 = 4,294,967,296; one row fewer stays
    // below it.
    const Frame mask = maskOf(2, std::vector<uint8_t>(5804, 255));
    const Frame picture = rowsPicture(2, 5804);
    PluginInstance instance(module(), 2, 5804, k32);
    ASSERT_TRUE(instance.valid());
    EXPECT_TRUE(framesEqual(literalWarp(picture, mask, {}), processedCopy(instance, picture, mask)));
  }
  {
    // Without rounding, the last row would be read at 3,414.5 + 3,414 = 6,828.5; the repeated
    // single-precision additions lift it to 6,829.
    const Frame mask = maskOf(1, std::vector<uint8_t>(6829, 255));
    const Frame picture = rowsPicture(1, 6829);
    PluginInstance instance(module(), 1, 6829, k32);
    ASSERT_TRUE(instance.valid());
    const Frame out = processedCopy(instance, picture, mask);
    EXPECT_EQ(out.pixel(0, 6828), rowColour(6828));
    EXPECT_TRUE(framesEqual(literalWarp(picture, mask, {}), out));
  }
  {
    std::vector<uint8_t> rows(65535, 0);
    rows.back() = 255;
    PluginInstance instance(module(), 1, 65535, k32);
    ASSERT_TRUE(instance.valid());
    // Luma Start 2 keeps the black rows out of the window. At 0 they would count as its first
    // rows, and the whole column would be drawn.
    apply(instance, {0, 1, 1, 0.01f, 1});
    std::vector<int> expected(65535, kEmpty);
    expected.back() = 0;
    EXPECT_TRUE(framesEqual(expectedOf(1, expected), processedCopy(instance, rowsPicture(1, 65535), maskOf(1, rows))));
  }
}

// ---- Against the literal algorithm -----------------------------------------------------------

// Masks that put the window's rows in a few places per column, or noise.
Frame randomMask(uint32_t w, uint32_t h, uint32_t depth, std::mt19937& rng) {
  if (rng() % 3 == 0) return Frame::random(w, h, depth, rng());
  Frame f(w, h, depth);
  const uint8_t background = rng() % 2 ? 0 : static_cast<uint8_t>(rng());
  for (uint32_t x = 0; x < w; ++x) {
    // from is below h, so the second modulus is at least 1 and to stays within from to h - 1.
    const uint32_t from = rng() % h, to = from + rng() % (h - from);
    for (uint32_t y = 0; y < h; ++y) {
      // About one row in four inside the span keeps the background, which leaves holes between the
      // window's ends.
      const auto v = y >= from && y <= to && rng() % 4 ? static_cast<uint8_t>(rng()) : background;
      // Green differs from the other channels by up to 8, wrapping past 255, so wrong luma weights
      // can show; pure grey would hide them. The random alpha must have no effect.
      f.setPixel(x, y, {v, static_cast<uint8_t>(v + rng() % 9), v, static_cast<uint8_t>(rng())});
    }
  }
  return f;
}

// Keeping the default a third of the time makes wide windows common; two random bounds would often
// leave few rows or none.
float lumaBound(std::mt19937& rng, float usual) {
  if (rng() % 3 == 0) return usual;
  return randomHostValue(rng);
}

TEST(WarpGate, MatchesTheLiteralAlgorithm) {
  // The fixed seed repeats the same rounds on each run. One more or one fewer draw anywhere shifts
  // all the rounds after it.
  std::mt19937 rng(1203);
  // Wide frames too, whose columns are drawn in several bands.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},   {1, 7},  {3, 4},  {7, 5},   {2, 2},  {16, 9},
                                                 {33, 17}, {5, 64}, {72, 3}, {40, 37}, {601, 5}};
  for (uint32_t depth : {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32})
    for (const auto& [w, h] : sizes) {
      // One instance serves all ten rounds, so anything kept from an earlier frame or setting
      // would show as a difference.
      PluginInstance instance(module(), w, h, depth);
      ASSERT_TRUE(instance.valid());
      for (int round = 0; round < 10; ++round) {
        Settings s;
        s.maskAlpha = randomHostValue(rng);
        s.wholeFrame = randomHostValue(rng);
        s.drawZeroLuma = randomHostValue(rng);
        s.lumaStart = lumaBound(rng, 0.0f);
        s.lumaEnd = lumaBound(rng, 1.0f);
        apply(instance, s);
        const Frame picture = Frame::random(w, h, depth, rng());
        const Frame mask = randomMask(w, h, depth, rng);
        EXPECT_TRUE(framesEqual(literalWarp(picture, mask, s), processedCopy(instance, picture, mask)))
            << w << "x" << h << " depth code " << depth << ", round " << round << ": mask alpha " << s.maskAlpha
            << ", whole frame " << s.wholeFrame << ", draw zero luma " << s.drawZeroLuma << ", luma start "
            << s.lumaStart << ", luma end " << s.lumaEnd;
      }
    }
}

// A host may hand over one of the inputs as the output: the result is the same as into a frame of its own,
// also where bands of columns are drawn beside others still reading the mask.
TEST(WarpGate, OutputSharedWithAnInput) {
  std::mt19937 rng(77);
  for (uint32_t depth : {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32}) {
    PluginInstance instance(module(), 601, 7, depth);
    ASSERT_TRUE(instance.valid());
    // The window is luma 25 to 229, so columns can have rows that are not drawn. These must come
    // out as zero, not as what the shared input held there.
    apply(instance, {1, 0, 1, 0.1f, 0.9f});
    const Frame picture = Frame::random(601, 7, depth, rng());
    const Frame mask = randomMask(601, 7, depth, rng);
    const Frame expected = literalWarp(picture, mask, {1, 0, 1, 0.1f, 0.9f});
    Frame shared = picture;
    ASSERT_EQ(instance.processFrameCopy({shared.data(), mask.data()}, shared.data()), FF_SUCCESS);
    EXPECT_TRUE(framesEqual(expected, shared)) << "output is the picture, depth code " << depth;
    // The first call overwrote shared, so it is filled again, this time with the mask.
    shared = mask;
    ASSERT_EQ(instance.processFrameCopy({picture.data(), shared.data()}, shared.data()), FF_SUCCESS);
    EXPECT_TRUE(framesEqual(expected, shared)) << "output is the mask, depth code " << depth;
  }
}

}  // namespace
