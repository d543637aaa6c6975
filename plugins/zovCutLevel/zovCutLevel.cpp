// Brightness window key: every output pixel is copied whole from input 0 or input 1, by whether
// the key picture's mean of blue, green and red lies inside a window.
#include <algorithm>

#include "zov/Plugin.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum Parameter : uint32_t { kThresholdStart, kThresholdEnd, kInvert, kMaskMode };

const ParameterInfo kParameters[] = {
    {"Threshold Start", FF_TYPE_STANDARD, 0.3f, 0.0f, 1.0f},
    {"Threshold End", FF_TYPE_STANDARD, 0.7f, 0.0f, 1.0f},
    {"Invert", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Mask Mode", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV16", "zovCutLevel", 1, 1, "CutLevel", "zov keying effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 2}, {FF_CAP_MAXIMUMINPUTFRAMES, 2},
    {FF_CAP_COPYORINPLACE, 2},
};

// The window in terms of the key's sum of blue, green and red: with m = sum / 3 rounded down,
// lo <= m <= hi holds exactly when first <= sum <= last, so no pixel needs a division.
struct Window {
  int first;
  int last;
};

Window windowFor(uint32_t lo, uint32_t hi) {
  if (lo > 255 || lo > hi) return {1, 0};  // no brightness is inside
  return {static_cast<int>(3 * lo), static_cast<int>(3 * std::min(hi, 255u) + 2)};
}

// The frames of one call in their roles: the switches only decide which input plays which.
struct Roles {
  const uint8_t* key;
  const uint8_t* inside;   // shown where the key is inside the window
  const uint8_t* outside;  // shown elsewhere
  uint8_t* out;
};

// One pixel at a time in any format (the tails after the vector steps); the whole chosen pixel goes
// to the output.
template <class Format>
void keyPixels(const Roles& f, const Window& w, size_t from, size_t count) {
  constexpr size_t kBytes = Format::kBytes;
  for (size_t i = from; i < count; ++i) {
    const size_t at = i * kBytes;
    const ffPixel k = Format::read(f.key + at);
    const int sum = k.blue + k.green + k.red;
    const bool inside = sum >= w.first && sum <= w.last;
    Format::write(f.out + at, Format::read((inside ? f.inside : f.outside) + at));
  }
}

// The vector part of a frame: how many leading pixels it wrote (none for formats without one).
template <class Format>
size_t keyVectors(const Roles&, const Window&, size_t) {
  return 0;
}

#if defined(__SSE2__)
inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Where inside is set the pixel of the inside frame, elsewhere the outside frame's.
inline void store(const Roles& f, size_t at, __m128i inside) {
  const __m128i outside = load(f.outside + at);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f.out + at),
                   _mm_xor_si128(outside, _mm_and_si128(inside, _mm_xor_si128(outside, load(f.inside + at)))));
}

// Four pixels per step, each sum in its own 32-bit lane.
template <>
size_t keyVectors<pixel_format::Bgra32>(const Roles& f, const Window& w, size_t count) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i blueAndRed = _mm_set1_epi32(0x00FF00FF);
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i below = _mm_set1_epi32(w.first - 1);
  const __m128i above = _mm_set1_epi32(w.last + 1);
  const size_t steps = count / 4;
  for (size_t s = 0; s < steps; ++s) {
    const size_t at = s * 16;
    const __m128i k = load(f.key + at);
    // Blue and red as 16-bit words summed in one multiply-add, then green.
    const __m128i sum =
        _mm_add_epi32(_mm_madd_epi16(_mm_and_si128(k, blueAndRed), ones), _mm_and_si128(_mm_srli_epi32(k, 8), byte));
    store(f, at, _mm_and_si128(_mm_cmpgt_epi32(sum, below), _mm_cmpgt_epi32(above, sum)));
  }
  return steps * 4;
}

// Eight 5-6-5 words per step, each expanded to its read-back colour in its own 16-bit lane.
template <>
size_t keyVectors<pixel_format::Rgb565>(const Roles& f, const Window& w, size_t count) {
  const __m128i fiveBits = _mm_set1_epi16(31);
  const __m128i sixBits = _mm_set1_epi16(63);
  const __m128i below = _mm_set1_epi16(static_cast<int16_t>(w.first - 1));
  const __m128i above = _mm_set1_epi16(static_cast<int16_t>(w.last + 1));
  const size_t steps = count / 8;
  for (size_t s = 0; s < steps; ++s) {
    const size_t at = s * 16;
    const __m128i k = load(f.key + at);
    const __m128i blue = _mm_slli_epi16(_mm_and_si128(k, fiveBits), 3);
    const __m128i green = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(k, 5), sixBits), 2);
    const __m128i red = _mm_slli_epi16(_mm_srli_epi16(k, 11), 3);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(blue, green), red);
    store(f, at, _mm_and_si128(_mm_cmpgt_epi16(sum, below), _mm_cmpgt_epi16(above, sum)));
  }
  return steps * 8;
}

