// zovBrightShift through plugMain: its description, its edge cases, and frame sequences beside a
// literal transcription of the band slide with its four band buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"

using namespace zov::test;

namespace {

const PluginModule& module() { return PluginModule::load(ZOV_MODULE_zovBrightShift); }

constexpr uint32_t k32 = FF_DEPTH_32;

struct Settings {
  float bypass = 0.0f;
  float sample = 1.0f;
  float offset = 0.5f;
  float fillGaps = 0.0f;
};

// A failed ASSERT_EQ returns from this helper only, so the calling test would carry on with
// whatever was set so far.
void apply(PluginInstance& instance, const Settings& s) {
  ASSERT_EQ(instance.setParameter(0u, s.bypass), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(1u, s.sample), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(2u, s.offset), FF_SUCCESS);
  ASSERT_EQ(instance.setParameter(3u, s.fillGaps), FF_SUCCESS);
}

// ---- The literal algorithm -------------------------------------------------------------------

class LiteralBrightShift {
 public:
  // The bands start as zeros, and alpha 0 means "no pixel here", so a first frame with sampling
  // off gives an empty picture.
  LiteralBrightShift(uint32_t w, uint32_t h) : w_(w), h_(h), lightness_(w * h) {
    for (auto& band : bands_) band.assign(4 * w * h, 0);
  }

  void process(Frame& frame, const Settings& s) {
    uint8_t* p = frame.data();
    // Offset 0..1 becomes a direction and strength of -1..1: 0.5 gives f = 0, 0.75 gives 0.5 and 0
    // gives -1.
    const float v = (1.0f - 0.0f) * s.offset + 0.0f;
    const float f = 2.0f * v - 1.0f;
    if (s.bypass > 0.0f) return;
    if (s.sample > 0.0f) {
      for (uint32_t i = 0; i < w_ * h_; ++i) {
        const uint8_t* c = p + 4 * i;
        // The bytes are summed as int, so 255 + 255 does not wrap; the halving rounds down, as 0
        // and 255 give 127.
        lightness_[i] = static_cast<uint8_t>((std::min({c[0], c[1], c[2]}) + std::max({c[0], c[1], c[2]})) / 2);
      }
      // Without this a pixel whose lightness changed band would stay behind in its old one and
      // could show up twice.
      for (auto& band : bands_) std::fill(band.begin(), band.end(), 0);
      for (uint32_t i = 0; i < w_ * h_; ++i) {
        // Each band spans 64 levels: 63 goes to band 0, 64 to band 1, and the largest, 255, to
        // band 3, so the index stays within the array.
        std::vector<uint8_t>& band = bands_[lightness_[i] / 64];
        std::memcpy(&band[4 * i], p + 4 * i, 4);
        // The copy brought the input's alpha along; 255 replaces it as the mark of a filled pixel,
        // whatever alpha the input had.
        band[4 * i + 3] = 255;
      }
    }
    int64_t d[4];
    for (int k = 0; k < 4; ++k) {
      // The shift drops the remainder: width 9 gives shares of 1, 2, 4 and 9, width 5 gives 0, 1,
      // 2 and 5.
      const double product = static_cast<double>(w_ >> (3 - k)) * static_cast<double>(f);
      // Saturated: a slide of W or more never shows; no number slides nothing.
      const double t = std::isnan(product) ? 0.0 : std::clamp(std::trunc(product), -double(w_), double(w_));
      // d is where to read, not where to write, hence the minus: at width 8 and f = 1 band 2 has d
      // = -4, so output column 6 reads band column 2 and the picture moves right.
      d[k] = -static_cast<int64_t>(t);
    }
    for (uint32_t y = 0; y < h_; ++y)
      for (uint32_t x = 0; x < w_; ++x) {
        uint8_t* out = p + 4 * (y * w_ + x);
        // Columns no band reaches keep this zero alpha, which the gap filling below looks for.
        std::memset(out, 0, 4);
        // Brightest band first: the first filled pixel found is taken and the loop ends, so a
        // darker band shows only through holes in the brighter ones.
        for (int k = 3; k >= 0; --k) {
          const int64_t s = int64_t{x} + d[k];
          if (s < 0 || s >= int64_t{w_}) continue;
          const uint8_t* b = &bands_[k][4 * (y * w_ + s)];
          if (b[3] == 0) continue;
          std::memcpy(out, b, 4);
          break;
        }
      }
    // The width test also keeps w_ - 2 from wrapping round in the unsigned loop below. A NaN f
    // passes f != 0 but slides nothing, and an unslid row is either full or empty, so filling
    // leaves it as it is.
    if (s.fillGaps > 0.0f && f != 0.0f && w_ >= 2) {
      for (uint32_t y = 0; y < h_; ++y) {
        uint8_t* row = p + 4 * y * w_;
        // Left to right, each copy is the source of the next, so one pixel spreads across the
        // whole gap after it: ".A.C..E." becomes ".AACCCEE".
        for (uint32_t x = 0; x <= w_ - 2; ++x)
          if (row[4 * (x + 1) + 3] == 0) std::memcpy(row + 4 * (x + 1), row + 4 * x, 4);
        // Right to left for the gap at the start of the row, which had nothing on its left:
        // ".AACCCEE" becomes "AAACCCEE". x is signed so that the loop can end below 0.
        for (int64_t x = int64_t{w_} - 2; x >= 0; --x)
          if (row[4 * x + 3] == 0) std::memcpy(row + 4 * x, row + 4 * (x + 1), 4);
      }
    }
  }

