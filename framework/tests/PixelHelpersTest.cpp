// The shared pixel helpers: lightness, hue with its grey test, and line drawing.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "zov/DrawLine.h"
#include "zov/Hue.h"
#include "zov/PixelFormat.h"

namespace {

TEST(Lightness, MinPlusMaxHalvedDown) {
  EXPECT_EQ(lightness(10, 200, 90), 105);
  EXPECT_EQ(lightness(0, 0, 255), 127);
  EXPECT_EQ(lightness(255, 255, 255), 255);
  EXPECT_EQ(lightness(ffPixel{3, 4, 6, 0}), 4);
}

// Exact: the hue's single-precision steps are fixed, and keys compare hues with band ends that sit on them.
TEST(Hue, PrimariesGreysAndTiesExactly) {
  struct Case {
    uint8_t blue, green, red;
    float hue;
    bool grey;
  };
  const Case cases[] = {
      {0, 0, 255, 0.0f, false},
      {0, 255, 0, 120.0f, false},
      {255, 0, 0, 240.0f, false},
      {255, 255, 0, 180.0f, false},
      {128, 128, 128, 0.0f, true},
      {0, 0, 0, 0.0f, true},
      {50, 200, 0, 135.0f, false},
      {0, 255, 255, 60.0f, false},
      {255, 0, 255, 300.0f, false},
      // Just under red, just above it, and a hue the float steps leave a little short of 30.
      {1, 0, 255, 0x1.67c3c4p+8f, false},
      {0, 1, 255, 0x1.e1e1e4p-3f, false},
      {10, 20, 30, 0x1.dffffcp+4f, false},
  };
  for (const Case& c : cases) {
    const HueOf h = hueOf(c.blue, c.green, c.red);
    EXPECT_EQ(h.grey, c.grey) << int{c.blue} << "," << int{c.green} << "," << int{c.red};
    EXPECT_EQ(h.hue, c.hue) << int{c.blue} << "," << int{c.green} << "," << int{c.red};
  }
  EXPECT_EQ(hueOf(0, 0, 255).lightness, 0.5f);
  EXPECT_EQ(hueOf(128, 128, 128).lightness, 0x1.010102p-1f);
}

std::vector<std::pair<int, int>> line(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> points;
  walkLine(x0, y0, x1, y1, [&](int64_t x, int64_t y) { points.emplace_back(int(x), int(y)); });
  return points;
}

using Points = std::vector<std::pair<int, int>>;

TEST(DrawLine, FixedPointStepping) {
  EXPECT_EQ(line(2, 3, 2, 3), (Points{{2, 3}}));
  EXPECT_EQ(line(0, 0, 3, 0), (Points{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  EXPECT_EQ(line(3, 0, 0, 0), (Points{{3, 0}, {2, 0}, {1, 0}, {0, 0}}));
  EXPECT_EQ(line(0, 0, 2, 2), (Points{{0, 0}, {1, 1}, {2, 2}}));  // |dx| = |dy|: x is major
  EXPECT_EQ(line(0, 0, 4, 1), (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}));
  EXPECT_EQ(line(0, 0, 1, 3), (Points{{0, 0}, {0, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(line(4, 1, 0, 0), (Points{{4, 1}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}));  // not the mirror of the way up
  EXPECT_EQ(line(0, 3, 0, 1), (Points{{0, 3}, {0, 2}, {0, 1}}));
  EXPECT_EQ(line(-1, 0, 1, -2), (Points{{-1, 0}, {0, -1}, {1, -2}}));
}

TEST(DrawLine, ClippedInBothForms) {
  std::vector<uint32_t> frame(4 * 3, 0);
  drawLine(frame.data(), 4, 3, -2, 1, 6, 1, 0xAABBCCDDu);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(frame[y * 4 + x], y == 1 ? 0xAABBCCDDu : 0u);

  auto access = createFrameBuffer(VideoInfoStruct{4, 3, FF_DEPTH_8, 0});
  std::vector<uint8_t> grey(12, 0);
  drawLine(*access, grey.data(), 1, -5, 1, 10, ffPixel{200, 200, 200, 0});
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(grey[y * 4 + x], x == 1 ? 200 : 0);
}

// The clipped walk gives exactly the in-frame pixels of the full walk, in order, for lines that start,
// end or pass outside the frame, down to single pixels and lines far longer than the frame.
TEST(DrawLine, ClippedWalkKeepsExactlyTheInsidePixels) {
  std::mt19937 random(14);
  std::uniform_int_distribution<int> near(-12, 20);
  std::uniform_int_distribution<int> far(-70000, 70000);
  for (int n = 0; n < 4000; ++n) {
    const bool wide = n % 4 == 0;
    const int x0 = wide ? far(random) : near(random), y0 = near(random);
    const int x1 = near(random), y1 = wide ? far(random) : near(random);
    const int64_t width = 1 + n % 9, height = 1 + n % 7;
    Points inside;
    for (const auto& [x, y] : line(x0, y0, x1, y1))
      if (x >= 0 && y >= 0 && x < width && y < height) inside.emplace_back(x, y);
    Points clipped;
    walkLineInside(x0, y0, x1, y1, width, height, [&](int64_t x, int64_t y) { clipped.emplace_back(int(x), int(y)); });
    ASSERT_EQ(clipped, inside) << x0 << "," << y0 << " to " << x1 << "," << y1 << " in " << width << "x" << height;
  }
}

}  // namespace