// Sixteen pixels (48 bytes, three registers) per step. The sum of the three bytes starting at
// every byte position comes from 16-bit words loaded at offsets 0 and 2: their low and high bytes
// are the bytes at even and odd positions. The test is kept where a pixel starts and then spread
// over that pixel's three bytes.
template <>
size_t keyVectors<pixel_format::Bgr24>(const Roles& f, const Window& w, size_t count) {
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  const __m128i below = _mm_set1_epi16(static_cast<int16_t>(w.first - 1));
  const __m128i above = _mm_set1_epi16(static_cast<int16_t>(w.last + 1));
  // Bytes where a pixel starts, in each register of a step.
  const __m128i starts[3] = {
      _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1),
      _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0),
      _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0),
  };
  const auto inside = [&](__m128i sum) {
    return _mm_and_si128(_mm_cmpgt_epi16(sum, below), _mm_cmpgt_epi16(above, sum));
  };
  // The loads at offset 2 reach two bytes past a step, so the last step must leave them in the frame.
  const size_t bytes = count * 3;
  const size_t steps = bytes >= 50 ? (bytes - 2) / 48 : 0;
  for (size_t s = 0; s < steps; ++s) {
    __m128i previous = _mm_setzero_si128();
    for (size_t r = 0; r < 3; ++r) {
      const size_t at = s * 48 + r * 16;
      const __m128i here = load(f.key + at);
      const __m128i ahead = load(f.key + at + 2);
      // Word i: bytes 2i + 1 and 2i + 2, then the sums starting at bytes 2i and 2i + 1.
      const __m128i middle = _mm_add_epi16(_mm_srli_epi16(here, 8), _mm_and_si128(ahead, lowByte));
      const __m128i even = _mm_add_epi16(middle, _mm_and_si128(here, lowByte));
      const __m128i odd = _mm_add_epi16(middle, _mm_srli_epi16(ahead, 8));
      const __m128i tested = _mm_or_si128(_mm_srli_epi16(inside(even), 8), _mm_slli_epi16(inside(odd), 8));
      const __m128i atStarts = _mm_and_si128(tested, starts[r]);
      // A pixel starting at byte 15 of the previous register covers bytes 0 and 1 of this one.
      const __m128i spread =
          _mm_or_si128(_mm_or_si128(atStarts, _mm_slli_si128(atStarts, 1)),
                       _mm_or_si128(_mm_slli_si128(atStarts, 2),
                                    _mm_or_si128(_mm_srli_si128(previous, 15), _mm_srli_si128(previous, 14))));
      previous = atStarts;
      store(f, at, spread);
    }
  }
  return steps * 16;
}
#endif

class ffInstance final : public FreeFrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FreeFrameInstance(plugin, video), frame_(createFrameBuffer(video)) {}

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    const std::optional<TwoInputFrames> two = twoInputFrames(frames);
    if (!two) return FF_FAIL;
    const auto [in0, in1, out] = *two;

    const bool invert = paramBoolFromHalf(kInvert);
    const Roles roles{paramBoolFromHalf(kMaskMode) ? in0 : in1, invert ? in0 : in1, invert ? in1 : in0, out};
    const Window window = windowFor(bound(kThresholdStart), bound(kThresholdEnd));
    const size_t count = size_t{frame_->width()} * frame_->height();
    pixel_format::withFormat(frame_->depthCode(), [&]<class Format>(Format) {
      keyPixels<Format>(roles, window, keyVectors<Format>(roles, window, count), count);
    });
    return FF_SUCCESS;
  }

 private:
  // 256 x value is exact, truncated toward zero; a value past either end of 0..1 keys as that end.
  uint32_t bound(uint32_t index) const {
    return static_cast<uint32_t>(std::clamp(truncateToInt(256.0f * hostValue(index)), 0, 256));
  }

  std::unique_ptr<ffFrameBuffer> frame_;
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
