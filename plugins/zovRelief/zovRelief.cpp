// Vanishing-point relief: the picture's lightness is read as depth, and every pixel of a grid is
// pulled toward a centre by it, drawn as a point or as a short line pointing at the centre.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "zov/DrawLine.h"
#include "zov/Lanes.h"
#include "zov/Plugin.h"
#include "zov/SliceScratch.h"
#include "zov/WorkerPool.h"

namespace {

enum Parameter : uint32_t { kDrawLines, kPixelSkip, kLineDistance, kCenterX, kCenterY, kInvert, kLumaScale };

const ParameterInfo kParameters[] = {
    {"Draw Lines", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},      {"Pixel Skip", FF_TYPE_STANDARD, 0.0f, 1.0f, 30.0f},
    {"Line Distance", FF_TYPE_STANDARD, 0.25f, 0.0f, 1.0f}, {"Center X", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f},
    {"Center Y", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f},       {"Invert", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Luma Scale", FF_TYPE_STANDARD, 1.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV02", "zovRelief", 1, 4, "Relief", "zov displacement effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 0},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 1},
};

constexpr float kOneIn255 = 0.003921569f;
constexpr uint32_t kOpaque = 0xFF000000u;  // the alpha byte of a little-endian pixel word

// What one frame is built with.
struct Relief {
  int64_t cx;
  int64_t cy;
  int64_t step;     // grid step, at least 1
  float lineShare;  // e
  float keep;       // k = 1 - f
  bool invert;
  bool lines;
  double weight[256];  // w for each lightness: 1 keeps a pixel in place, 0 moves it onto the centre
  // Every weight and the line share within 0..1: each point and line lies between its source and the
  // centre (where distances are exact in single precision).
  bool towardCentre;
};

// One quadrant pass: columns from the left or the right edge, rows from the top or the bottom.
struct Pass {
  bool left;
  bool top;
};
constexpr Pass kPasses[] = {{true, true}, {false, true}, {true, false}, {false, false}};

// Grid positions of one pass along an axis that lie inside the frame, in visiting order: from one
// edge toward the centre, which they may reach; positions past the frame are skipped.
struct Walk {
  int64_t first;
  int64_t delta;
  int64_t count;

  int64_t at(int64_t i) const { return first + i * delta; }
};

Walk walkToward(bool fromStart, int64_t centre, uint32_t size, int64_t step) {
  const int64_t span =
      fromStart ? std::min<int64_t>(centre, int64_t{size} - 1) : int64_t{size} - 1 - std::max<int64_t>(centre, 0);
  const int64_t count = span < 0 ? 0 : span / step + 1;
  return fromStart ? Walk{0, step, count} : Walk{int64_t{size} - 1, -step, count};
}

// The grid rows of a pass whose points and lines can touch the tile: moved toward the centre, what a
// row y draws lies between y and the centre row.
Walk rowsReaching(const Relief& r, bool top, uint32_t h, const PixelRect& tile) {
  Walk rows = walkToward(top, r.cy, h, r.step);
  if (!r.towardCentre) return rows;
  const int64_t reachable = top ? (r.cy < tile.firstRow ? 0 : (int64_t{tile.endRow} - 1) / r.step + 1)
                                : (r.cy >= tile.endRow ? 0 : (int64_t{h} - 1 - tile.firstRow) / r.step + 1);
  rows.count = std::min(rows.count, reachable);
  return rows;
}

// Whether a pass's points and lines can touch the tile's columns: moved toward the centre, those of the
// left passes lie left of the centre column or on it, those of the right passes right of it or on it.
bool columnsReached(const Relief& r, bool left, const PixelRect& tile) {
  if (!r.towardCentre) return true;
  return left ? r.cx >= tile.firstColumn : r.cx < tile.endColumn;
}

uint32_t lightnessOf(uint32_t pixel) {
  return lightness(static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8), static_cast<uint8_t>(pixel >> 16));
}

// A distance from the centre in single precision, then in double for the product with a weight.
double distanceOf(int64_t a) { return static_cast<double>(static_cast<float>(a)); }

// One visited pixel, moved: where it lands, where its line ends, and its value.
struct Moved {
  int64_t px, py, ex, ey;
  uint32_t value;
};

// Any parameters: saturating conversions and 64-bit sums.
Moved moveAnyway(const Relief& r, const Pass& pass, int64_t x, int64_t y, uint32_t pixel) {
  const double weight = r.weight[lightnessOf(pixel)];
  const int64_t bx = truncateToInt(distanceOf(pass.left ? r.cx - x : x - r.cx) * weight);
  const int64_t by = truncateToInt(distanceOf(pass.top ? r.cy - y : y - r.cy) * weight);
  Moved m;
  m.px = pass.left ? r.cx - bx : r.cx + bx;
  m.py = pass.top ? r.cy - by : r.cy + by;
  m.ex = m.px + truncateToInt(static_cast<float>(r.cx - m.px) * r.lineShare);
  m.ey = m.py + truncateToInt(static_cast<float>(r.cy - m.py) * r.lineShare);
  m.value = pixel | kOpaque;
  return m;
}

void place(uint8_t* out, uint32_t w, uint32_t h, const Relief& r, const Moved& m) {
  if (r.lines)
    drawLine(out, w, h, m.px, m.py, m.ex, m.ey, m.value);
  else if (static_cast<uint64_t>(m.px) < w && static_cast<uint64_t>(m.py) < h)
    lanes::storeWord(out + 4 * (static_cast<size_t>(m.py) * w + static_cast<size_t>(m.px)), m.value);
}

// Any parameters, one pixel at a time, the whole frame.
void buildPassAnyway(const Relief& r, const Pass& pass, const uint8_t* source, uint8_t* out, uint32_t w, uint32_t h) {
  const Walk columns = walkToward(pass.left, r.cx, w, r.step);
  const Walk rows = walkToward(pass.top, r.cy, h, r.step);
  for (int64_t i = 0; i < columns.count; ++i) {
    const int64_t x = columns.at(i);
    for (int64_t j = 0; j < rows.count; ++j) {
      const int64_t y = rows.at(j);
      const uint32_t pixel = lanes::loadWord(source + 4 * (static_cast<size_t>(y) * w + static_cast<size_t>(x)));
      place(out, w, h, r, moveAnyway(r, pass, x, y, pixel));
    }
  }
}

// Bounds within which no conversion saturates and every sum fits in 32 bits; beyond them frames are
// built one pixel at a time.
constexpr int64_t kLargestSize = int64_t{1} << 20;
constexpr double kLargestOffset = double(int64_t{1} << 29);

bool withinLanes(const Relief& r, uint32_t w, uint32_t h) {
  if (w > kLargestSize || h > kLargestSize || std::llabs(r.cx) > kLargestSize || std::llabs(r.cy) > kLargestSize)
    return false;
  double largestWeight = 0.0;
  for (double weight : r.weight) {
    if (!std::isfinite(weight)) return false;
    largestWeight = std::max(largestWeight, std::fabs(weight));
  }
  const double largestMove = largestWeight * double(4 * kLargestSize);  // a distance is below 2 x kLargestSize
  if (!(largestMove < kLargestOffset)) return false;
  return !r.lines || (std::isfinite(r.lineShare) && (largestMove + 1.0) * std::fabs(r.lineShare) < kLargestOffset);
}

// Moved and cleared a piece at a time, while the piece is in the cache.
constexpr size_t kClearingBytes = size_t{16} << 10;

void moveAsideAndClear(uint8_t* frame, uint8_t* aside, size_t bytes) {
  for (size_t at = 0; at < bytes; at += kClearingBytes) {
    const size_t piece = std::min(kClearingBytes, bytes - at);
    std::memcpy(aside + at, frame + at, piece);
    std::memset(frame + at, 0, piece);
  }
}

// Where a point that falls off the frame lands.
constexpr uint32_t kNowhere = UINT32_MAX;

#define ZOV_LANE_KERNELS "ReliefLanes.inc"
#include "zov/LaneKernels.h"

class ffInstance final : public FrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FrameInstance(plugin, video, 1), scratch_(size_t{video.frameHeight} * kScratchWordsPerRow + 2) {}

