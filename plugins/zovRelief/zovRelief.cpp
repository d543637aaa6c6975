// Vanishing-point relief: the picture's lightness is read as depth, and every pixel of a grid is
// pulled toward a centre by it, drawn as a point or as a short line pointing at the centre.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zov/Plugin.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

void place(uint32_t* out, uint32_t w, uint32_t h, const Relief& r, const Moved& m) {
  if (r.lines)
    drawLine(out, w, h, m.px, m.py, m.ex, m.ey, m.value);
  else if (static_cast<uint64_t>(m.px) < w && static_cast<uint64_t>(m.py) < h)
    out[static_cast<size_t>(m.py) * w + static_cast<size_t>(m.px)] = m.value;
}

// Any parameters, one pixel at a time.
void buildPassAnyway(const Relief& r, const Pass& pass, const uint32_t* source, uint32_t* out, uint32_t w, uint32_t h) {
  const Walk columns = walkToward(pass.left, r.cx, w, r.step);
  const Walk rows = walkToward(pass.top, r.cy, h, r.step);
  for (int64_t i = 0; i < columns.count; ++i) {
    const int64_t x = columns.at(i);
    for (int64_t j = 0; j < rows.count; ++j) {
      const int64_t y = rows.at(j);
      place(out, w, h, r, moveAnyway(r, pass, x, y, source[static_cast<size_t>(y) * w + static_cast<size_t>(x)]));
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

#ifdef __SSE2__
namespace lanes {

// Lightness of four pixels, one per 32-bit lane.
__m128i lightness4(__m128i pixels) {
  const __m128i green = _mm_srli_epi32(pixels, 8);
  const __m128i red = _mm_srli_epi32(pixels, 16);
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i mx = _mm_and_si128(_mm_max_epu8(_mm_max_epu8(pixels, green), red), byte);
  const __m128i mn = _mm_and_si128(_mm_min_epu8(_mm_min_epu8(pixels, green), red), byte);
  return _mm_srli_epi32(_mm_add_epi32(mx, mn), 1);
}

// trunc(a x b) of four lanes, a and b each as two pairs of doubles.
__m128i truncatedProducts(__m128d aLow, __m128d aHigh, __m128d bLow, __m128d bHigh) {
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_mul_pd(aLow, bLow)), _mm_cvttpd_epi32(_mm_mul_pd(aHigh, bHigh)));
}

// Four moved pixels of a block of four grid columns in one row, kept until they are placed in
// visiting order.
struct MovedRow {
  alignas(16) int32_t px[4];
  alignas(16) int32_t py[4];
  alignas(16) int32_t ex[4];
  alignas(16) int32_t ey[4];
  alignas(16) uint32_t value[4];
};

// Moves the pixels of four grid columns of a pass, from column number `first` of the walk on, four
// at a time in each row; returns how many of the four columns there are.
template <bool kLeft, bool kTop, bool kLines>
class BlockMover {
 public:
  BlockMover(const Relief& r, const uint32_t* source, uint32_t w, uint32_t h)
      : r_(r),
        source_(source),
        w_(w),
        columns_(walkToward(kLeft, r.cx, w, r.step)),
        rows_(walkToward(kTop, r.cy, h, r.step)) {}

  const Walk& columns() const { return columns_; }
  const Walk& rows() const { return rows_; }

  int move(int64_t first, MovedRow* block) const {
    const int lanesUsed = static_cast<int>(std::min<int64_t>(4, columns_.count - first));
    int32_t x[4];
    for (int lane = 0; lane < 4; ++lane)
      x[lane] = static_cast<int32_t>(columns_.at(first + std::min(lane, lanesUsed - 1)));
    const bool adjacent = lanesUsed == 4 && r_.step == 1;
    const __m128i xs = _mm_setr_epi32(x[0], x[1], x[2], x[3]);
    const __m128i ax = kLeft ? _mm_sub_epi32(cx_, xs) : _mm_sub_epi32(xs, cx_);
    const __m128 axSingle = _mm_cvtepi32_ps(ax);
    const __m128d axLow = _mm_cvtps_pd(axSingle);
    const __m128d axHigh = _mm_cvtps_pd(_mm_movehl_ps(axSingle, axSingle));
    for (int64_t j = 0; j < rows_.count; ++j) {
      const int64_t y = rows_.at(j);
      const uint32_t* row = source_ + static_cast<size_t>(y) * w_;
      if (j + 8 < rows_.count)
        _mm_prefetch(reinterpret_cast<const char*>(source_ + static_cast<size_t>(rows_.at(j + 8)) * w_ + x[0]),
                     _MM_HINT_T0);
      __m128i pixels;
      if (adjacent) {
        pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (kLeft ? x[0] : x[3])));
        if (!kLeft) pixels = _mm_shuffle_epi32(pixels, _MM_SHUFFLE(0, 1, 2, 3));
      } else {
        pixels = _mm_setr_epi32(static_cast<int32_t>(row[x[0]]), static_cast<int32_t>(row[x[1]]),
                                static_cast<int32_t>(row[x[2]]), static_cast<int32_t>(row[x[3]]));
      }
      __m128 w0 = _mm_mul_ps(_mm_cvtepi32_ps(lightness4(pixels)), oneIn255_);
      if (r_.invert) w0 = _mm_sub_ps(_mm_set1_ps(1.0f), w0);
      const __m128d w0Low = _mm_cvtps_pd(w0);
      const __m128d w0High = _mm_cvtps_pd(_mm_movehl_ps(w0, w0));
      const __m128d weightLow = _mm_add_pd(w0Low, _mm_mul_pd(_mm_sub_pd(one_, w0Low), keep_));
      const __m128d weightHigh = _mm_add_pd(w0High, _mm_mul_pd(_mm_sub_pd(one_, w0High), keep_));
      const __m128d ay = _mm_set1_pd(distanceOf(kTop ? r_.cy - y : y - r_.cy));
      const __m128i bx = truncatedProducts(axLow, axHigh, weightLow, weightHigh);
      const __m128i by = truncatedProducts(ay, ay, weightLow, weightHigh);
      const __m128i px = kLeft ? _mm_sub_epi32(cx_, bx) : _mm_add_epi32(cx_, bx);
      const __m128i py = kTop ? _mm_sub_epi32(cy_, by) : _mm_add_epi32(cy_, by);
      MovedRow& moved = block[j];
      _mm_store_si128(reinterpret_cast<__m128i*>(moved.px), px);
      _mm_store_si128(reinterpret_cast<__m128i*>(moved.py), py);
      _mm_store_si128(reinterpret_cast<__m128i*>(moved.value), _mm_or_si128(pixels, opaque_));
      if constexpr (kLines) {
        const __m128i ex =
            _mm_add_epi32(px, _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(cx_, px)), share_)));
        const __m128i ey =
            _mm_add_epi32(py, _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(cy_, py)), share_)));
        _mm_store_si128(reinterpret_cast<__m128i*>(moved.ex), ex);
        _mm_store_si128(reinterpret_cast<__m128i*>(moved.ey), ey);
      }
    }
    return lanesUsed;
  }

 private:
  const Relief& r_;
  const uint32_t* source_;
  uint32_t w_;
  Walk columns_;
  Walk rows_;
  __m128i cx_ = _mm_set1_epi32(static_cast<int32_t>(r_.cx));
  __m128i cy_ = _mm_set1_epi32(static_cast<int32_t>(r_.cy));
  __m128 oneIn255_ = _mm_set1_ps(kOneIn255);
  __m128d one_ = _mm_set1_pd(1.0);
  __m128d keep_ = _mm_set1_pd(static_cast<double>(r_.keep));
  __m128 share_ = _mm_set1_ps(r_.lineShare);
  __m128i opaque_ = _mm_set1_epi32(static_cast<int32_t>(kOpaque));
};

