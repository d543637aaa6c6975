// Hue false colour: every coloured pixel becomes the pure colour of its rotated hue, or a grey level
// for its hue's distance from cyan; then an optional darkening by the incoming brightness and a box blur.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "zov/Plugin.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

enum Parameter : uint32_t { kColour, kHueRotate, kBlurRadius, kLumaOverlay };

const ParameterInfo kParameters[] = {
    {"Colour", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Hue Rotate", FF_TYPE_STANDARD, 0.0f, 0.0f, 360.0f},
    {"Blur Radius", FF_TYPE_STANDARD, 0.0f, 0.0f, 10.0f},
    {"Luma Overlay", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},
};

const PluginIdentity kIdentity{"ZV15", "zovHeatMap", 1, 3, "Thermal imaging type effect", "zov colour effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 0},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 1},
};

constexpr float kTurn = 360.0f;
constexpr float kInverseTurn = 1.0f / 360.0f;  // the single-precision value nearest 1/360
constexpr float kThird = 0.33333334f;
constexpr float kTwoThirds = 0.6666667f;
constexpr int kNoOverlay = 255;
// Up to this radius a window holds at most 441 samples and the blur runs in 32-bit lanes.
constexpr int kLaneRadius = 10;

// ---- One pixel ------------------------------------------------------------------------------------

struct Look {
  bool colour;
  float rotation;      // degrees, finite
  bool oneTurnAtMost;  // rotation in 0..360: a rotated hue lies in 0..720 and one step brings it back
  int floor;           // 255 - overlay; kNoOverlay: no darkening
};

// A hue brought into 0..360 by whole turns, as repeated steps of 360 do: down while above 360, up
// while below 0. The steps above 360 and all but the last below 0 are exact, so the remainder is
// taken at once; the last step up rounds as a single float step does.
float wrapHue(float h) {
  if (h >= 0.0f && h <= kTurn) return h;
  if (h > kTurn) {
    const double rest = std::fmod(static_cast<double>(h), 360.0);
    return rest == 0.0 ? kTurn : static_cast<float>(rest);
  }
  const float rest = static_cast<float>(std::fmod(static_cast<double>(h), 360.0));  // in (-360, 0]
  return rest < 0.0f ? rest + kTurn : 0.0f;
}

// One channel of the colour of hue u x 360 at full saturation and lightness 0.5 (q = 1, p = 0).
float hueChannel(float t) {
  if (t < 0.0f)
    t = t + 1.0f;
  else if (t > 1.0f)
    t = t - 1.0f;
  if (t * 6.0f < 1.0f) return t * 6.0f;
  if (t * 2.0f < 1.0f) return 1.0f;
  if (t * 3.0f < 2.0f) return (kTwoThirds - t) * 6.0f;
  return 0.0f;
}

uint32_t channelByte(float value) { return static_cast<uint32_t>(static_cast<int>(value * 255.0f)); }

// The pure colour of a hue in 0..360, alpha 0.
uint32_t hueColour(float h) {
  const float u = h * kInverseTurn;
  return channelByte(hueChannel(u - kThird)) | channelByte(hueChannel(u)) << 8 |
         channelByte(hueChannel(u + kThird)) << 16;
}

// 255 for red (hue 0 and 360), 0 for cyan (hue 180).
uint32_t distanceFromCyan(float h) {
  return static_cast<uint32_t>(static_cast<int>(std::fabs(static_cast<double>(h) - 180.0) / 180.0 * 255.0));
}

// Each colour byte times m / 255, truncated; alpha kept.
uint32_t darken(uint32_t pixel, uint32_t m) {
  uint32_t out = pixel & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) out |= ((pixel >> shift & 0xFF) * m / 255) << shift;
  return out;
}

uint32_t paint(uint32_t pixel, const Look& look) {
  const auto blue = static_cast<uint8_t>(pixel);
  const auto green = static_cast<uint8_t>(pixel >> 8);
  const auto red = static_cast<uint8_t>(pixel >> 16);
  const HueOf hue = hueOf(blue, green, red);
  uint32_t out;
  if (hue.grey) {
    // truncate(lightness x 255) gives every grey level back exactly.
    out = look.colour ? 0 : blue * 0x01010101u;
  } else {
    const float h = wrapHue(hue.hue + look.rotation);
    out = look.colour ? hueColour(h) : distanceFromCyan(h) * 0x01010101u;
  }
  if (look.floor < kNoOverlay) out = darken(out, std::max<uint32_t>({blue, green, red, uint32_t(look.floor)}));
  return out;
}