  // The picture moves to the working frame, and the host's frame is cleared behind it in the same pass,
  // so the relief is built straight into the host's frame.
  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    auto* pixels = static_cast<uint8_t*>(frame);
    uint8_t* picture = workingFrame();
    forEachRowSlice(static_cast<int>(height()), [&](int firstRow, int endRow) {
      moveAsideAndClear(pixels + firstRow * rowBytes(), picture + firstRow * rowBytes(),
                        (endRow - firstRow) * rowBytes());
    });
    build(picture, pixels, false);
    return FF_SUCCESS;
  }

  // Built straight into the output; only an output that is the input itself goes through the working frame.
  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    if (frames.numInputFrames < 1 || !frames.ppInputFrames || !frames.ppInputFrames[0] || !frames.pOutputFrame)
      return FF_FAIL;
    const void* input = frames.ppInputFrames[0];
    if (input == frames.pOutputFrame) return processFrame(frames.pOutputFrame);
    build(static_cast<const uint8_t*>(input), static_cast<uint8_t*>(frames.pOutputFrame), true);
    return FF_SUCCESS;
  }

 private:
  // The widest set's block, kFields words of eight lanes per grid row, and its marks.
  static constexpr size_t kScratchWordsPerRow = avx2::kRowWords + 1;
  static_assert(avx2::kRowWords >= sse2::kRowWords);

  size_t rowBytes() const { return 4 * size_t{width()}; }

  Relief relief() const {
    Relief r;
    r.cx = truncateToInt(static_cast<double>(width()) * static_cast<double>(paramFloat(kCenterX)));
    r.cy = truncateToInt(static_cast<double>(height()) * static_cast<double>(paramFloat(kCenterY)));
    r.step = std::max(paramInt(kPixelSkip), 1);
    r.lineShare = paramFloat(kLineDistance);
    r.keep = 1.0f - paramFloat(kLumaScale);
    r.invert = paramBool(kInvert);
    r.lines = paramBool(kDrawLines);
    r.towardCentre = !r.lines || (r.lineShare >= 0.0f && r.lineShare <= 1.0f);
    for (int l = 0; l < 256; ++l) {
      float w0 = static_cast<float>(l) * kOneIn255;
      if (r.invert) w0 = 1.0f - w0;
      const double w = static_cast<double>(w0);
      r.weight[l] = w + (1.0 - w) * static_cast<double>(r.keep);
      r.towardCentre = r.towardCentre && r.weight[l] >= 0.0 && r.weight[l] <= 1.0;
    }
    return r;
  }

  // Tiles of the output over the pool; the output is cleared first where it is not yet.
  void build(const uint8_t* source, uint8_t* out, bool clear) {
    const Relief r = relief();
    const uint32_t w = width(), h = height();
    if (clear) {
      forEachRowSlice(static_cast<int>(h), [&](int firstRow, int endRow) {
        std::memset(out + firstRow * rowBytes(), 0, (endRow - firstRow) * rowBytes());
      });
    }
    if (!withinLanes(r, w, h)) {
      for (const Pass& pass : kPasses) buildPassAnyway(r, pass, source, out, w, h);
      return;
    }
    cutTiles(r);
    // Two or three bands move little beyond their own rows; more re-move the middle rows many times over.
    if (!r.lines && tiles_.size() >= 4 && buildPointsByLanding(r, source, out)) return;
    forEachRowSlice(static_cast<int>(tiles_.size()), 1, [&](int firstTile, int endTile) {
      const SliceScratch<uint32_t>::Loan scratch(scratch_);
      for (auto t = static_cast<size_t>(firstTile); t < static_cast<size_t>(endTile); ++t)
        ZOV_ON_LANES(buildWithLanes(r, source, out, w, h, tiles_[t], scratch.get()));
    });
  }

  // Points over many bands: where each visited pixel lands is found once, spread over the pool, then
  // each band places the points landing in it, reading the landings of the rows that can reach it
  // instead of moving their pixels again. False, doing nothing, without memory for the landings.
  bool buildPointsByLanding(const Relief& r, const uint8_t* source, uint8_t* out) {
    const uint32_t w = width(), h = height();
    if (uint64_t{w} * h >= kNowhere) return false;
    int64_t blocks[4], bases[5] = {0};
    const int64_t blockColumns = ZOV_ON_LANES(blockColumns());
    for (size_t p = 0; p < 4; ++p) {
      const Walk columns = walkToward(kPasses[p].left, r.cx, w, r.step);
      const Walk rows = walkToward(kPasses[p].top, r.cy, h, r.step);
      blocks[p] = (columns.count + blockColumns - 1) / blockColumns;
      bases[p + 1] = bases[p] + columns.count * rows.count;
    }
    try {
      landing_.resize(static_cast<size_t>(bases[4]));
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Blocks of columns of all four passes, numbered one after another.
    const int64_t allBlocks = blocks[0] + blocks[1] + blocks[2] + blocks[3];
    forEachRowSlice(static_cast<int>(allBlocks), 1, [&](int firstUnit, int endUnit) {
      const SliceScratch<uint32_t>::Loan scratch(scratch_);
      int64_t passFirst = 0;
      for (size_t p = 0; p < 4; passFirst += blocks[p], ++p) {
        const int64_t first = std::max<int64_t>(firstUnit - passFirst, 0);
        const int64_t end = std::min<int64_t>(endUnit - passFirst, blocks[p]);
        if (first < end)
          ZOV_ON_LANES(landPassAt(p, r, source, w, h, first, end, scratch.get(), landing_.data() + bases[p]));
      }
    });
    forEachRowSlice(static_cast<int>(tiles_.size()), 1, [&](int firstTile, int endTile) {
      for (auto t = static_cast<size_t>(firstTile); t < static_cast<size_t>(endTile); ++t)
        for (size_t p = 0; p < 4; ++p)
          ZOV_ON_LANES(placeLandedPass(r, kPasses[p], source, out, w, h, landing_.data() + bases[p], tiles_[t]));
    });
    return true;
  }

  // Each tile takes every point and line that touches it, so the work is cut where few cross: into bands
  // of rows, and, for lines short of the centre, each band either side of the centre column, which lines
  // of one side never pass (the column itself, where both sides' dark pixels land, is a tile of its
  // own). Lines that reach the centre all cross its rows, which thinner bands share out better: four a
  // thread. Bands nearest the centre row hold the most and go first, so the last to finish are short ones.
  void cutTiles(const Relief& r) {
    const uint32_t w = width(), h = height();
    const auto threads = static_cast<uint32_t>(workerThreadCount());
    const bool split = threads > 1 && r.lines && r.towardCentre && r.lineShare < 1.0f && r.cx >= 0 && r.cx < int64_t{w};
    // One thread takes the whole frame at once: no tile's marks to make, nothing walked twice.
    const uint32_t bandsPerThread = threads == 1 ? 1 : r.lines && !split ? 4 : 1;
    const uint32_t bands = std::clamp<uint32_t>(bandsPerThread * threads, 1, std::max(h / 8, 1u));
    const auto cx = static_cast<uint32_t>(split ? r.cx : 0);
    order_.resize(bands);
    for (uint32_t b = 0; b < bands; ++b) order_[b] = b;
    const auto middle = [&](uint32_t b) { return int64_t{h} * (2 * b + 1) / (2 * int64_t{bands}); };
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
      return std::llabs(middle(a) - r.cy) < std::llabs(middle(b) - r.cy);
    });
    tiles_.clear();
    if (split) tiles_.push_back(PixelRect{cx, cx + 1, 0, h});
    for (uint32_t b : order_) {
      const auto firstRow = static_cast<uint32_t>(uint64_t{h} * b / bands);
      const auto endRow = static_cast<uint32_t>(uint64_t{h} * (b + 1) / bands);
      if (!split) {
        tiles_.push_back(PixelRect{0, w, firstRow, endRow});
        continue;
      }
      if (cx > 0) tiles_.push_back(PixelRect{0, cx, firstRow, endRow});
      if (cx + 1 < w) tiles_.push_back(PixelRect{cx + 1, w, firstRow, endRow});
    }
  }

  // Per tile: the moved pixels of a block of grid columns, a row per grid row, and their marks.
  SliceScratch<uint32_t> scratch_;
  // Where each visited pixel of the four passes landed, pass after pass, when points go by landings.
  std::vector<uint32_t> landing_;
  // This frame's tiles in the order they are handed out, and the bands' order they are cut in.
  std::vector<PixelRect> tiles_;
  std::vector<uint32_t> order_;
};

// Frames are addressed four bytes a pixel: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
