// Mask-centred column bend: in every column the rows where the mask's luma lies in a window give a
// luma-weighted centre, and the picture's column is redrawn bent around it, its upper half above the
// centre and its lower half below, between the top-most and bottom-most rows in the window.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "zov/Plugin.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>

#include "zov/Cpu.h"
#include "zov/Lanes.h"
#define ZOV_WARP_AVX2 1
#endif

namespace {

enum Parameter : uint32_t { kUseMaskAlpha, kUseWholeFrame, kDrawZeroLuma, kLumaStart, kLumaEnd };

const ParameterInfo kParameters[] = {
    {"Use Mask Alpha", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f}, {"Use Whole Frame", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Draw Zero Luma", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f}, {"Luma Start", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},
    {"Luma End", FF_TYPE_STANDARD, 1.0f, 0.0f, 255.0f},
};

const PluginIdentity kIdentity{"ZV03", "zovWarpGate", 1, 0, "WarpGate", "zov displacement effects", kAlphaIsMatte};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 1},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 2}, {FF_CAP_MAXIMUMINPUTFRAMES, 2},
    {FF_CAP_COPYORINPLACE, 2},
};

// A column with no row drawn: no row lies at or past its top or its centre.
constexpr uint32_t kNoRow = std::numeric_limits<uint32_t>::max();

uint32_t lumaOf(const ffPixel& p) { return (30u * p.red + 59u * p.green + 11u * p.blue) / 100u; }

// The mask is summed in blocks of rows small enough for 16-bit sums: 16 x 255 lumas, and each times
// its row within the block.
constexpr uint32_t kBlockRows = 16;

// How far ahead of the picture row being read the vector path asks for rows to be fetched.
constexpr uint32_t kPrefetchRows = 24;

// How a column's drawing changes at a row: the upper part starts, the lower part starts, or it ends.
enum class Turn : uint32_t { kUpper, kLower, kEnd };
struct Event {
  uint32_t column;
  Turn turn;
};

// What one frame's settings ask for.
struct Settings {
  int lumaStart;
  int lumaEnd;
  bool maskAlpha;
  bool wholeFrame;
  bool drawZeroLuma;
};

// The instance's working frame holds the picture when the host hands it over as the output too.
class ffInstance final : public FrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FrameInstance(plugin, video, 1),
        width_(video.frameWidth),
        height_(video.frameHeight),
        maskLuma_(std::make_unique_for_overwrite<uint8_t[]>(size_t{width_} * height_)),
        top_(std::make_unique_for_overwrite<uint32_t[]>(width_)),
        bottom_(std::make_unique_for_overwrite<uint32_t[]>(width_)),
        centre_(std::make_unique_for_overwrite<uint32_t[]>(width_)),
        lumaSum_(std::make_unique_for_overwrite<uint64_t[]>(width_)),
        rowLumaSum_(std::make_unique_for_overwrite<uint64_t[]>(width_)),
        upStep_(std::make_unique_for_overwrite<float[]>(width_)),
        downStep_(std::make_unique_for_overwrite<float[]>(width_)),
        upperRow_(std::make_unique_for_overwrite<float[]>(width_)),
        lowerRow_(std::make_unique_for_overwrite<float[]>(width_)) {
#ifdef ZOV_WARP_AVX2
    // The vector path indexes pixels with 32-bit lanes and keeps the last row exact in single precision.
    avx2_ = useAvx2() && video.bitDepth == FF_DEPTH_32 && uint64_t{width_} * height_ < (uint64_t{1} << 31) &&
            height_ <= (1u << 24);
    if (avx2_) {
      blockSum_ = std::make_unique_for_overwrite<uint16_t[]>(width_);
      blockWeighted_ = std::make_unique_for_overwrite<uint16_t[]>(width_);
      blockLast_ = std::make_unique_for_overwrite<uint16_t[]>(width_);
      blockFirst_ = std::make_unique_for_overwrite<uint16_t[]>(width_);
      turnStart_ = std::make_unique_for_overwrite<uint32_t[]>(size_t{height_} + 2);
      turns_ = std::make_unique_for_overwrite<Event[]>(3 * size_t{width_});
      drawing_ = std::make_unique_for_overwrite<int32_t[]>(width_);
      sourceRow_ = std::make_unique_for_overwrite<float[]>(width_);
      sourceStep_ = std::make_unique_for_overwrite<float[]>(width_);
    }
#endif
  }

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    const std::optional<TwoInputFrames> two = twoInputFrames(frames);
    if (!two) return FF_FAIL;
    const Settings s{paramInt(kLumaStart), paramInt(kLumaEnd), paramBool(kUseMaskAlpha), paramBool(kUseWholeFrame),
                     paramBool(kDrawZeroLuma)};
    const uint8_t* picture = two->input0;
    // The output is drawn row by row from rows anywhere in the picture: a picture sharing its memory
    // is read from a copy.
    const size_t bytes = frameBytes();
    if (overlaps(picture, two->output, bytes)) {
      std::memcpy(workingFrame(), picture, bytes);
      picture = workingFrame();
    }