uint32_t loadPixel(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}
void storePixel(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }

// ---- Four pixels at a time --------------------------------------------------------------------------

#ifdef __SSE2__
namespace lanes {

__m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
__m128 floats(float v) { return _mm_set1_ps(v); }
__m128 select(__m128 mask, __m128 yes, __m128 no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }

template <int kShift>
__m128 channel(__m128i pixels) {
  const __m128i bytes = _mm_and_si128(_mm_srli_epi32(pixels, kShift), _mm_set1_epi32(0xFF));
  return _mm_mul_ps(_mm_cvtepi32_ps(bytes), floats(kInverse255));
}

// hueOf for four pixels; grey lanes divide by zero and their hue is never used.
__m128 hue(__m128i pixels, __m128& grey) {
  const __m128 b = channel<0>(pixels);
  const __m128 g = channel<8>(pixels);
  const __m128 r = channel<16>(pixels);
  const __m128 mx = _mm_max_ps(_mm_max_ps(r, g), b);
  const __m128 mn = _mm_min_ps(_mm_min_ps(r, g), b);
  grey = _mm_cmpeq_ps(mx, mn);
  const __m128 redTop = _mm_cmpeq_ps(mx, r);
  const __m128 greenTop = _mm_andnot_ps(redTop, _mm_cmpeq_ps(mx, g));
  const __m128 numerator = select(redTop, _mm_sub_ps(g, b), select(greenTop, _mm_sub_ps(b, r), _mm_sub_ps(r, g)));
  // Red adds 0, which changes no quotient here: g - b is never -0.
  const __m128 offset = _mm_andnot_ps(redTop, _mm_sub_ps(floats(4.0f), _mm_and_ps(greenTop, floats(2.0f))));
  const __m128 h = _mm_mul_ps(_mm_add_ps(_mm_div_ps(numerator, _mm_sub_ps(mx, mn)), offset), floats(60.0f));
  return _mm_add_ps(h, _mm_and_ps(_mm_cmplt_ps(h, _mm_setzero_ps()), floats(kTurn)));
}

__m128 hueChannel(__m128 t) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = floats(1.0f);
  t = _mm_add_ps(t, _mm_and_ps(_mm_cmplt_ps(t, zero), one));
  t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, one), one));
  const __m128 six = _mm_mul_ps(t, floats(6.0f));
  const __m128 falling = _mm_and_ps(_mm_cmplt_ps(_mm_mul_ps(t, floats(3.0f)), floats(2.0f)),
                                    _mm_mul_ps(_mm_sub_ps(floats(kTwoThirds), t), floats(6.0f)));
  return select(_mm_cmplt_ps(six, one), six, select(_mm_cmplt_ps(_mm_mul_ps(t, floats(2.0f)), one), one, falling));
}

__m128i channelBytes(__m128 value) { return _mm_cvttps_epi32(_mm_mul_ps(value, floats(255.0f))); }

__m128i hueColour(__m128 h) {
  const __m128 u = _mm_mul_ps(h, floats(kInverseTurn));
  const __m128i blue = channelBytes(hueChannel(_mm_sub_ps(u, floats(kThird))));
  const __m128i green = channelBytes(hueChannel(u));
  const __m128i red = channelBytes(hueChannel(_mm_add_ps(u, floats(kThird))));
  return _mm_or_si128(_mm_or_si128(blue, _mm_slli_epi32(green, 8)), _mm_slli_epi32(red, 16));
}

__m128d distance(__m128d h) {
  const __m128d signBit = _mm_set1_pd(-0.0);
  const __m128d away = _mm_andnot_pd(signBit, _mm_sub_pd(h, _mm_set1_pd(180.0)));
  return _mm_mul_pd(_mm_div_pd(away, _mm_set1_pd(180.0)), _mm_set1_pd(255.0));
}

