// Brightness band slide: the picture is cut into four lightness bands, each slid sideways by its own
// share of the width (the brightest farthest and in front), and the gaps may be closed from the left.
// The bands live on from frame to frame, so a sampled picture can be frozen and kept sliding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zov/Plugin.h"

#if defined(__SSE2__)
#include <immintrin.h>
#if defined(__GNUC__)
#include "zov/Cpu.h"
#include "zov/Lanes.h"
#define ZOV_SHIFT_AVX2 1
#endif
#endif

namespace {

enum Parameter : uint32_t { kBypass, kSample, kOffset, kFillGaps };

const ParameterInfo kParameters[] = {
    {"Bypass", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Sample", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Offset", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f},
    {"Fill Gaps", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV04", "zovBrightShift", 1, 1, "BrightShift", "zov displacement effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_32BITVIDEO, 1},         {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1},
    {FF_CAP_MAXIMUMINPUTFRAMES, 1}, {FF_CAP_COPYORINPLACE, 1},
};

constexpr uint32_t kBands = 4;
constexpr uint32_t kAlpha = 0xFF000000u;
constexpr uint32_t kColour = 0x00FFFFFFu;

// Bands that slide by the same amount, first to last; at any source column at most one of them is
// filled, so they are tried as one.
struct Slide {
  int64_t shift;  // source column = output column + shift
  uint32_t first;
  uint32_t last;
};

// The bands that show at all, grouped by slide, darkest first: the brighter overwrite the darker. The
// slide of band k is -trunc((W >> (3 - k)) x f); one of W or more (infinite included) keeps the band
// out of the frame, and no number slides nothing. Slides grow with k, so equal ones are neighbours.
struct Slides {
  Slide slide[kBands];
  int count = 0;