#ifdef ZOV_WARP_AVX2
    if (avx2_) {
      scanMaskAvx2(two->input1, s);
      findCentres(s);
      drawAvx2(picture, two->output, s);
      return FF_SUCCESS;
    }
#endif
    withFormat([&]<class Format>(Format) {
      scanMask<Format>(two->input1, s);
      findCentres(s);
      draw<Format>(picture, two->output, s);
    });
    return FF_SUCCESS;
  }

 private:
  static bool overlaps(const uint8_t* a, const uint8_t* b, size_t bytes) {
    const auto from = reinterpret_cast<uintptr_t>(a), to = reinterpret_cast<uintptr_t>(b);
    return from < to + bytes && to < from + bytes;
  }

  // Per column: the first and last rows whose mask luma lies in the window, the sum of those lumas and
  // of each times its row + 1; with mask alpha, the luma in the window of every position, else 0.
  template <class Format>
  void scanMask(const uint8_t* mask, const Settings& s) {
    std::fill_n(top_.get(), width_, kNoRow);
    std::fill_n(bottom_.get(), width_, 0u);
    std::fill_n(lumaSum_.get(), width_, 0u);
    std::fill_n(rowLumaSum_.get(), width_, 0u);
    for (uint32_t y = 0; y < height_; ++y) {
      const uint8_t* row = mask + size_t{y} * width_ * Format::kBytes;
      uint8_t* lumaRow = maskLuma_.get() + size_t{y} * width_;
      for (uint32_t x = 0; x < width_; ++x) {
        const auto luma = static_cast<int>(lumaOf(Format::read(row + size_t{x} * Format::kBytes)));
        const bool inside = luma >= s.lumaStart && luma <= s.lumaEnd;
        if (inside) {
          if (top_[x] == kNoRow) top_[x] = y;
          bottom_[x] = y;
          lumaSum_[x] += static_cast<uint64_t>(luma);
          rowLumaSum_[x] += (uint64_t{y} + 1) * static_cast<uint64_t>(luma);
        }
        if (s.maskAlpha) lumaRow[x] = inside ? static_cast<uint8_t>(luma) : 0;
      }
    }
  }

  // Per column: the centre row, the rows drawn, and the steps through the picture above and below.
  void findCentres(const Settings& s) {
    const uint32_t lastRow = height_ - 1;
    const double half = static_cast<double>(lastRow) / 2.0;
    for (uint32_t x = 0; x < width_; ++x) {
      uint32_t top = top_[x], bottom = bottom_[x], centre;
      if (lumaSum_[x] > 0) {
        centre = static_cast<uint32_t>(rowLumaSum_[x] / lumaSum_[x]);
      } else if (s.drawZeroLuma) {
        centre = lastRow / 2;
        top = 0;
        bottom = lastRow;
      } else {
        top = centre = kNoRow;
        bottom = 0;
      }
      const uint32_t above = s.wholeFrame ? 0 : top;
      const uint32_t below = s.wholeFrame ? lastRow : bottom;
      // A part whose divisor is 0 draws one row at most, and one that would wrap draws none: no step.
      upStep_[x] =
          centre > above && centre != kNoRow ? static_cast<float>(half / static_cast<double>(centre - above)) : 0.0f;
      downStep_[x] = below > centre ? static_cast<float>(half / static_cast<double>(below - centre)) : 0.0f;
      top_[x] = top;
      bottom_[x] = bottom;
      centre_[x] = centre;
      upperRow_[x] = 0.0f;
      lowerRow_[x] = static_cast<float>(height_) / 2.0f;
    }
  }

  // Row after row: each column's rows from top to its centre come from the upper part, its rows from
  // the centre to bottom (the centre last) from the lower part, the rest is zero.
  template <class Format>
  void draw(const uint8_t* picture, uint8_t* out, const Settings& s) {
    const uint32_t lastRow = height_ - 1;
    const size_t rowBytes = size_t{width_} * Format::kBytes;
    for (uint32_t y = 0; y < height_; ++y) {
      uint8_t* outRow = out + y * rowBytes;
      const uint8_t* lumaRow = maskLuma_.get() + size_t{y} * width_;
      for (uint32_t x = 0; x < width_; ++x) {
        float* row;
        float step;
        if (y >= centre_[x] && y <= bottom_[x]) {
          row = &lowerRow_[x];
          step = downStep_[x];
        } else if (y >= top_[x] && y <= centre_[x]) {
          row = &upperRow_[x];
          step = upStep_[x];
        } else {
          Format::write(outRow + size_t{x} * Format::kBytes, ffPixel{0, 0, 0, 0});
          continue;
        }
        // Single-precision steps can carry the row to H: the last row stands in.
        const uint32_t source = std::min(static_cast<uint32_t>(*row), lastRow);
        *row += step;
        ffPixel p = Format::read(picture + source * rowBytes + size_t{x} * Format::kBytes);
        if (s.maskAlpha) {
          const uint32_t m = lumaRow[x];
          p = {static_cast<uint8_t>(p.blue * m / 255), static_cast<uint8_t>(p.green * m / 255),
               static_cast<uint8_t>(p.red * m / 255), static_cast<uint8_t>(m)};
        } else {
          p.alpha = 255;
        }
        Format::write(outRow + size_t{x} * Format::kBytes, p);
      }
    }
  }