__m128i distanceFromCyan(__m128 h) {
  const __m128d low = distance(_mm_cvtps_pd(h));
  const __m128d high = distance(_mm_cvtps_pd(_mm_movehl_ps(h, h)));
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

// The level in all four bytes of each 32-bit lane.
__m128i spread(__m128i level) {
  const __m128i twice = _mm_or_si128(level, _mm_slli_epi32(level, 8));
  return _mm_or_si128(twice, _mm_slli_epi32(twice, 16));
}

// x / 255 for every 16-bit lane x up to 255 x 255, exact.
__m128i divide255(__m128i x) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// Colour bytes times m / 255, alpha kept (times 255 / 255); m per pixel in its 32-bit lane.
__m128i darken(__m128i pixels, __m128i m) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i alpha255 = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  const __m128i pairs = _mm_or_si128(m, _mm_slli_epi32(m, 16));
  const auto factors = [&](__m128i fours) { return _mm_or_si128(_mm_andnot_si128(alphaLanes, fours), alpha255); };
  const __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), factors(_mm_unpacklo_epi32(pairs, pairs)));
  const __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), factors(_mm_unpackhi_epi32(pairs, pairs)));
  return _mm_packus_epi16(divide255(low), divide255(high));
}

__m128i brightness(__m128i pixels) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i mx = _mm_max_epu8(_mm_max_epu8(pixels, _mm_srli_epi32(pixels, 8)), _mm_srli_epi32(pixels, 16));
  return _mm_and_si128(mx, byte);
}

// The whole repaint of four pixels; rotations beyond one turn go through the scalar wrap lane by lane.
__m128i paint(__m128i pixels, const Look& look) {
  __m128 grey;
  __m128 h = _mm_add_ps(hue(pixels, grey), floats(look.rotation));
  if (look.oneTurnAtMost) {
    h = _mm_sub_ps(h, _mm_and_ps(_mm_cmpgt_ps(h, floats(kTurn)), floats(kTurn)));
  } else {
    alignas(16) float each[4];
    _mm_store_ps(each, h);
    for (float& v : each) v = wrapHue(v);
    h = _mm_load_ps(each);
  }
  const __m128i greyMask = _mm_castps_si128(grey);
  __m128i out;
  if (look.colour) {
    out = _mm_andnot_si128(greyMask, hueColour(h));
  } else {
    const __m128i level = _mm_and_si128(pixels, _mm_set1_epi32(0xFF));
    const __m128i value = _mm_or_si128(_mm_and_si128(greyMask, level), _mm_andnot_si128(greyMask, distanceFromCyan(h)));
    out = spread(value);
  }
  if (look.floor < kNoOverlay) {
    const __m128i m = _mm_max_epi16(brightness(pixels), _mm_set1_epi32(look.floor));
    out = darken(out, m);
  }
  return out;
}

}  // namespace lanes
#endif

// ---- Box blur --------------------------------------------------------------------------------------

// floor(n / d) as (n x multiplier) >> 26, exact for every d up to 512 and n up to 255 d.
constexpr int kQuotientShift = 26;
uint32_t quotientMultiplier(uint32_t d) { return ((uint32_t{1} << kQuotientShift) + d - 1) / d; }

// Samples of the window around position p along a line of n, clipped to the line.
uint32_t clippedSpan(int64_t p, int64_t radius, int64_t n) {
  return static_cast<uint32_t>(std::min(p + radius, n - 1) - std::max<int64_t>(p - radius, 0) + 1);
}

