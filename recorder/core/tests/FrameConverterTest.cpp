// Frame conversion: every depth pair, resampling weights, the enlarged edges, and the fast paths
// against a plain transcription of the algorithm.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "zov/recorder/FrameConverter.h"
#include "zov/test/Frame.h"

using namespace zov::recorder;

// The largest single allocation since a test last cleared it, to show what a converter holds.
std::atomic<size_t> largestAllocation{0};

// Out of line, so the compiler does not pair our free with the library's own new.
[[gnu::noinline]] void* operator new(size_t bytes) {
  size_t seen = largestAllocation.load();
  while (bytes > seen && !largestAllocation.compare_exchange_weak(seen, bytes)) {
  }
  if (void* memory = std::malloc(bytes ? bytes : 1)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace {

using zov::test::Frame;
using zov::test::framesEqual;

float clampTo(float v, float bottom, float top) { return v < bottom ? bottom : (v > top ? top : v); }

// The algorithm as written: expand to 32 bits, resample with floats when the sizes differ, pack.
// Enlarged footprints cut by the edge keep their centre inside, take the nearer corner when they have
// no area, and clamp each value to 0..255.
Frame reference(const Frame& source, uint32_t wd, uint32_t hd, uint32_t outputDepth) {
  const uint32_t ws = source.width(), hs = source.height();
  std::vector<uint8_t> data(size_t{ws} * hs * 4);
  for (size_t i = 0; i < size_t{ws} * hs; ++i) {
    const uint8_t* s = source.data() + i * source.access().bytesPerPixel();
    uint8_t* d = &data[i * 4];
    switch (source.depthCode()) {
      case 0: {
        const unsigned p = s[0] | (s[1] << 8);
        d[0] = static_cast<uint8_t>((p & 0x1F) << 3);
        d[1] = static_cast<uint8_t>(((p >> 5) & 0x3F) << 2);
        d[2] = static_cast<uint8_t>((p >> 11) << 3);
        d[3] = 255;
        break;
      }
      case 1: d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255; break;
      case 2: std::memcpy(d, s, 4); break;
      case 3: d[0] = d[1] = d[2] = s[0], d[3] = 255; break;
    }
  }
  if (ws != wd || hs != hd) {
    std::vector<uint8_t> scaled(size_t{wd} * hd * 4);
    const float sx = static_cast<float>(ws) / static_cast<float>(wd);
    const float sy = static_cast<float>(hs) / static_cast<float>(hd);
    const float right = static_cast<float>(ws - 1), bottom = static_cast<float>(hs - 1);
    auto at = [&](float x, float y) { return &data[(static_cast<uint32_t>(y) * ws + static_cast<uint32_t>(x)) * 4]; };
    for (uint32_t y = 0; y < hd; ++y) {
      const float y0 = clampTo((static_cast<float>(y) - 0.5f) * sy, 0, bottom);
      const float y1 = clampTo((static_cast<float>(y) + 0.5f) * sy, 0, bottom);
      const float yc = clampTo(static_cast<float>(y) * sy, y0, y1);
      for (uint32_t x = 0; x < wd; ++x) {
        const float x0 = clampTo((static_cast<float>(x) - 0.5f) * sx, 0, right);
        const float x1 = clampTo((static_cast<float>(x) + 0.5f) * sx, 0, right);
        const float xc = clampTo(static_cast<float>(x) * sx, x0, x1);
        uint8_t* out = &scaled[(size_t{y} * wd + x) * 4];
        const float area = (x1 - x0) * (y1 - y0);
        if (area == 0) {
          std::memcpy(out, at(xc - x0 <= x1 - xc ? x0 : x1, yc - y0 <= y1 - yc ? y0 : y1), 4);
          continue;
        }
        const uint8_t *p00 = at(x0, y0), *p10 = at(x1, y0), *p01 = at(x0, y1), *p11 = at(x1, y1);
        const float inv = 1 / area;
        for (int c = 0; c < 4; ++c) {
          const float v = p01[c] * inv * (x1 - xc) * (yc - y0) + p00[c] * inv * (x1 - xc) * (y1 - yc) +
                          p11[c] * inv * (xc - x0) * (yc - y0) + p10[c] * inv * (xc - x0) * (y1 - yc);
          out[c] = static_cast<uint8_t>(static_cast<int>(clampTo(v, 0, 255)));
        }
      }
    }
    data = scaled;
  }
  Frame output(wd, hd, outputDepth);
  for (size_t i = 0; i < size_t{wd} * hd; ++i) {
    const uint8_t* s = &data[i * 4];
    uint8_t* d = output.data() + i * output.access().bytesPerPixel();
    switch (outputDepth) {
      case 3: d[0] = static_cast<uint8_t>((std::max({s[0], s[1], s[2]}) + std::min({s[0], s[1], s[2]})) / 2); break;
      case 0: {
        const unsigned w = ((s[2] >> 3) << 11) | ((s[1] >> 2) << 5) | (s[0] >> 3);
        d[0] = static_cast<uint8_t>(w), d[1] = static_cast<uint8_t>(w >> 8);
        break;
      }
      case 1: std::memcpy(d, s, 3); break;
      case 2: std::memcpy(d, s, 4); break;
    }
  }
  return output;
}

Frame convert(const Frame& source, uint32_t wd, uint32_t hd, uint32_t outputDepth, Simd simd = simdLevel()) {
  auto converter =
      FrameConverter::create({source.width(), source.height(), source.depthCode(), 0}, {wd, hd, outputDepth, 0}, simd);
  Frame output(wd, hd, outputDepth);
  if (!converter) {
    ADD_FAILURE() << "no converter";
    return output;
  }
  converter->convert(source.data(), output.data());
  return output;
}

constexpr uint32_t kDepths[] = {0, 1, 2, 3};

TEST(FrameConverter, EveryDepthPairMatchesTheAlgorithm) {
  struct Size {
    uint32_t ws, hs, wd, hd;
  };
  // Equal sizes (with chunk and vector tails), reductions, enlargements, one axis changed, mixed,
  // and sides of a single pixel.
  const Size sizes[] = {{37, 5, 37, 5}, {1100, 2, 1100, 2}, {64, 48, 32, 24}, {50, 40, 17, 13},
                        {7, 5, 23, 19}, {9, 6, 9, 11},      {9, 6, 4, 6},     {20, 6, 7, 15},
                        {1, 6, 1, 3},   {1, 1, 5, 4},       {6, 5, 1, 1},     {3, 1, 8, 1}};
  uint32_t seed = 1;
  for (const Size& s : sizes)
    for (uint32_t from : kDepths)
      for (uint32_t to : kDepths) {
        const Frame source = Frame::random(s.ws, s.hs, from, seed++);
        const Frame expected = reference(source, s.wd, s.hd, to);
        for (Simd simd : {Simd::sse2, Simd::avx2})
          EXPECT_TRUE(framesEqual(expected, convert(source, s.wd, s.hd, to, simd)))
              << s.ws << "x" << s.hs << " depth " << from << " to " << s.wd << "x" << s.hd << " depth " << to
              << (simd == Simd::sse2 ? " (SSE2)" : " (AVX2)");
      }
  if (simdLevel() != Simd::avx2) GTEST_SKIP() << "AVX2 not allowed here (processor or ZOV_SIMD): only SSE2 was tested";
}

TEST(FrameConverter, PixelRulesOfEachDepth) {
  struct Case {
    const char* what;
    uint32_t from;
    std::vector<uint8_t> pixel;
    uint32_t to;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"16-bit white widens without filling low bits", 0, {0xFF, 0xFF}, 2, {248, 252, 248, 255}},
      {"and narrows back to the same word", 0, {0xFF, 0xFF}, 0, {0xFF, 0xFF}},
      {"16-bit red channel only", 0, {0x00, 0xF8}, 1, {0, 0, 248}},
      {"24-bit gains alpha 255", 1, {1, 2, 3}, 2, {1, 2, 3, 255}},
      {"32-bit drops alpha", 2, {1, 2, 3, 4}, 1, {1, 2, 3}},
      {"32-bit keeps alpha", 2, {1, 2, 3, 4}, 2, {1, 2, 3, 4}},
      {"8-bit output is the lightness", 2, {10, 200, 90, 0}, 3, {105}},
      {"8-bit source becomes grey with alpha 255", 3, {77}, 2, {77, 77, 77, 255}},
      {"32-bit to 16-bit drops low bits", 2, {7, 3, 7, 9}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    Frame source(1, 1, c.from);
    std::memcpy(source.data(), c.pixel.data(), c.pixel.size());
    EXPECT_EQ(convert(source, 1, 1, c.to).bytes(), c.expected) << c.what;
  }
}

TEST(FrameConverter, HalvingAveragesTheFootprintCorners) {
  const Frame source = Frame::random(640, 480, 2, 7);
  const Frame output = convert(source, 320, 240, 2);
  EXPECT_TRUE(framesEqual(reference(source, 320, 240, 2), output));
  struct Check {
    const char* what;
    uint32_t x, y;
    std::vector<std::pair<uint32_t, uint32_t>> corners;
  };
  const Check checks[] = {
      {"inner pixel: columns 2x-1, 2x+1 and rows 2y-1, 2y+1", 100, 50, {{199, 99}, {201, 99}, {199, 101}, {201, 101}}},
      {"first column: column 0 alone, rows blended", 0, 50, {{0, 99}, {0, 101}}},
      {"first row: row 0 alone, columns blended", 100, 0, {{199, 0}, {201, 0}}},
      {"corner: one pixel", 0, 0, {{0, 0}}},
  };
  for (const Check& check : checks) {
    std::vector<ffPixel> corners;
    for (auto [x, y] : check.corners) corners.push_back(source.pixel(x, y));
    const ffPixel out = output.pixel(check.x, check.y);
    for (int c = 0; c < 4; ++c) {
      int sum = 0;
      for (const ffPixel& p : corners) sum += (&p.blue)[c];
      const int expected = sum / static_cast<int>(corners.size());
      // Quarter and half weights are exact in floating point: the mean, rounded down.
      EXPECT_EQ((&out.blue)[c], expected) << check.what << ", byte " << c;
    }
  }
}

TEST(FrameConverter, OneAxisChangedBlendsTheOtherWithItsLeftNeighbour) {
  const Frame source = Frame::random(8, 6, 2, 11);
  const Frame output = convert(source, 8, 3, 2);
  // Row 1 of the output: footprint rows 1 and 3 blended equally; columns x - 1 and x blended equally.
  const ffPixel out = output.pixel(5, 1);
  const ffPixel corners[] = {source.pixel(4, 1), source.pixel(5, 1), source.pixel(4, 3), source.pixel(5, 3)};
  for (int c = 0; c < 4; ++c) {
    int sum = 0;
    for (const ffPixel& p : corners) sum += (&p.blue)[c];
    EXPECT_EQ((&out.blue)[c], sum / 4) << "byte " << c;
  }
  // The last column has only itself to the right: column 7 alone.
  const ffPixel last = output.pixel(7, 1);
  EXPECT_EQ(last.red, (source.pixel(7, 1).red + source.pixel(7, 3).red) / 2);
}

TEST(FrameConverter, EnlargedEdgesStayWithinTheSourceValues) {
  for (const auto& [ws, hs, wd, hd] : {std::array<uint32_t, 4>{4, 3, 10, 7}, {2, 2, 9, 9}, {64, 48, 100, 75}}) {
    // Blue climbs to the right, green downwards: a blend that reaches past the edge would overshoot.
    Frame source(ws, hs, 2);
    for (uint32_t y = 0; y < hs; ++y)
      for (uint32_t x = 0; x < ws; ++x)
        source.setPixel(
            x, y,
            {static_cast<uint8_t>(50 + 150 * x / (ws - 1)), static_cast<uint8_t>(60 + 140 * y / (hs - 1)), 40, 255});
    const Frame output = convert(source, wd, hd, 2);
    for (uint32_t y = 0; y < hd; ++y)
      for (uint32_t x = 0; x < wd; ++x) {
        const ffPixel p = output.pixel(x, y);
        // A blend may fall one short of its lowest corner through rounding, never further.
        EXPECT_TRUE(p.blue >= 49 && p.blue <= 200 && p.green >= 59 && p.green <= 200 && p.red >= 39 && p.red <= 40 &&
                    p.alpha >= 254)
            << ws << "x" << hs << " to " << wd << "x" << hd << " at (" << x << ", " << y << "): " << p;
      }
    // The last output pixel lies beyond the last source centre: it is the corner pixel itself.
    EXPECT_EQ(output.pixel(wd - 1, hd - 1), source.pixel(ws - 1, hs - 1));
  }
}

TEST(FrameConverter, RefusesFormatsWithoutFramesOrTooLarge) {
  const VideoInfoStruct good{8, 8, 2, 0};
  const VideoInfoStruct bad[] = {{8, 8, 4, 0},     {0, 8, 2, 0},     {8, 0, 2, 0},
                                 {16385, 1, 2, 0}, {1, 16385, 0, 0}, {65536, 16384, 0, 0}};
  for (const VideoInfoStruct& format : bad) {
    EXPECT_EQ(FrameConverter::create(format, good), nullptr) << format.frameWidth << "x" << format.frameHeight;
    EXPECT_EQ(FrameConverter::create(good, format), nullptr) << format.frameWidth << "x" << format.frameHeight;
  }
  // At the limit, a same-size 32-bit converter needs no frame-sized buffer of its own.
  EXPECT_NE(FrameConverter::create({16384, 16384, 2, 0}, {16384, 16384, 2, 0}), nullptr);
  EXPECT_NE(FrameConverter::create({16384, 1, 0, 0}, good), nullptr);
  EXPECT_NE(FrameConverter::create(good, {8, 8, 3, 0}), nullptr) << "8-bit output";
}

TEST(FrameConverter, MemoryIsBoundedByTheOutputAndAFewSourceRows) {
  // A large narrow source resampled to a small output: no whole-frame buffer of widened pixels.
  largestAllocation = 0;
  auto converter = FrameConverter::create({4096, 4096, 0, 0}, {64, 48, 1, 0});
  ASSERT_NE(converter, nullptr);
  EXPECT_LE(largestAllocation.load(), size_t{4096} * 4 * 2);

  // And a conversion allocates nothing.
  const Frame source = Frame::random(640, 480, 1, 7);
  converter = FrameConverter::create({640, 480, 1, 0}, {320, 240, 0, 0});
  Frame output(320, 240, 0);
  largestAllocation = 0;
  converter->convert(source.data(), output.data());
  EXPECT_EQ(largestAllocation.load(), 0u);
}

}  // namespace