#ifdef ZOV_WARP_AVX2
  void scanMaskAvx2(const uint8_t* mask, const Settings& s);
  void planTurns();
  void drawAvx2(const uint8_t* picture, uint8_t* out, const Settings& s);
#endif

  uint32_t width_;
  uint32_t height_;
  std::unique_ptr<uint8_t[]> maskLuma_;  // W x H: the mask luma in the window, else 0
  // Per column.
  std::unique_ptr<uint32_t[]> top_;
  std::unique_ptr<uint32_t[]> bottom_;
  std::unique_ptr<uint32_t[]> centre_;
  std::unique_ptr<uint64_t[]> lumaSum_;
  std::unique_ptr<uint64_t[]> rowLumaSum_;  // of each luma times its row + 1
  std::unique_ptr<float[]> upStep_;
  std::unique_ptr<float[]> downStep_;
  std::unique_ptr<float[]> upperRow_;  // the picture row the upper part reads next
  std::unique_ptr<float[]> lowerRow_;
#ifdef ZOV_WARP_AVX2
  bool avx2_ = false;
  // The vector path's block sums per column, its turns and which columns are drawing.
  std::unique_ptr<uint16_t[]> blockSum_;
  std::unique_ptr<uint16_t[]> blockWeighted_;
  std::unique_ptr<uint16_t[]> blockLast_;
  std::unique_ptr<uint16_t[]> blockFirst_;
  std::unique_ptr<uint32_t[]> turnStart_;  // the turns of row y: turns_[turnStart_[y]] up to turnStart_[y + 1]
  std::unique_ptr<Event[]> turns_;
  std::unique_ptr<int32_t[]> drawing_;   // all ones while a column is drawing
  std::unique_ptr<float[]> sourceRow_;   // the picture row a column reads next, in whichever part
  std::unique_ptr<float[]> sourceStep_;  // and the step of that part