 private:
  uint32_t w_, h_;
  // Kept from frame to frame; a frame with sampling off slides what is stored here.
  std::vector<uint8_t> bands_[4];
  std::vector<uint8_t> lightness_;
};

// ---- Description and instances --------------------------------------------------------------

TEST(BrightShift, DescribesItself) {
  expectDescribes(module(), {"ZV04",
                             "zovBrightShift",
                             1,
                             1,
                             "BrightShift",
                             {{2, 1}, {3, 1}, {10, 1}, {11, 1}, {15, 1}},
                             {{"Bypass", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                              {"Sample", FF_TYPE_BOOLEAN, 1.0f, "On", "On"},
                              {"Offset", FF_TYPE_STANDARD, 0.5f, "1", "1"},
                              {"Fill Gaps", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"}}});
}

// A buffer the size of the frame cannot be had: an answer, not a crash. The sanitizers' allocator
// ends the process on such a request instead of failing it, so they skip this.
TEST(BrightShift, RefusesFramesItCannotServe) {
  for (uint32_t depth : {FF_DEPTH_16, FF_DEPTH_24}) EXPECT_FALSE(PluginInstance(module(), 8, 2, depth).valid());
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' allocator does not fail huge requests";
#else
  // Side by side by 4 bytes still fits size_t: 32767 x 32767 x 4 is 4294705156, just under 2^32,
  // and with 2^30 it is 2^62. A size that wrapped could be small enough to be granted.
  const uint32_t side = sizeof(void*) == 4 ? 32767u : 1u << 30;
  EXPECT_FALSE(PluginInstance(module(), side, side, k32).valid());
#endif
}

// ---- Edge cases ------------------------------------------------------------------------------

// One row of pixels written as letters, each a distinct colour so a moved pixel is recognised; the
// lower-case ones are the input (a, b band 0; c, d band 1; e, f band 2; g, h band 3), the upper-case
// ones the same colours as filled band pixels (alpha 255), '.' an empty output pixel (all zero).
ffPixel colourOf(char c) {
  const bool filled = c >= 'A' && c <= 'H';
  // Alpha 7 is neither 0 nor 255, so a test can tell an untouched input pixel from a filled one
  // and from an empty one.
  const uint8_t alpha = filled ? 255 : 7;
  switch (filled ? c - 'A' + 'a' : c) {
    case 'a': return {10, 20, 30, alpha};
    case 'b': return {40, 50, 60, alpha};
    case 'c': return {0, 128, 255, alpha};  // lightness 127: band 1
    case 'd': return {100, 90, 80, alpha};
    case 'e': return {150, 160, 170, alpha};
    case 'f': return {140, 180, 190, alpha};
    case 'g': return {200, 210, 220, alpha};
    case 'h': return {255, 255, 255, alpha};
    default: return {0, 0, 0, 0};
  }
}

Frame rowOf(const std::string& pixels) {
  Frame f(static_cast<uint32_t>(pixels.size()), 1, k32);
  for (uint32_t x = 0; x < pixels.size(); ++x) f.setPixel(x, 0, colourOf(pixels[x]));
  return f;
}

TEST(BrightShift, SlideCases) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // At offset 1, "acehhhhh" moves a from column 0 to 1, c from 1 to 3 and e from 2 to 6, while h
  // in columns 3 to 7 would land at 11 or beyond: ".A.C..E.".
  struct Step {
    Settings settings;
    std::string in;
    std::string expected;
  };
  struct Case {
    const char* what;
    // Steps share one instance, so a later one can depend on the bands an earlier one sampled.
    std::vector<Step> steps;
  };
  // Eight pixels: at full offset bands 0 to 3 slide by W/8 = 1, W/4 = 2, W/2 = 4 and W = 8.
  const Case cases[] = {
      {"defaults: no slide, alpha 255", {{{}, "abcdefgh", "ABCDEFGH"}}},
      {"no slide fills no gap", {{{0, 1, 0.5f, 1}, "abcdefgh", "ABCDEFGH"}}},
      {"offset 1: right by 1, 2 and 4; band 3 never shows",
       {{{0, 1, 1.0f, 0}, "acehhhhh", ".A.C..E."}, {{0, 1, 1.0f, 0}, "hhhhhhhh", "........"}}},
      {"offset 0: left by the same shares", {{{0, 1, 0.0f, 0}, "hhahchhe", ".ACE...."}}},
      {"the brighter band in front where two land on one pixel", {{{0, 1, 1.0f, 0}, "ehhahhhh", "....E..."}}},
      {"offset 0.75: f = 0.5 halves every share", {{{0, 1, 0.75f, 0}, "acegbbbb", "A.C.EBBG"}}},
      {"fill gaps: from the left, and the start of the row from the first pixel",
       {{{0, 1, 1.0f, 1}, "acehhhhh", "AAACCCEE"}}},
      {"fill gaps: a row with nothing in it stays empty", {{{0, 1, 1.0f, 1}, "hhhhhhhh", "........"}}},
      {"sample off from the first frame: empty", {{{0, 0, 0.5f, 1}, "abcdefgh", "........"}}},
      {"sample off keeps sliding the last sampled picture",
       {{{}, "acehhhhh", "ACEHHHHH"}, {{0, 0, 1.0f, 0}, "bbbbbbbb", ".A.C..E."}}},
      {"bypass leaves the frame and the bands alone",
       {{{}, "acehhhhh", "ACEHHHHH"},
        {{1, 1, 1.0f, 1}, "hgfedcba", "hgfedcba"},
        {{0, 0, 0.5f, 0}, "bbbbbbbb", "ACEHHHHH"}}},
      {"offset far past 1: every band out of the frame", {{{0, 1, 1e9f, 0}, "acehhhhh", "........"}}},
      {"offset -inf: every band out of the frame", {{{0, 1, -inf, 0}, "acehhhhh", "........"}}},
      {"offset no number: no slide, so no gap to fill", {{{0, 1, nan, 1}, "acehhhhh", "ACEHHHHH"}}},
  };
  for (const Case& c : cases) {
    PluginInstance instance(module(), 8, 1, k32);
    ASSERT_TRUE(instance.valid());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      apply(instance, c.steps[i].settings);
      Frame f = rowOf(c.steps[i].in);
      ASSERT_EQ(instance.processFrame(f.data()), FF_SUCCESS);
      EXPECT_TRUE(framesEqual(rowOf(c.steps[i].expected), f)) << c.what << ", frame " << i + 1;
    }
  }
}

// Frames narrower than eight pixels: band 0 stays put; inf times a zero share is no number, no slide.
TEST(BrightShift, NarrowFrames) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Settings settings;
    std::string in;
    std::string expected;
  };
  // Width 5 has shares 0, 1, 2 and 5. In "acebh" at offset 1, a and b stay, c goes from 1 to 2, e
  // from 2 to 4 and h leaves the row: "A.CBE".
  const Case cases[] = {
      {"W 5, offset 1: band 0 stays, band 1 by 1, band 2 by 2", {0, 1, 1.0f, 0}, "acebh", "A.CBE"},
      {"W 5, offset +inf: only band 0 shows, in place", {0, 1, inf, 0}, "acebg", "A..B."},
      {"W 1, offset 1, fill gaps: nothing to fill", {0, 1, 1.0f, 1}, "c", "C"},
      {"W 1, offset 0, fill gaps: the lone band 3 pixel is gone", {0, 1, 0.0f, 1}, "g", "."},
  };
  for (const Case& c : cases) {
    PluginInstance instance(module(), static_cast<uint32_t>(c.in.size()), 1, k32);
    ASSERT_TRUE(instance.valid());
    apply(instance, c.settings);
    Frame f = rowOf(c.in);
    ASSERT_EQ(instance.processFrame(f.data()), FF_SUCCESS);
    EXPECT_TRUE(framesEqual(rowOf(c.expected), f)) << c.what;
  }
}

// The copy call is input 0 copied, then processed in place with the same bands; without an input it
// fails and changes nothing, the bands included.
TEST(BrightShift, CopyCalls) {
  PluginInstance instance(module(), 8, 1, k32);
  ASSERT_TRUE(instance.valid());
  const Frame first = rowOf("acehhhhh");
  const Frame firstBefore = first;
  Frame out = rowOf("dddddddd");
  ASSERT_EQ(instance.processFrameCopy({first.data()}, out.data()), FF_SUCCESS);
  EXPECT_TRUE(framesEqual(rowOf("ACEHHHHH"), out));
  EXPECT_TRUE(framesEqual(firstBefore, first));

  const Frame second = rowOf("hgfedcba");
  const Frame outBefore = out;
  EXPECT_EQ(instance.processFrameCopy({}, out.data()), FF_FAIL);
  EXPECT_EQ(instance.processFrameCopy({nullptr}, out.data()), FF_FAIL);
  EXPECT_EQ(instance.processFrameCopy({second.data()}, nullptr), FF_FAIL);
  EXPECT_EQ(instance.processFrame(nullptr), FF_FAIL);
  EXPECT_TRUE(framesEqual(outBefore, out));

  apply(instance, {1, 1, 1.0f, 1});  // bypass: the output is input 0
  ASSERT_EQ(instance.processFrameCopy({second.data()}, out.data()), FF_SUCCESS);
  EXPECT_TRUE(framesEqual(second, out));

  apply(instance, {0, 0, 1.0f, 0});  // the bands are still the first frame's
  // Had a failed call or the bypassed one sampled its input, this would slide second instead of
  // first.
  ASSERT_EQ(instance.processFrameCopy({second.data()}, out.data()), FF_SUCCESS);
  EXPECT_TRUE(framesEqual(rowOf(".A.C..E."), out));

  apply(instance, {0, 1, 0.0f, 0});  // output and input one frame
  Frame same = rowOf("hhahchhe");
  ASSERT_EQ(instance.processFrameCopy({same.data()}, same.data()), FF_SUCCESS);
  EXPECT_TRUE(framesEqual(rowOf(".ACE...."), same));
}

// ---- Against the literal algorithm -----------------------------------------------------------

// A picture with runs of one colour, so bands form stretches and gaps as in real pictures.
Frame randomPicture(uint32_t w, uint32_t h, std::mt19937& rng) {
  Frame f = Frame::random(w, h, k32, rng());
  // About half the pictures stay as they were drawn; in the others a pixel takes its left
  // neighbour's colour about three times in four, and since that neighbour was settled first, runs
  // build up.
  if (rng() % 2) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 1; x < w; ++x)
        if (rng() % 4) f.setPixel(x, y, f.pixel(x - 1, y));
  }
  return f;
}

