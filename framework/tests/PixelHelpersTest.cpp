// The shared pixel helpers: lightness, hue with its grey test, and line drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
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

using Points = std::vector<std::pair<int64_t, int64_t>>;

Points line(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  Points points;
  walkLine(x0, y0, x1, y1, [&](int64_t x, int64_t y) { points.emplace_back(x, y); });
  return points;
}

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
  EXPECT_EQ(line(-3, 2, 0, 1), (Points{{-3, 2}, {-2, 2}, {-1, 1}, {0, 1}}));  // 16.16 rounds down below zero
}

// The two runs in walk order are the walk itself, for every rise in a window and the largest ones.
TEST(DrawLine, NeighbourRunsAreTheWalksPixels) {
  std::vector<int64_t> rises;
  for (int64_t dy = -300; dy <= 300; ++dy) rises.push_back(dy);
  for (int64_t dy : {32767, 32768, 32769, 43690, 65535}) rises.insert(rises.end(), {dy, -dy});
  for (int64_t y0 : {int64_t{0}, int64_t{-7}, int64_t{1080}})
    for (int64_t dy : rises) {
      const NeighbourRuns runs = neighbourLineRuns(y0, y0 + dy);
      const int64_t direction = dy >= 0 ? 1 : -1;
      Points fromRuns;
      for (int64_t y = y0; y != runs.firstEnd + direction; y += direction) fromRuns.emplace_back(5, y);
      for (int64_t y = runs.secondStart; y != y0 + dy + direction; y += direction) fromRuns.emplace_back(6, y);
      ASSERT_EQ(fromRuns, line(5, y0, 6, y0 + dy)) << "from " << y0 << " rising " << dy;
    }
}

bool inside(uint32_t width, uint32_t height, int64_t x, int64_t y) {
  return x >= 0 && y >= 0 && x < width && y < height;
}

Points insideWalk(uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  Points points;
  walkLineInside(width, height, x0, y0, x1, y1, [&](int64_t x, int64_t y) {
    EXPECT_TRUE(inside(width, height, x, y)) << x << "," << y;
    points.emplace_back(x, y);
  });
  return points;
}

// The whole walk, step by step, keeping what falls inside the frame.
Points wholeWalkInside(uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  Points points;
  walkLine(x0, y0, x1, y1, [&](int64_t x, int64_t y) {
    if (inside(width, height, x, y)) points.emplace_back(x, y);
  });
  return points;
}

// The whole walk from where it comes near the frame: the walk adds an exact integer step, so after
// k steps the minor coordinate is exactly start + k x step, and the steps before that point are
// skipped rather than taken (they would be billions for these ends).
Points wholeWalkInsideFromNearTheFrame(uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t x1,
                                       int64_t y1) {
  const LineStepping line(x0, y0, x1, y1);
  const int64_t majorSize = line.steep ? height : width;
  const int64_t from =
      line.direction > 0 ? std::max(line.majorStart, int64_t{-2}) : std::min(line.majorStart, majorSize + 1);
  const int64_t to = line.direction > 0 ? std::min(line.majorEnd, majorSize + 1) : std::max(line.majorEnd, int64_t{-2});
  Points points;
  if ((to - from) * line.direction < 0) return points;
  int64_t minor = line.minorAt(from);
  for (int64_t major = from;; major += line.direction) {
    const int64_t x = line.steep ? minor >> 16 : major;
    const int64_t y = line.steep ? major : minor >> 16;
    if (inside(width, height, x, y)) points.emplace_back(x, y);
    if (major == to) break;
    minor += line.direction * line.step;
  }
  return points;
}