#endif
};

#ifdef ZOV_WARP_AVX2
ZOV_AVX2_BEGIN
// The scan of a 32-bit mask sixteen pixels at a time, summed per column in blocks of rows: per block
// the lumas in the window, each times its row in the block, and the block rows + 1 of the last and
// 16 - row of the first in the window (0: none), which max() keeps.
void ffInstance::scanMaskAvx2(const uint8_t* mask, const Settings& s) {
  const int start = std::clamp(s.lumaStart, 0, 256), end = std::clamp(s.lumaEnd, -1, 255);
  const bool everyLuma = start == 0 && end == 255;
  std::fill_n(top_.get(), width_, kNoRow);
  std::fill_n(bottom_.get(), width_, 0u);
  std::fill_n(lumaSum_.get(), width_, 0u);
  std::fill_n(rowLumaSum_.get(), width_, 0u);
  uint16_t* sum = blockSum_.get();
  uint16_t* weighted = blockWeighted_.get();
  uint16_t* last = blockLast_.get();
  uint16_t* first = blockFirst_.get();
  for (uint16_t* a : {sum, weighted, last, first}) std::fill_n(a, width_, uint16_t{0});
  const uint32_t vectorWidth = width_ & ~15u;
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i blueRed = _mm256_set1_epi32(11 | (30 << 16));
  const __m256i green = _mm256_set1_epi32(59);
  const __m256i hundredth = _mm256_set1_epi16(5243);  // (x x 5243) >> 19 is x / 100 up to 43,698
  const __m256i below = _mm256_set1_epi16(static_cast<int16_t>(start - 1));
  const __m256i above = _mm256_set1_epi16(static_cast<int16_t>(end + 1));
  const auto lumaSums = [&](const uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(v, lowBytes), blueRed),
                            _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(v, 8), lowBytes), green));
  };
  bool findingTops = !everyLuma;
  for (uint32_t blockTop = 0; blockTop < height_; blockTop += kBlockRows) {
    const uint32_t rows = std::min(kBlockRows, height_ - blockTop);
    for (uint32_t k = 0; k < rows; ++k) {
      const uint32_t y = blockTop + k;
      const uint8_t* row = mask + 4 * (size_t{y} * width_);
      uint8_t* lumaRow = maskLuma_.get() + size_t{y} * width_;
      const __m256i rowInBlock = _mm256_set1_epi16(static_cast<int16_t>(k));
      const __m256i lastMark = _mm256_set1_epi16(static_cast<int16_t>(k + 1));
      const __m256i firstMark = _mm256_set1_epi16(static_cast<int16_t>(kBlockRows - k));
      for (uint32_t x = 0; x < vectorWidth; x += 16) {
        const __m256i sums =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(lumaSums(row + 4 * x), lumaSums(row + 4 * x + 32)), 0xD8);
        __m256i luma = _mm256_srli_epi16(_mm256_mulhi_epu16(sums, hundredth), 3);
        if (!everyLuma) {
          const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi16(luma, below), _mm256_cmpgt_epi16(above, luma));
          luma = _mm256_and_si256(luma, inside);
          __m256i* l = reinterpret_cast<__m256i*>(last + x);
          _mm256_storeu_si256(l, _mm256_max_epi16(_mm256_loadu_si256(l), _mm256_and_si256(inside, lastMark)));
          if (findingTops) {
            __m256i* f = reinterpret_cast<__m256i*>(first + x);
            _mm256_storeu_si256(f, _mm256_max_epi16(_mm256_loadu_si256(f), _mm256_and_si256(inside, firstMark)));
          }
        }
        __m256i* a = reinterpret_cast<__m256i*>(sum + x);
        _mm256_storeu_si256(a, _mm256_add_epi16(_mm256_loadu_si256(a), luma));
        __m256i* b = reinterpret_cast<__m256i*>(weighted + x);
        _mm256_storeu_si256(b, _mm256_add_epi16(_mm256_loadu_si256(b), _mm256_mullo_epi16(luma, rowInBlock)));
        if (s.maskAlpha) {
          const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(luma, luma), 0x08);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaRow + x), _mm256_castsi256_si128(bytes));
        }
      }
      for (uint32_t x = vectorWidth; x < width_; ++x) {
        const auto luma = static_cast<int>(lumaOf(pixel_format::Bgra32::read(row + 4 * size_t{x})));
        const bool inside = luma >= start && luma <= end;
        const auto counted = static_cast<uint16_t>(inside ? luma : 0);
        sum[x] = static_cast<uint16_t>(sum[x] + counted);
        weighted[x] = static_cast<uint16_t>(weighted[x] + counted * k);
        if (inside) {
          last[x] = static_cast<uint16_t>(k + 1);
          first[x] = std::max(first[x], static_cast<uint16_t>(kBlockRows - k));
        }
        if (s.maskAlpha) lumaRow[x] = static_cast<uint8_t>(counted);
      }
    }
    uint32_t topless = 0;
    for (uint32_t x = 0; x < width_; ++x) {
      lumaSum_[x] += sum[x];
      rowLumaSum_[x] += (uint64_t{blockTop} + 1) * sum[x] + weighted[x];
      if (last[x]) bottom_[x] = blockTop + last[x] - 1;
      if (first[x] && top_[x] == kNoRow) top_[x] = blockTop + kBlockRows - first[x];
      topless += top_[x] == kNoRow;
    }
    for (uint16_t* a : {sum, weighted, last, first}) std::fill_n(a, width_, uint16_t{0});
    findingTops = findingTops && topless > 0;
  }
  if (everyLuma && height_ > 0) {
    std::fill_n(top_.get(), width_, 0u);
    std::fill_n(bottom_.get(), width_, height_ - 1);
  }
}