class ffInstance final : public FreeFrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FreeFrameInstance(plugin, video),
        frame_(createFrameBuffer(video)),
        width_(video.frameWidth),
        height_(video.frameHeight),
        copy_(std::make_unique_for_overwrite<uint8_t[]>(4 * size_t{width_} * height_)),
        columnSums_(std::make_unique_for_overwrite<uint64_t[]>(4 * size_t{width_})),
        laneSums_(std::make_unique_for_overwrite<uint32_t[]>(4 * (size_t{width_} + 2 * kLaneRadius + 1))),
        spans_(std::make_unique_for_overwrite<uint32_t[]>(width_)),
        multipliers_(std::make_unique_for_overwrite<uint32_t[]>(2 * kLaneRadius + 2)) {
    if (!frame_) throw std::bad_alloc();
  }

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    auto* pixels = static_cast<uint8_t*>(frame);
    // A rotation that is not a finite number leaves the hues where they are.
    const float rotation = std::isfinite(paramFloat(kHueRotate)) ? paramFloat(kHueRotate) : 0.0f;
    const Look look{paramBool(kColour), rotation, rotation >= 0.0f && rotation <= kTurn,
                    kNoOverlay - std::clamp(paramInt(kLumaOverlay), 0, 255)};
    repaint(pixels, look);
    // A window reaching past the frame on every side already takes in the whole frame.
    const int64_t radius = std::min<int64_t>(paramInt(kBlurRadius), std::max(width_, height_));
    if (radius > kLaneRadius)
      blurWide(pixels, radius);
    else if (radius > 0)
      blurNarrow(pixels, radius);
    return FF_SUCCESS;
  }

  // The input is copied to the output, which is then processed in place.
  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    if (frames.numInputFrames < 1 || !frames.ppInputFrames || !frames.ppInputFrames[0] || !frames.pOutputFrame)
      return FF_FAIL;
    std::memmove(frames.pOutputFrame, frames.ppInputFrames[0], frame_->frameBytes());
    return processFrame(frames.pOutputFrame);
  }

 private:
  size_t pixelCount() const { return size_t{width_} * height_; }

  void repaint(uint8_t* pixels, const Look& look) const {
    const size_t count = pixelCount();
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 4 <= count; i += 4) lanes::store(pixels + 4 * i, lanes::paint(lanes::load(pixels + 4 * i), look));
#endif
    for (; i < count; ++i) storePixel(pixels + 4 * i, paint(loadPixel(pixels + 4 * i), look));
  }

  // Rows of the frame as they were before the blur wrote them, kept as long as a window reaches them.
  uint8_t* keptRow(int64_t y, int64_t slots) const { return copy_.get() + size_t(y % slots) * 4 * width_; }

  // Any radius: 64-bit column sums over the window's rows, then a running sum along each row.
  void blurWide(uint8_t* pixels, int64_t radius) {
    const int64_t w = width_;
    const int64_t h = height_;
    const int64_t slots = std::min(radius + 1, h);
    const size_t rowBytes = 4 * size_t{width_};
    uint64_t* columns = columnSums_.get();
    std::fill(columns, columns + 4 * size_t{width_}, 0);
    for (int64_t y = 0; y < std::min(radius, h - 1) + 1; ++y) addRow(columns, pixels + y * rowBytes);
    for (int64_t y = 0; y < h; ++y) {
      uint8_t* row = pixels + y * rowBytes;
      std::memcpy(keptRow(y, slots), row, rowBytes);
      const uint64_t rows = clippedSpan(y, radius, h);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int64_t x = 0; x < std::min(radius, w - 1) + 1; ++x)
        for (int c = 0; c < 4; ++c) sum[c] += columns[4 * x + c];
      for (int64_t x = 0; x < w; ++x) {
        const uint64_t count = rows * clippedSpan(x, radius, w);
        for (int c = 0; c < 4; ++c) row[4 * x + c] = static_cast<uint8_t>(sum[c] / count);
        if (x + radius + 1 < w)
          for (int c = 0; c < 4; ++c) sum[c] += columns[4 * (x + radius + 1) + c];
        if (x - radius >= 0)
          for (int c = 0; c < 4; ++c) sum[c] -= columns[4 * (x - radius) + c];
      }
      if (y + radius + 1 < h) addRow(columns, pixels + (y + radius + 1) * rowBytes);
      if (y - radius >= 0) {
        const uint8_t* leaving = keptRow(y - radius, slots);
        for (size_t i = 0; i < rowBytes; ++i) columns[i] -= leaving[i];
      }
    }
  }

  void addRow(uint64_t* columns, const uint8_t* row) const {
    for (size_t i = 0; i < 4 * size_t{width_}; ++i) columns[i] += row[i];
  }

  // Radius up to 10: the same sums in 32-bit lanes, with zero columns either side of the row so the
  // running sum never tests an edge, and each quotient by multiplication.
  void blurNarrow(uint8_t* pixels, int64_t radius) {
    const int64_t w = width_;
    const int64_t h = height_;
    const int64_t slots = std::min(radius + 1, h);
    const size_t rowBytes = 4 * size_t{width_};
    uint32_t* padded = laneSums_.get();
    uint32_t* columns = padded + 4 * radius;
    std::fill(padded, padded + 4 * (size_t{width_} + 2 * radius + 1), 0);
    for (int64_t x = 0; x < w; ++x) spans_[x] = clippedSpan(x, radius, w);
    for (int64_t y = 0; y < std::min(radius, h - 1) + 1; ++y) addRowLanes(columns, pixels + y * rowBytes, nullptr);
    for (int64_t y = 0; y < h; ++y) {
      uint8_t* row = pixels + y * rowBytes;
      std::memcpy(keptRow(y, slots), row, rowBytes);
      const uint32_t rows = clippedSpan(y, radius, h);
      for (uint32_t span = 1; span <= uint32_t(2 * radius + 1); ++span)
        multipliers_[span] = quotientMultiplier(rows * span);
      averageRow(row, columns, radius);
      const uint8_t* entering = y + radius + 1 < h ? pixels + (y + radius + 1) * rowBytes : nullptr;
      const uint8_t* leaving = y - radius >= 0 ? keptRow(y - radius, slots) : nullptr;
      addRowLanes(columns, entering, leaving);
    }
  }

  void addRowLanes(uint32_t* columns, const uint8_t* entering, const uint8_t* leaving) const {
    const size_t bytes = 4 * size_t{width_};
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
      const __m128i in = entering ? lanes::load(entering + i) : zero;
      const __m128i out = leaving ? lanes::load(leaving + i) : zero;
      // Entering minus leaving per byte, in 16 bits and then 32 (wrapping sums stay exact).
      const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(out, zero));
      const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(out, zero));
      const __m128i parts[4] = {
          _mm_srai_epi32(_mm_unpacklo_epi16(low, low), 16), _mm_srai_epi32(_mm_unpackhi_epi16(low, low), 16),
          _mm_srai_epi32(_mm_unpacklo_epi16(high, high), 16), _mm_srai_epi32(_mm_unpackhi_epi16(high, high), 16)};
      for (int p = 0; p < 4; ++p) {
        auto* at = reinterpret_cast<__m128i*>(columns + i + 4 * p);
        _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), parts[p]));
      }
    }
