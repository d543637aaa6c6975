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
struct Key {
  int first;
  int last;
  bool invert;    // inside shows input 0, outside input 1
  bool maskMode;  // input 0 is the key picture
};

// lo and hi are compared as unsigned: a bound truncated below zero becomes a huge number.
Key keyFor(uint32_t lo, uint32_t hi, bool invert, bool maskMode) {
  if (lo > 255 || lo > hi) return {1, 0, invert, maskMode};  // no brightness is inside
  return {static_cast<int>(3 * lo), static_cast<int>(3 * std::min(hi, 255u) + 2), invert, maskMode};
}

// One pixel at a time in any format (the tails after the vector steps); the whole chosen pixel goes
// to the output.
template <class Format>
void keyPixels(const uint8_t* in0, const uint8_t* in1, uint8_t* out, size_t from, size_t count, const Key& key) {
  constexpr size_t kBytes = Format::kBytes;
  for (size_t i = from; i < count; ++i) {
    const size_t at = i * kBytes;
    const ffPixel k = Format::read((key.maskMode ? in0 : in1) + at);
    const int sum = k.blue + k.green + k.red;
    const bool inside = sum >= key.first && sum <= key.last;
    Format::write(out + at, Format::read((inside != key.invert ? in1 : in0) + at));
  }
}

// The vector part of a frame: how many leading pixels it wrote (none for formats without one).
template <class Format>
size_t keyVectors(const uint8_t*, const uint8_t*, uint8_t*, size_t, const Key&) {
  return 0;
}

#if defined(__SSE2__)
inline __m128i select(__m128i fromIn1, __m128i p0, __m128i p1) {
  return _mm_xor_si128(p0, _mm_and_si128(fromIn1, _mm_xor_si128(p0, p1)));
}

// Four pixels per step, each sum in its own 32-bit lane.
template <>
size_t keyVectors<pixel_format::Bgra32>(const uint8_t* in0, const uint8_t* in1, uint8_t* out, size_t count,
                                        const Key& key) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i blueAndRed = _mm_set1_epi32(0x00FF00FF);
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i below = _mm_set1_epi32(key.first - 1);
  const __m128i above = _mm_set1_epi32(key.last + 1);
  const __m128i flip = _mm_set1_epi32(key.invert ? -1 : 0);
  const size_t steps = count / 4;
  for (size_t s = 0; s < steps; ++s) {
    const size_t at = s * 16;
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + at));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + at));
    const __m128i k = key.maskMode ? p0 : p1;
    // Blue and red as 16-bit words summed in one multiply-add, then green.
    const __m128i sum =
        _mm_add_epi32(_mm_madd_epi16(_mm_and_si128(k, blueAndRed), ones), _mm_and_si128(_mm_srli_epi32(k, 8), byte));
    const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(sum, below), _mm_cmpgt_epi32(above, sum));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), select(_mm_xor_si128(inside, flip), p0, p1));
  }
  return steps * 4;
}

// Eight 5-6-5 words per step, each expanded to its read-back colour in its own 16-bit lane.
template <>
size_t keyVectors<pixel_format::Rgb565>(const uint8_t* in0, const uint8_t* in1, uint8_t* out, size_t count,
                                        const Key& key) {
  const __m128i fiveBits = _mm_set1_epi16(31);
  const __m128i sixBits = _mm_set1_epi16(63);
  const __m128i below = _mm_set1_epi16(static_cast<int16_t>(key.first - 1));
  const __m128i above = _mm_set1_epi16(static_cast<int16_t>(key.last + 1));
  const __m128i flip = _mm_set1_epi32(key.invert ? -1 : 0);
  const size_t steps = count / 8;
  for (size_t s = 0; s < steps; ++s) {
    const size_t at = s * 16;
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + at));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + at));
    const __m128i k = key.maskMode ? p0 : p1;
    const __m128i blue = _mm_slli_epi16(_mm_and_si128(k, fiveBits), 3);
    const __m128i green = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(k, 5), sixBits), 2);
    const __m128i red = _mm_slli_epi16(_mm_srli_epi16(k, 11), 3);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(blue, green), red);
    const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(sum, below), _mm_cmpgt_epi16(above, sum));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), select(_mm_xor_si128(inside, flip), p0, p1));
  }
  return steps * 8;
}