  Slides(uint32_t width, float f) {
    for (uint32_t k = 0; k < kBands; ++k) {
      const double product = static_cast<double>(width >> (3 - k)) * static_cast<double>(f);
      int64_t shift = 0;
      if (!std::isnan(product)) {
        if (!(std::fabs(product) < static_cast<double>(width))) continue;
        shift = -static_cast<int64_t>(product);
      }
      if (count > 0 && slide[count - 1].shift == shift && slide[count - 1].last + 1 == k)
        slide[count - 1].last = k;
      else
        slide[count++] = {shift, k, k};
    }
  }
};

uint32_t load(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}
void store(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }

// A pixel as the band buffers keep it: its colour, and in the alpha byte its band, lightness / 64.
uint32_t banded(uint32_t pixel) {
  const auto b = static_cast<uint8_t>(pixel);
  const auto g = static_cast<uint8_t>(pixel >> 8);
  const auto r = static_cast<uint8_t>(pixel >> 16);
  return (pixel & kColour) | (uint32_t{lightness(b, g, r)} >> 6) << 24;
}

#if defined(__SSE2__)
__m128i load4(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void store4(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Four pixels banded at once: (max + min) >> 7 is the band.
__m128i banded4(__m128i pixels) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i green = _mm_srli_epi32(pixels, 8);
  const __m128i red = _mm_srli_epi32(pixels, 16);
  const __m128i mx = _mm_and_si128(_mm_max_epu8(_mm_max_epu8(pixels, green), red), byte);
  const __m128i mn = _mm_and_si128(_mm_min_epu8(_mm_min_epu8(pixels, green), red), byte);
  const __m128i band = _mm_slli_epi32(_mm_srli_epi32(_mm_add_epi32(mx, mn), 7), 24);
  return _mm_or_si128(_mm_and_si128(pixels, _mm_set1_epi32(kColour)), band);
}
#endif

// A slide as one stretch of a row sees it: where its source pixels start and which bands count.
struct Source {
  const uint32_t* row;
  int64_t shift;  // source of output column x: row[x + shift]
  uint32_t first;
  uint32_t last;
};

#ifdef ZOV_SHIFT_AVX2
// The same row steps eight pixels at a time; each returns how far it got, the rest is left to the
// narrower steps.
ZOV_AVX2_BEGIN
namespace avx2 {

__m256i load8(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
void store8(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

uint32_t sampleRow(const uint8_t* in, uint32_t* bands, uint32_t width) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i colour = _mm256_set1_epi32(kColour);
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i pixels = load8(in + 4 * size_t{x});
    const __m256i green = _mm256_srli_epi32(pixels, 8);
    const __m256i red = _mm256_srli_epi32(pixels, 16);
    const __m256i mx = _mm256_and_si256(_mm256_max_epu8(_mm256_max_epu8(pixels, green), red), byte);
    const __m256i mn = _mm256_and_si256(_mm256_min_epu8(_mm256_min_epu8(pixels, green), red), byte);
    const __m256i band = _mm256_slli_epi32(_mm256_srli_epi32(_mm256_add_epi32(mx, mn), 7), 24);
    store8(bands + x, _mm256_or_si256(_mm256_and_si256(pixels, colour), band));
  }
  return x;
}

template <int N>
int64_t composeStretch(const Source* s, uint8_t* out, int64_t from, int64_t to) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(kAlpha));
  __m256i below[N > 0 ? N : 1], above[N > 0 ? N : 1];
  for (int i = 0; i < N; ++i) {
    below[i] = _mm256_set1_epi32(static_cast<int>(s[i].first << 24) - 1);
    above[i] = _mm256_set1_epi32(static_cast<int>((s[i].last + 1) << 24));
  }
  int64_t x = from;
  if (N == 1 && s[0].first == 0 && s[0].last == kBands - 1) {
    for (; x + 8 <= to; x += 8) store8(out + 4 * x, _mm256_or_si256(load8(s[0].row + (x + s[0].shift)), alpha));
    return x;
  }
  for (; x + 8 <= to; x += 8) {
    __m256i result = _mm256_setzero_si256();
    for (int i = 0; i < N; ++i) {
      const __m256i source = load8(s[i].row + (x + s[i].shift));
      const __m256i hit = _mm256_and_si256(_mm256_cmpgt_epi32(source, below[i]), _mm256_cmpgt_epi32(above[i], source));
      result = _mm256_blendv_epi8(result, _mm256_or_si256(source, alpha), hit);
    }
    store8(out + 4 * x, result);
  }
  return x;
}

// Filled pixels carried into the empty ones to their right, from x on; carried is the last pixel
// before x and comes back as the last pixel reached.
uint32_t fillGaps(uint8_t* out, uint32_t x, uint32_t width, uint32_t& carriedPixel) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i third = _mm256_set1_epi32(3), seventh = _mm256_set1_epi32(7);
  const __m256i upperHalf = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
  __m256i carried = _mm256_set1_epi32(static_cast<int>(carriedPixel));
  for (; x + 8 <= width; x += 8) {
    __m256i v = load8(out + 4 * size_t{x});
    v = _mm256_or_si256(v, _mm256_and_si256(_mm256_cmpeq_epi32(v, zero), _mm256_slli_si256(v, 4)));
    v = _mm256_or_si256(v, _mm256_and_si256(_mm256_cmpeq_epi32(v, zero), _mm256_slli_si256(v, 8)));
    const __m256i lowerLast = _mm256_and_si256(_mm256_permutevar8x32_epi32(v, third), upperHalf);
    v = _mm256_or_si256(v, _mm256_and_si256(_mm256_cmpeq_epi32(v, zero), lowerLast));
    v = _mm256_or_si256(v, _mm256_and_si256(_mm256_cmpeq_epi32(v, zero), carried));
    store8(out + 4 * size_t{x}, v);
    carried = _mm256_permutevar8x32_epi32(v, seventh);
  }
  carriedPixel = static_cast<uint32_t>(_mm256_cvtsi256_si32(carried));
  return x;
}

}  // namespace avx2
ZOV_AVX2_END
#endif

void sampleRow(const uint8_t* in, uint32_t* bands, uint32_t width, bool wide) {
  uint32_t x = 0;
#ifdef ZOV_SHIFT_AVX2
  if (wide) x = avx2::sampleRow(in, bands, width);
#else
  (void)wide;
#endif
#if defined(__SSE2__)
  for (; x + 4 <= width; x += 4) store4(bands + x, banded4(load4(in + 4 * size_t{x})));
#endif
  for (; x < width; ++x) bands[x] = banded(load(in + 4 * size_t{x}));
}