// Each column's drawing as the rows where it turns: the upper part starts at its top, the lower part
// at the centre (overriding the upper part there), and drawing ends after the last row drawn.
void ffInstance::planTurns() {
  uint32_t* start = turnStart_.get();
  std::fill_n(start, size_t{height_} + 2, 0u);
  const auto each = [&](auto&& turn) {
    for (uint32_t x = 0; x < width_; ++x) {
      const uint32_t top = top_[x], centre = centre_[x], bottom = bottom_[x];
      if (top == kNoRow) continue;
      turn(top, x, Turn::kUpper);
      const bool lower = centre <= bottom;
      if (lower) turn(centre, x, Turn::kLower);
      const uint32_t last = lower ? bottom : centre;
      if (last + 1 < height_) turn(last + 1, x, Turn::kEnd);
    }
  };
  each([&](uint32_t y, uint32_t, Turn) {
    if (y < height_) ++start[y + 2];
  });
  for (uint32_t y = 0; y < height_; ++y) start[y + 2] += start[y + 1];
  Event* turns = turns_.get();
  each([&](uint32_t y, uint32_t x, Turn turn) {
    if (y < height_) turns[start[y + 1]++] = {x, turn};
  });
}

// Row after row, eight columns at a time, each column reading the picture row its part has reached.
void ffInstance::drawAvx2(const uint8_t* picture, uint8_t* out, const Settings& s) {
  planTurns();
  float* row = sourceRow_.get();
  float* step = sourceStep_.get();
  int32_t* drawing = drawing_.get();
  std::fill_n(row, width_, 0.0f);
  std::fill_n(step, width_, 0.0f);
  std::fill_n(drawing, width_, 0);
  const uint32_t vectorWidth = width_ & ~7u;
  const uint32_t lastRow = height_ - 1;
  const float half = static_cast<float>(height_) / 2.0f;
  const __m256 lastRowF = _mm256_set1_ps(static_cast<float>(lastRow));
  const __m256i widthV = _mm256_set1_epi32(static_cast<int>(width_));
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i inverse255 = _mm256_set1_epi16(static_cast<int16_t>(32897));
  const __m256i zero = _mm256_setzero_si256();
  const auto* pixels = reinterpret_cast<const int*>(picture);
  for (uint32_t y = 0; y < height_; ++y) {
    for (uint32_t t = turnStart_[y]; t < turnStart_[y + 1]; ++t) {
      const Event& e = turns_[t];
      const uint32_t x = e.column;
      switch (e.turn) {
        case Turn::kUpper: row[x] = 0.0f, step[x] = upStep_[x], drawing[x] = -1; break;
        case Turn::kLower: row[x] = half, step[x] = downStep_[x], drawing[x] = -1; break;
        case Turn::kEnd: step[x] = 0.0f, drawing[x] = 0; break;
      }
    }
    uint8_t* outRow = out + 4 * (size_t{y} * width_);
    const uint8_t* lumaRow = maskLuma_.get() + size_t{y} * width_;
    // The output is not read again: aligned rows are written past the cache.
    const bool streamed = reinterpret_cast<uintptr_t>(outRow) % 32 == 0;
    for (uint32_t x = 0; x < vectorWidth; x += 8) {
      const __m256 r = _mm256_loadu_ps(row + x);
      // Single-precision steps can carry the row to H: the last row stands in.
      const __m256i source = _mm256_cvttps_epi32(_mm256_min_ps(r, lastRowF));
      _mm256_storeu_ps(row + x, _mm256_add_ps(r, _mm256_loadu_ps(step + x)));
      const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(source, widthV),
                                             _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(x)), lanes));
      // Gathered reads start no prefetching of their own: ask for the rows the first lane reaches next.
      const auto ahead = std::min(static_cast<uint32_t>(_mm256_cvtsi256_si32(source)) + kPrefetchRows, lastRow);
      _mm_prefetch(reinterpret_cast<const char*>(picture + 4 * (size_t{ahead} * width_ + x)), _MM_HINT_T0);
      __m256i p = _mm256_i32gather_epi32(pixels, index, 4);
      if (s.maskAlpha) {
        const __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lumaRow + x)));
        const __m256i mm = _mm256_or_si256(m, _mm256_slli_epi32(m, 16));
        // channel x m / 255 rounded down is (channel x m x 32897) >> 23 for every product up to 65535.
        const auto weigh = [&](__m256i channels, __m256i weights) {
          return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(channels, weights), inverse255), 7);
        };
        const __m256i low = weigh(_mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi32(mm, mm));
        const __m256i high = weigh(_mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi32(mm, mm));
        p = _mm256_or_si256(_mm256_and_si256(_mm256_packus_epi16(low, high), colour), _mm256_slli_epi32(m, 24));
      } else {
        p = _mm256_or_si256(p, alpha);
      }
      p = _mm256_and_si256(p, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(drawing + x)));
      if (streamed)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(outRow + 4 * size_t{x}), p);
      else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(outRow + 4 * size_t{x}), p);
    }
    for (uint32_t x = vectorWidth; x < width_; ++x) {
      const uint32_t source = std::min(static_cast<uint32_t>(row[x]), lastRow);
      row[x] += step[x];
      ffPixel p{0, 0, 0, 0};
      if (drawing[x]) {
        p = pixel_format::Bgra32::read(picture + 4 * (size_t{source} * width_ + x));
        if (s.maskAlpha) {
          const uint32_t m = lumaRow[x];
          p = {static_cast<uint8_t>(p.blue * m / 255), static_cast<uint8_t>(p.green * m / 255),
               static_cast<uint8_t>(p.red * m / 255), static_cast<uint8_t>(m)};
        } else {
          p.alpha = 255;
        }
      }
      pixel_format::Bgra32::write(outRow + 4 * size_t{x}, p);
    }
  }
  _mm_sfence();
}
ZOV_AVX2_END
#endif

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