#endif
    for (; i < bytes; ++i) columns[i] += uint32_t{entering ? entering[i] : 0u} - uint32_t{leaving ? leaving[i] : 0u};
  }

  void averageRow(uint8_t* row, const uint32_t* columns, int64_t radius) const {
    const int64_t w = width_;
#ifdef __SSE2__
    __m128i sum = _mm_setzero_si128();
    const auto column = [&](int64_t x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 4 * x)); };
    for (int64_t x = -radius - 1; x < radius; ++x) sum = _mm_add_epi32(sum, column(x + 1));
    for (int64_t x = 0; x < w; ++x) {
      const __m128i m = _mm_set1_epi32(static_cast<int>(multipliers_[spans_[x]]));
      const __m128i even = _mm_srli_epi64(_mm_mul_epu32(sum, m), kQuotientShift);
      const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(sum, 32), m), kQuotientShift);
      const __m128i q = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
      storePixel(row + 4 * size_t(x), static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)));
      sum = _mm_sub_epi32(_mm_add_epi32(sum, column(x + radius + 1)), column(x - radius));
    }
#else
    uint32_t sum[4] = {0, 0, 0, 0};
    for (int64_t x = -radius; x <= radius; ++x)
      for (int c = 0; c < 4; ++c) sum[c] += columns[4 * x + c];
    for (int64_t x = 0; x < w; ++x) {
      const uint64_t m = multipliers_[spans_[x]];
      for (int c = 0; c < 4; ++c) row[4 * x + c] = static_cast<uint8_t>((sum[c] * m) >> kQuotientShift);
      for (int c = 0; c < 4; ++c) sum[c] += columns[4 * (x + radius + 1) + c] - columns[4 * (x - radius) + c];
    }
#endif
  }

  std::unique_ptr<ffFrameBuffer> frame_;
  uint32_t width_;
  uint32_t height_;
  std::unique_ptr<uint8_t[]> copy_;          // rows before the blur, as many as a window reaches back
  std::unique_ptr<uint64_t[]> columnSums_;   // per column and byte, over the window's rows
  std::unique_ptr<uint32_t[]> laneSums_;     // the same in 32 bits, with zero columns either side
  std::unique_ptr<uint32_t[]> spans_;        // per column, how many columns its window holds
  std::unique_ptr<uint32_t[]> multipliers_;  // per column span, for the current row's window
};

// Pixels are read as four bytes: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