// Calls fn with the block mover of each pass in turn.
template <bool kLines, class Fn>
void forEachPass(const Relief& r, const uint32_t* source, uint32_t w, uint32_t h, Fn&& fn) {
  fn(BlockMover<true, true, kLines>(r, source, w, h));
  fn(BlockMover<false, true, kLines>(r, source, w, h));
  fn(BlockMover<true, false, kLines>(r, source, w, h));
  fn(BlockMover<false, false, kLines>(r, source, w, h));
}

// Points: each block's pixels placed column by column, as visited, so later ones cover earlier ones.
void placePoints(const Relief& r, const uint32_t* source, uint32_t* out, uint32_t w, uint32_t h, MovedRow* block) {
  forEachPass<false>(r, source, w, h, [&](const auto& mover) {
    for (int64_t i = 0; i < mover.columns().count; i += 4) {
      const int lanesUsed = mover.move(i, block);
      for (int lane = 0; lane < lanesUsed; ++lane)
        for (int64_t j = 0; j < mover.rows().count; ++j) {
          const MovedRow& m = block[j];
          const auto px = static_cast<uint32_t>(m.px[lane]);
          const auto py = static_cast<uint32_t>(m.py[lane]);
          if (px < w && py < h) out[size_t{py} * w + px] = m.value[lane];
        }
    }
  });
}