TEST(DrawLine, InsideWalkVisitsWhatTheWholeWalkVisitsInTheFrame) {
  std::mt19937 random(4410);
  const uint32_t sizes[][2] = {{0, 0}, {0, 5}, {5, 0}, {1, 1}, {1, 7}, {7, 1}, {13, 9}, {64, 3}, {40, 40}};
  for (int i = 0; i < 20000; ++i) {
    const auto [w, h] = sizes[i % std::size(sizes)];
    // Ends near the frame, a little way out, further out, and now and then far out.
    const int64_t reach = i % 200 == 0 ? 1 << 18 : std::vector<int64_t>{4, 60, 2000}[(i / std::size(sizes)) % 3];
    std::uniform_int_distribution<int64_t> coordinate(-reach, reach + 40);
    const int64_t x0 = coordinate(random), y0 = coordinate(random), x1 = coordinate(random), y1 = coordinate(random);
    ASSERT_EQ(insideWalk(w, h, x0, y0, x1, y1), wholeWalkInside(w, h, x0, y0, x1, y1))
        << w << "x" << h << ": (" << x0 << "," << y0 << ") to (" << x1 << "," << y1 << ")";
  }

  // Ends at the limits of 32-bit coordinates and beyond, with the frame at any point of the line.
  const int64_t extremes[] = {INT_MIN,     INT_MIN + 1, -(int64_t{1} << 33), -65537, -1, 0, 3, 9, 65536,
                              INT_MAX - 1, INT_MAX,     int64_t{1} << 33};
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{10, 7}, {1, 1}, {300, 2}}) {
    for (int64_t x0 : extremes)
      for (int64_t y0 : extremes)
        for (int64_t x1 : extremes)
          for (int64_t y1 : {int64_t{INT_MIN}, int64_t{-1}, int64_t{4}, int64_t{INT_MAX}, int64_t{1} << 33})
            ASSERT_EQ(insideWalk(w, h, x0, y0, x1, y1), wholeWalkInsideFromNearTheFrame(w, h, x0, y0, x1, y1))
                << w << "x" << h << ": (" << x0 << "," << y0 << ") to (" << x1 << "," << y1 << ")";
    for (int i = 0; i < 3000; ++i) {
      std::uniform_int_distribution<int64_t> far(INT_MIN, INT_MAX), near(-20, 320);
      const int64_t x0 = i % 2 ? near(random) : far(random), y0 = i % 3 ? near(random) : far(random);
      const int64_t x1 = far(random), y1 = i % 5 ? far(random) : near(random);
      ASSERT_EQ(insideWalk(w, h, x0, y0, x1, y1), wholeWalkInsideFromNearTheFrame(w, h, x0, y0, x1, y1))
          << w << "x" << h << ": (" << x0 << "," << y0 << ") to (" << x1 << "," << y1 << ")";
    }
  }
}

// The pixels of a line cut into tiles at the given cuts of columns and of rows (0, ..., width or height),
// each tile walked from its own span: they must be the whole frame's pixels of the line, each pixel once.
Points tiledWalk(const std::vector<uint32_t>& columnCuts, const std::vector<uint32_t>& rowCuts, int64_t x0, int64_t y0,
                 int64_t x1, int64_t y1) {
  Points points;
  for (size_t across = 0; across + 1 < columnCuts.size(); ++across)
    for (size_t band = 0; band + 1 < rowCuts.size(); ++band) {
      const PixelRect tile{columnCuts[across], columnCuts[across + 1], rowCuts[band], rowCuts[band + 1]};
      const LineSpan span = lineInRect(tile, x0, y0, x1, y1);
      for (int64_t k = 0; k < span.count; ++k) {
        const int64_t major = span.major + k * span.direction, minor = span.minor + k * span.step;
        const int64_t x = span.steep ? minor >> 16 : major, y = span.steep ? major : minor >> 16;
        EXPECT_TRUE(x >= tile.firstColumn && x < tile.endColumn && y >= tile.firstRow && y < tile.endRow)
            << x << "," << y;
        points.emplace_back(x, y);
      }
    }
  std::sort(points.begin(), points.end());
  return points;
}