// Stores that bypass the cache: the kept bands are read again only when a later frame is not sampled.
void keepRow(const uint32_t* row, uint32_t* kept, uint32_t width) {
  uint32_t x = 0;
#if defined(__SSE2__)
  for (; x < width && reinterpret_cast<uintptr_t>(kept + x) % 16 != 0; ++x) kept[x] = row[x];
  for (; x + 4 <= width; x += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(kept + x), load4(row + x));
#endif
  for (; x < width; ++x) kept[x] = row[x];
}

// Output columns from..to of a stretch where the N sources all lie inside the row: each pixel is the
// last source, in order from dark to bright, whose pixel belongs to one of its bands; else empty.
template <int N>
void composeStretch(const Source* sources, uint8_t* out, int64_t from, int64_t to, bool wide) {
  Source s[N > 0 ? N : 1];
  for (int i = 0; i < N; ++i) s[i] = sources[i];
  int64_t x = from;
#ifdef ZOV_SHIFT_AVX2
  if (wide) x = avx2::composeStretch<N>(s, out, from, to);
#else
  (void)wide;
#endif
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(kAlpha));
  // Band pixels are below 2^26, so signed comparisons of the whole pixel test its band.
  __m128i below[N > 0 ? N : 1], above[N > 0 ? N : 1];
  for (int i = 0; i < N; ++i) {
    below[i] = _mm_set1_epi32(static_cast<int>(s[i].first << 24) - 1);
    above[i] = _mm_set1_epi32(static_cast<int>((s[i].last + 1) << 24));
  }
  if (N == 1 && s[0].first == 0 && s[0].last == kBands - 1) {
    // Every band slides alike: every pixel shows.
    for (; x + 4 <= to; x += 4) store4(out + 4 * x, _mm_or_si128(load4(s[0].row + (x + s[0].shift)), alpha));
  }
  for (; x + 4 <= to; x += 4) {
    __m128i result = _mm_setzero_si128();
    for (int i = 0; i < N; ++i) {
      const __m128i source = load4(s[i].row + (x + s[i].shift));
      const __m128i hit = _mm_and_si128(_mm_cmpgt_epi32(source, below[i]), _mm_cmpgt_epi32(above[i], source));
      const __m128i shown = _mm_or_si128(source, alpha);
      result =
          i == 0 ? _mm_and_si128(hit, shown) : _mm_or_si128(_mm_and_si128(hit, shown), _mm_andnot_si128(hit, result));
    }
    store4(out + 4 * x, result);
  }
#endif
  for (; x < to; ++x) {
    uint32_t result = 0;
    for (int i = 0; i < N; ++i) {
      const uint32_t source = s[i].row[x + s[i].shift];
      if (source >> 24 >= s[i].first && source >> 24 <= s[i].last) result = source | kAlpha;
    }
    store(out + 4 * x, result);
  }
}

// The row cut where a slide's sources enter or leave it; each stretch composed from the slides inside.
void composeRow(const uint32_t* bands, uint8_t* out, const Slides& slides, uint32_t width, bool wide) {
  const auto w = static_cast<int64_t>(width);
  int64_t cuts[2 * kBands + 2] = {0, w};
  int cutCount = 2;
  for (int i = 0; i < slides.count; ++i) {
    cuts[cutCount++] = std::max<int64_t>(0, -slides.slide[i].shift);
    cuts[cutCount++] = std::min(w, w - slides.slide[i].shift);
  }
  std::sort(cuts, cuts + cutCount);
  for (int c = 0; c + 1 < cutCount; ++c) {
    const int64_t from = cuts[c], to = cuts[c + 1];
    if (from == to) continue;
    Source sources[kBands];
    int n = 0;
    for (int i = 0; i < slides.count; ++i) {
      const Slide& slide = slides.slide[i];
      if (from + slide.shift >= 0 && to + slide.shift <= w)
        sources[n++] = {bands, slide.shift, slide.first, slide.last};
    }
    switch (n) {
      case 0: composeStretch<0>(sources, out, from, to, wide); break;
      case 1: composeStretch<1>(sources, out, from, to, wide); break;
      case 2: composeStretch<2>(sources, out, from, to, wide); break;
      case 3: composeStretch<3>(sources, out, from, to, wide); break;
      default: composeStretch<4>(sources, out, from, to, wide); break;
    }
  }
}