float offsetValue(std::mt19937& rng) {
  // The first four cases, about half of the draws, pin values random ones could easily miss: no
  // slide at all, both full slides, and offsets far out of range, infinite or not a number.
  switch (rng() % 8) {
    case 0: return 0.5f;
    case 1: return 1.0f;
    case 2: return 0.0f;
    case 3:
      return std::vector<float>{1e20f, -3e9f, std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()}[rng() % 4];
    default: return randomHostValue(rng);
  }
}

TEST(BrightShift, SequencesMatchTheLiteralAlgorithm) {
  std::mt19937 rng(404);
  // Wide rows too: long stretches of whole registers, composed over themselves from either side.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 5},   {2, 3},  {7, 3},  {8, 2},
                                                 {9, 4}, {33, 17}, {70, 5}, {67, 3}, {301, 2}};
  for (int round = 0; round < 32; ++round) {
    const auto [w, h] = sizes[round % std::size(sizes)];
    PluginInstance instance(module(), w, h, k32);
    ASSERT_TRUE(instance.valid());
    LiteralBrightShift literal(w, h);
    for (int frame = 0; frame < 10; ++frame) {
      Settings s;
      s.bypass = rng() % 6 == 0 ? randomHostValue(rng) : 0.0f;
      s.sample = rng() % 3 == 0 ? randomHostValue(rng) : 1.0f;
      s.offset = offsetValue(rng);
      s.fillGaps = randomHostValue(rng);
      const Frame picture = randomPicture(w, h, rng);
      Frame expected = picture;
      literal.process(expected, s);
      apply(instance, s);
      Frame out = picture;
      if (rng() % 2) {
        ASSERT_EQ(instance.processFrame(out.data()), FF_SUCCESS);
      } else {
        out = Frame::random(w, h, k32, rng());
        ASSERT_EQ(instance.processFrameCopy({picture.data()}, out.data()), FF_SUCCESS);
      }
      ASSERT_TRUE(framesEqual(expected, out))
          << w << "x" << h << ", round " << round << ", frame " << frame << ": bypass " << s.bypass << ", sample "
          << s.sample << ", offset " << s.offset << ", fill gaps " << s.fillGaps;
    }
  }
}

}  // namespace