// Sixteen pixels (48 bytes, three registers) per step. The sum of the three bytes starting at
// every byte position is formed from loads at offsets 0, 1 and 2; the test is kept where a pixel
// starts and then spread over that pixel's three bytes.
template <>
size_t keyVectors<pixel_format::Bgr24>(const uint8_t* in0, const uint8_t* in1, uint8_t* out, size_t count,
                                       const Key& key) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i below = _mm_set1_epi16(static_cast<int16_t>(key.first - 1));
  const __m128i above = _mm_set1_epi16(static_cast<int16_t>(key.last + 1));
  const __m128i flip = _mm_set1_epi32(key.invert ? -1 : 0);
  // Bytes where a pixel starts, in each register of a step.
  const __m128i starts[3] = {
      _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1),
      _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0),
      _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0),
  };
  const uint8_t* keyFrame = key.maskMode ? in0 : in1;
  // The loads at offset 2 reach two bytes past a step, so the last step must leave them in the frame.
  const size_t bytes = count * 3;
  const size_t steps = bytes >= 50 ? (bytes - 2) / 48 : 0;
  for (size_t s = 0; s < steps; ++s) {
    __m128i previous = zero;
    for (size_t r = 0; r < 3; ++r) {
      const size_t at = s * 48 + r * 16;
      const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keyFrame + at));
      const __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keyFrame + at + 1));
      const __m128i k2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keyFrame + at + 2));
      const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(k0, zero), _mm_unpacklo_epi8(k1, zero)),
                                        _mm_unpacklo_epi8(k2, zero));
      const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(k0, zero), _mm_unpackhi_epi8(k1, zero)),
                                         _mm_unpackhi_epi8(k2, zero));
      const __m128i insideLow = _mm_and_si128(_mm_cmpgt_epi16(low, below), _mm_cmpgt_epi16(above, low));
      const __m128i insideHigh = _mm_and_si128(_mm_cmpgt_epi16(high, below), _mm_cmpgt_epi16(above, high));
      const __m128i atStarts = _mm_and_si128(_mm_packs_epi16(insideLow, insideHigh), starts[r]);
      // A pixel starting at byte 15 of the previous register covers bytes 0 and 1 of this one.
      const __m128i spread =
          _mm_or_si128(_mm_or_si128(atStarts, _mm_slli_si128(atStarts, 1)),
                       _mm_or_si128(_mm_slli_si128(atStarts, 2),
                                    _mm_or_si128(_mm_srli_si128(previous, 15), _mm_srli_si128(previous, 14))));
      previous = atStarts;
      const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + at));
      const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), select(_mm_xor_si128(spread, flip), p0, p1));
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
    if (frames.numInputFrames < 2 || !frames.ppInputFrames) return FF_FAIL;
    const auto* in0 = static_cast<const uint8_t*>(frames.ppInputFrames[0]);
    const auto* in1 = static_cast<const uint8_t*>(frames.ppInputFrames[1]);
    auto* out = static_cast<uint8_t*>(frames.pOutputFrame);
    if (!in0 || !in1 || !out) return FF_FAIL;

    const Key key = keyFor(bound(kThresholdStart), bound(kThresholdEnd), isOn(kInvert), isOn(kMaskMode));
    const size_t count = size_t{frame_->width()} * frame_->height();
    pixel_format::withFormat(frame_->depthCode(), [&]<class Format>(Format) {
      keyPixels<Format>(in0, in1, out, keyVectors<Format>(in0, in1, out, count, key), count, key);
    });
    return FF_SUCCESS;
  }

 private:
  // The switches of this plug-in are on from 0.5, not from just above 0.
  bool isOn(uint32_t index) const { return hostValue(index) >= 0.5f; }
  // 256 x value is exact; truncated toward zero, then held unsigned.
  uint32_t bound(uint32_t index) const { return static_cast<uint32_t>(truncateToInt(256.0f * hostValue(index))); }

  std::unique_ptr<ffFrameBuffer> frame_;
};

class ffPlugin final : public FreeFramePlugin {
 public:
  ffPlugin() : FreeFramePlugin(kParameters, kIdentity, kCapabilities) {}

  std::unique_ptr<FreeFrameInstance> instantiate(const VideoInfoStruct& video) override {
    return std::make_unique<ffInstance>(*this, video);
  }
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