// Every empty pixel (all zero) takes the nearest filled one to its left; the empty run at the start of
// the row takes the first filled pixel. A row with no filled pixel stays empty.
void fillGapsInRow(uint8_t* out, uint32_t width, bool wide) {
  uint32_t first = 0;
  while (first < width && load(out + 4 * size_t{first}) == 0) ++first;
  if (first == width) return;
  uint32_t x = first;
  uint32_t last = load(out + 4 * size_t{first});
#ifdef ZOV_SHIFT_AVX2
  if (wide) x = avx2::fillGaps(out, x, width, last);
#else
  (void)wide;
#endif
#if defined(__SSE2__)
  // Within four pixels each empty one takes its left neighbour's value twice over (reaching 1, then 2
  // to the left), then what is still empty takes the last pixel of the four before.
  __m128i carried = _mm_set1_epi32(static_cast<int>(last));
  const __m128i zero = _mm_setzero_si128();
  for (; x + 4 <= width; x += 4) {
    __m128i v = load4(out + 4 * size_t{x});
    v = _mm_or_si128(v, _mm_and_si128(_mm_cmpeq_epi32(v, zero), _mm_slli_si128(v, 4)));
    v = _mm_or_si128(v, _mm_and_si128(_mm_cmpeq_epi32(v, zero), _mm_slli_si128(v, 8)));
    v = _mm_or_si128(v, _mm_and_si128(_mm_cmpeq_epi32(v, zero), carried));
    store4(out + 4 * size_t{x}, v);
    carried = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
  }
  last = static_cast<uint32_t>(_mm_cvtsi128_si32(carried));
#endif
  for (; x < width; ++x) {
    const uint32_t pixel = load(out + 4 * size_t{x});
    last = pixel ? pixel : last;
    store(out + 4 * size_t{x}, last);
  }
  const uint32_t firstPixel = load(out + 4 * size_t{first});
  for (uint32_t i = 0; i < first; ++i) store(out + 4 * size_t{i}, firstPixel);
}

// The bands of the last sampled frame are the instance's working frame, one picture for all four: each
// pixel's colour, and its band in the alpha byte. A position is filled in its own band and empty in the
// other three. Copy calls are processed in place on input 0's copy, sharing these bands.
class ffInstance final : public InPlaceInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : InPlaceInstance(plugin, video, 1),
        bands_(reinterpret_cast<uint32_t*>(workingFrame())),
        sampledRow_(std::make_unique_for_overwrite<uint32_t[]>(video.frameWidth)) {}

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    const float f = 2.0f * paramFloat(kOffset) - 1.0f;
    if (paramBool(kBypass)) return FF_SUCCESS;
    const bool sample = paramBool(kSample);
    auto* pixels = static_cast<uint8_t*>(frame);
    const uint32_t width = frameAccess().width();
    const uint32_t height = frameAccess().height();
    if (!sample && !sampled_) {
      // The bands are empty until a frame is sampled.
      std::memset(pixels, 0, frameBytes());
      return FF_SUCCESS;
    }
    sampled_ = true;
    const Slides slides(width, f);
    const bool fillGaps = paramBool(kFillGaps) && f != 0.0f;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* row = pixels + 4 * (size_t{y} * width);
      uint32_t* kept = bands_ + size_t{y} * width;
      const uint32_t* bands = kept;
      if (sample) {
        sampleRow(row, sampledRow_.get(), width, avx2_);
        keepRow(sampledRow_.get(), kept, width);
        bands = sampledRow_.get();
      }
      composeRow(bands, row, slides, width, avx2_);
      if (fillGaps) fillGapsInRow(row, width, avx2_);
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
    return FF_SUCCESS;
  }

 private:
  uint32_t* bands_;
  std::unique_ptr<uint32_t[]> sampledRow_;  // the row being sampled, composed from while still in cache
  bool sampled_ = false;                    // before the first sample every band is empty
#ifdef ZOV_SHIFT_AVX2
  bool avx2_ = useAvx2();
#else
  bool avx2_ = false;
#endif
};

// Pixels are handled as four bytes: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
