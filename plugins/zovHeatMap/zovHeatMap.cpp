// Hue false colour: every coloured pixel becomes the pure colour of its rotated hue, or a grey level
// for its hue's distance from cyan; then an optional darkening by the incoming brightness and a box blur.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "zov/Lanes.h"
#include "zov/Plugin.h"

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
// Up to this radius a window holds at most 441 samples and the blur runs in 16- and 32-bit lanes.
constexpr int kLaneRadius = 10;

// ---- One pixel ------------------------------------------------------------------------------------

struct Look {
  bool colour;
  float rotation;  // degrees, finite
  bool inLanes;    // rotation in -360..720, which the lanes bring back in fixed steps
  int floor;       // 255 - overlay; kNoOverlay: no darkening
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

// How far the lanes must turn a rotated hue to bring it back to 0..360.
enum class Turns { none, one, any };

// ---- Several pixels at a time ---------------------------------------------------------------------

#define ZOV_LANE_KERNELS "PaintLanes.inc"
#include "zov/LaneKernels.h"

// ---- Box blur --------------------------------------------------------------------------------------

// floor(n / d) as (n x multiplier) >> 26, exact for every d up to 512 and n up to 255 d.
constexpr int kQuotientShift = 26;
uint32_t quotientMultiplier(uint32_t d) { return ((uint32_t{1} << kQuotientShift) + d - 1) / d; }

// Samples of the window around position p along a line of n, clipped to the line.
uint32_t clippedSpan(int64_t p, int64_t radius, int64_t n) {
  return static_cast<uint32_t>(std::min(p + radius, n - 1) - std::max<int64_t>(p - radius, 0) + 1);
}

// The working frame keeps rows as they were before the blur, as many as a window reaches back.
class ffInstance final : public InPlaceInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : InPlaceInstance(plugin, video, 1),
        width_(video.frameWidth),
        height_(video.frameHeight),
        columnSums_(std::make_unique_for_overwrite<uint64_t[]>(4 * size_t{width_})),
        laneSums_(std::make_unique_for_overwrite<uint16_t[]>(4 * (size_t{width_} + 2 * kLaneRadius + 1))),
        spans_(std::make_unique_for_overwrite<uint32_t[]>(width_)),
        multipliers_(std::make_unique_for_overwrite<uint32_t[]>(2 * kLaneRadius + 2)) {}

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    auto* pixels = static_cast<uint8_t*>(frame);
    // A rotation that is not a finite number leaves the hues where they are.
    const float rotation = std::isfinite(paramFloat(kHueRotate)) ? paramFloat(kHueRotate) : 0.0f;
    const Look look{paramBool(kColour), rotation, rotation >= -kTurn && rotation <= 2.0f * kTurn,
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

 private:
  void repaint(uint8_t* pixels, const Look& look) const {
    if (look.inLanes) {
      ZOV_ON_LANES(repaint(pixels, pixels, pixelCount(), look));
      return;
    }
    for (size_t i = 0; i < pixelCount(); ++i) storePixel(pixels + 4 * i, paint(loadPixel(pixels + 4 * i), look));
  }

  // Rows of the frame as they were before the blur wrote them, kept as long as a window reaches them.
  uint8_t* keptRow(int64_t y, int64_t slots) { return workingFrame() + size_t(y % slots) * 4 * width_; }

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

  // Radius up to 10: a column sum of at most 21 bytes fits 16 bits and a window sum of at most 441
  // fits 32, with zero columns either side of the row so the running sum never tests an edge; each
  // quotient by multiplication.
  void blurNarrow(uint8_t* pixels, int64_t radius) {
    const int64_t w = width_;
    const int64_t h = height_;
    const int64_t slots = std::min(radius + 1, h);
    const size_t rowBytes = 4 * size_t{width_};
    uint16_t* padded = laneSums_.get();
    uint16_t* columns = padded + 4 * radius;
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

  // Column sums plus the entering row minus the leaving one (wrapping 16-bit sums stay exact).
  void addRowLanes(uint16_t* columns, const uint8_t* entering, const uint8_t* leaving) const {
    const size_t bytes = 4 * size_t{width_};
    size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    const auto update = [&](uint16_t* at, __m128i in, __m128i out) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_sub_epi16(_mm_add_epi16(load(at), in), out));
    };
    for (; i + 16 <= bytes; i += 16) {
      const __m128i in = entering ? load(entering + i) : zero;
      const __m128i out = leaving ? load(leaving + i) : zero;
      update(columns + i, _mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(out, zero));
      update(columns + i + 8, _mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(out, zero));
    }
    for (; i < bytes; ++i)
      columns[i] = static_cast<uint16_t>(columns[i] + (entering ? entering[i] : 0) - (leaving ? leaving[i] : 0));
  }

  void averageRow(uint8_t* row, const uint16_t* columns, int64_t radius) const {
    const int64_t w = width_;
    const uint32_t* spans = spans_.get();
    const uint32_t* multipliers = multipliers_.get();
    const __m128i zero = _mm_setzero_si128();
    const auto column = [&](int64_t x) {
      return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(columns + 4 * x)), zero);
    };
    const auto quotients = [](__m128i sum, uint32_t multiplier) {
      const __m128i m = _mm_set1_epi32(static_cast<int>(multiplier));
      const __m128i even = _mm_srli_epi64(_mm_mul_epu32(sum, m), kQuotientShift);
      const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(sum, 32), m), kQuotientShift);
      return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    };
    __m128i sum = zero;
    for (int64_t x = -radius; x <= radius; ++x) sum = _mm_add_epi32(sum, column(x));
    int64_t x = 0;
    for (; x + 4 <= w; x += 4) {
      __m128i q[4];
      for (int k = 0; k < 4; ++k) {
        q[k] = quotients(sum, multipliers[spans[x + k]]);
        sum = _mm_sub_epi32(_mm_add_epi32(sum, column(x + k + radius + 1)), column(x + k - radius));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x),
                       _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
    }
    for (; x < w; ++x) {
      const __m128i q = quotients(sum, multipliers[spans[x]]);
      storePixel(row + 4 * x, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), zero))));
      sum = _mm_sub_epi32(_mm_add_epi32(sum, column(x + radius + 1)), column(x - radius));
    }
  }

  uint32_t width_;
  uint32_t height_;
  std::unique_ptr<uint64_t[]> columnSums_;   // per column and byte, over the window's rows
  std::unique_ptr<uint16_t[]> laneSums_;     // the same in 16 bits, with zero columns either side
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