// Lines: drawn in visiting order too, block by block.
void drawLines(const Relief& r, const uint32_t* source, uint32_t* out, uint32_t w, uint32_t h, MovedRow* block) {
  forEachPass<true>(r, source, w, h, [&](const auto& mover) {
    for (int64_t i = 0; i < mover.columns().count; i += 4) {
      const int lanesUsed = mover.move(i, block);
      for (int lane = 0; lane < lanesUsed; ++lane)
        for (int64_t j = 0; j < mover.rows().count; ++j) {
          const MovedRow& m = block[j];
          drawLine(out, w, h, m.px[lane], m.py[lane], m.ex[lane], m.ey[lane], m.value[lane]);
        }
    }
  });
}

}  // namespace lanes
#endif

class ffInstance final : public FreeFrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FreeFrameInstance(plugin, video),
        pixels_(size_t{video.frameWidth} * video.frameHeight),
        work_(std::make_unique_for_overwrite<uint32_t[]>(pixels_))
#ifdef __SSE2__
        ,
        block_(std::make_unique_for_overwrite<lanes::MovedRow[]>(video.frameHeight))
#endif
  {
  }

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    build(static_cast<const uint32_t*>(frame), work_.get());
    std::memcpy(frame, work_.get(), 4 * pixels_);
    return FF_SUCCESS;
  }

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    if (frames.numInputFrames < 1 || !frames.ppInputFrames || !frames.ppInputFrames[0] || !frames.pOutputFrame)
      return FF_FAIL;
    const void* input = frames.ppInputFrames[0];
    if (input == frames.pOutputFrame) return processFrame(frames.pOutputFrame);
    build(static_cast<const uint32_t*>(input), static_cast<uint32_t*>(frames.pOutputFrame));
    return FF_SUCCESS;
  }

 private:
  Relief relief() const {
    Relief r;
    r.cx = truncateToInt(static_cast<double>(width()) * static_cast<double>(paramFloat(kCenterX)));
    r.cy = truncateToInt(static_cast<double>(height()) * static_cast<double>(paramFloat(kCenterY)));
    r.step = std::max(paramInt(kPixelSkip), 1);
    r.lineShare = paramFloat(kLineDistance);
    r.keep = 1.0f - paramFloat(kLumaScale);
    r.invert = paramBool(kInvert);
    r.lines = paramBool(kDrawLines);
    for (int l = 0; l < 256; ++l) {
      float w0 = static_cast<float>(l) * kOneIn255;
      if (r.invert) w0 = 1.0f - w0;
      const double w = static_cast<double>(w0);
      r.weight[l] = w + (1.0 - w) * static_cast<double>(r.keep);
    }
    return r;
  }

  void build(const uint32_t* source, uint32_t* out) const {
    const Relief r = relief();
    std::memset(out, 0, 4 * pixels_);
#ifdef __SSE2__
    if (withinLanes(r, width(), height())) {
      if (r.lines) {
        lanes::drawLines(r, source, out, width(), height(), block_.get());
      } else {
        lanes::placePoints(r, source, out, width(), height(), block_.get());
      }
      return;
    }
#endif
    for (const Pass& pass : kPasses) buildPassAnyway(r, pass, source, out, width(), height());
  }

  size_t pixels_;
  std::unique_ptr<uint32_t[]> work_;  // the picture built by processFrame before it goes over the frame
#ifdef __SSE2__
  std::unique_ptr<lanes::MovedRow[]> block_;  // a block of moved pixels, one row per grid row
#endif
};

// Frames are addressed four bytes a pixel: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