std::vector<uint32_t> randomCuts(uint32_t height, std::mt19937& random) {
  std::vector<uint32_t> cuts{0, height};
  for (uint32_t n = random() % 5; n > 0; --n) cuts.push_back(random() % (height + 1));
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// Tiles entered anywhere on a line, from near ends to ends far outside 32-bit coordinates.
TEST(DrawLine, TilesTogetherGiveTheWholeLine) {
  std::mt19937 random(2506);
  const std::vector<int64_t> reaches = {6, 50, 3000, int64_t{1} << 34};
  for (int i = 0; i < 20000; ++i) {
    const uint32_t w = 1 + random() % 40, h = 1 + random() % 40;
    const int64_t reach = reaches[size_t(i) % reaches.size()];
    std::uniform_int_distribution<int64_t> coordinate(-reach, reach + 40);
    const int64_t x0 = coordinate(random), y0 = coordinate(random), x1 = coordinate(random), y1 = coordinate(random);
    Points whole = insideWalk(w, h, x0, y0, x1, y1);
    std::sort(whole.begin(), whole.end());
    const std::vector<uint32_t> columnCuts = i % 2 ? randomCuts(w, random) : std::vector<uint32_t>{0, w};
    const std::vector<uint32_t> rowCuts = randomCuts(h, random);
    ASSERT_EQ(tiledWalk(columnCuts, rowCuts, x0, y0, x1, y1), whole)
        << w << "x" << h << ", " << columnCuts.size() - 1 << " x " << rowCuts.size() - 1 << " tiles: (" << x0 << ","
        << y0 << ") to (" << x1 << "," << y1 << ")";
  }
}

// The 32-bit form writes a line from either end with stepped pointers: the same pixels as the walk,
// at any byte alignment of the frame, whole, band by band or tile by tile.
TEST(DrawLine, IntoThirtyTwoBitFramesWritesTheWalksPixels) {
  std::mt19937 random(311);
  for (int i = 0; i < 4000; ++i) {
    const uint32_t w = 1 + random() % 23, h = 1 + random() % 17;
    std::uniform_int_distribution<int64_t> coordinate(-30, 40);
    const int64_t x0 = coordinate(random), y0 = coordinate(random), x1 = coordinate(random), y1 = coordinate(random);
    const size_t offset = size_t(i) % 8, bytes = size_t{w} * h * 4;
    std::vector<uint8_t> expected(bytes, 0), whole(bytes + 8, 0), banded(bytes + 8, 0);
    walkLineInside(w, h, x0, y0, x1, y1, [&](int64_t x, int64_t y) {
      const uint32_t value = 0xA1B2C3D4u;
      std::memcpy(&expected[(size_t(y) * w + size_t(x)) * 4], &value, 4);
    });
    drawLine(whole.data() + offset, w, h, x0, y0, x1, y1, 0xA1B2C3D4u);
    const std::vector<uint32_t> cuts = randomCuts(h, random), columnCuts = randomCuts(w, random);
    for (size_t band = 0; band + 1 < cuts.size(); ++band)
      if (i % 2)
        drawLineInRows(banded.data() + offset, w, cuts[band], cuts[band + 1], x0, y0, x1, y1, 0xA1B2C3D4u);
      else
        for (size_t across = 0; across + 1 < columnCuts.size(); ++across)
          drawLineInRect(banded.data() + offset, w,
                         PixelRect{columnCuts[across], columnCuts[across + 1], cuts[band], cuts[band + 1]}, x0, y0, x1,
                         y1, 0xA1B2C3D4u);
    const std::string what = std::to_string(w) + "x" + std::to_string(h) + " at offset " + std::to_string(offset) +
                             ": (" + std::to_string(x0) + "," + std::to_string(y0) + ") to (" + std::to_string(x1) +
                             "," + std::to_string(y1) + ")";
    ASSERT_EQ(std::vector<uint8_t>(whole.begin() + long(offset), whole.begin() + long(offset + bytes)), expected)
        << what;
    ASSERT_EQ(std::vector<uint8_t>(banded.begin() + long(offset), banded.begin() + long(offset + bytes)), expected)
        << what << ", in pieces";
  }
}

TEST(DrawLine, ClippedInBothForms) {
  std::vector<uint32_t> frame(4 * 3, 0);
  drawLine(reinterpret_cast<uint8_t*>(frame.data()), 4, 3, -2, 1, INT_MAX, 1, 0xAABBCCDDu);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(frame[y * 4 + x], y == 1 ? 0xAABBCCDDu : 0u);

  auto access = createFrameBuffer(VideoInfoStruct{4, 3, FF_DEPTH_8, 0});
  std::vector<uint8_t> grey(12, 0);
  drawLine(*access, grey.data(), 1, INT_MIN, 1, INT_MAX, ffPixel{200, 200, 200, 0});
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(grey[y * 4 + x], x == 1 ? 200 : 0);
}

}  // namespace
