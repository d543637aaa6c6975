// Per-channel window key: each of red, green and blue comes from input 1 where the key picture's
// byte in that channel lies inside a window, and from input 0 elsewhere.
#include <algorithm>

#include "zov/Plugin.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum Parameter : uint32_t { kRed, kGreen, kBlue, kThresholdStart, kThresholdEnd, kInvert, kMaskMode };

const ParameterInfo kParameters[] = {
    {"Red", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Green", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Blue", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Threshold Start", FF_TYPE_STANDARD, 0.3f, 0.0f, 1.0f},
    {"Threshold End", FF_TYPE_STANDARD, 0.7f, 0.0f, 1.0f},
    {"Invert", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Mask Mode", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV07", "zovPrimaryGate", 1, 1, "PrimaryGate", "zov keying effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 2}, {FF_CAP_MAXIMUMINPUTFRAMES, 2},
    {FF_CAP_COPYORINPLACE, 2},
};

struct Gate {
  uint8_t lo;
  uint8_t hi;
  bool red;
  bool green;
  bool blue;
  bool invert;    // inside shows input 0, outside input 1
  bool maskMode;  // input 0 is the key picture
};

// One pixel at a time in any format (the tails after the vector steps). The alpha byte follows the
// input that gave at least two of the three colour bytes.
template <class Format>
void gatePixels(const uint8_t* in0, const uint8_t* in1, uint8_t* out, size_t from, size_t count, const Gate& g) {
  constexpr size_t kBytes = Format::kBytes;
  for (size_t i = from; i < count; ++i) {
    const size_t at = i * kBytes;
    const ffPixel a = Format::read(in0 + at);
    const ffPixel b = Format::read(in1 + at);
    const ffPixel& k = g.maskMode ? a : b;
    const auto fromIn1 = [&](bool keyed, uint8_t v) { return keyed && ((g.lo <= v && v <= g.hi) != g.invert); };
    const bool red = fromIn1(g.red, k.red);
    const bool green = fromIn1(g.green, k.green);
    const bool blue = fromIn1(g.blue, k.blue);
    const ffPixel chosen{blue ? b.blue : a.blue, green ? b.green : a.green, red ? b.red : a.red,
                         red + green + blue >= 2 ? b.alpha : a.alpha};
    Format::write(out + at, chosen);
  }
}

// The vector part of a frame: how many leading pixels it wrote (none for formats without one).
template <class Format>
size_t gateVectors(const uint8_t*, const uint8_t*, uint8_t*, size_t, const Gate&) {
  return 0;
}

#if defined(__SSE2__)
inline __m128i select(__m128i fromIn1, __m128i p0, __m128i p1) {
  return _mm_xor_si128(p0, _mm_and_si128(fromIn1, _mm_xor_si128(p0, p1)));
}

// Every byte of k tested against the window at once: all ones where lo <= byte <= hi.
inline __m128i insideBytes(__m128i k, __m128i lo, __m128i hi) {
  return _mm_cmpeq_epi8(_mm_or_si128(_mm_subs_epu8(lo, k), _mm_subs_epu8(k, hi)), _mm_setzero_si128());
}

inline __m128i flipFor(const Gate& g) { return _mm_set1_epi32(g.invert ? -1 : 0); }

// Four pixels per step, byte by byte; the alpha byte takes the majority of the three colour bytes.
template <>
size_t gateVectors<pixel_format::Bgra32>(const uint8_t* in0, const uint8_t* in1, uint8_t* out, size_t count,
                                         const Gate& g) {
  const __m128i lo = _mm_set1_epi8(static_cast<char>(g.lo));
  const __m128i hi = _mm_set1_epi8(static_cast<char>(g.hi));
  const __m128i flip = flipFor(g);
  const __m128i keyed = _mm_set1_epi32((g.blue ? 0xFF : 0) | (g.green ? 0xFF00 : 0) | (g.red ? 0xFF0000 : 0));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i ones = _mm_set1_epi32(0x00010101);
  const __m128i weights = _mm_set1_epi32(0x01000101);
  const size_t steps = count / 4;
  for (size_t s = 0; s < steps; ++s) {
    const size_t at = s * 16;
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + at));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + at));
    const __m128i k = g.maskMode ? p0 : p1;
    const __m128i colour = _mm_and_si128(_mm_xor_si128(insideBytes(k, lo, hi), flip), keyed);
    // Bytes 0/1 as 16-bit words b + 256 g and r; times 257 and 256 they give b + g + r in bits
    // 8 to 15, whose bit 9 (two or more) is spread over the alpha byte.
    const __m128i votes = _mm_madd_epi16(_mm_and_si128(colour, ones), weights);
    const __m128i majority = _mm_and_si128(_mm_srai_epi32(_mm_slli_epi32(votes, 22), 7), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), select(_mm_or_si128(colour, majority), p0, p1));
  }
  return steps * 4;
}

// Sixteen pixels (48 bytes, three registers) per step, byte by byte.
template <>
size_t gateVectors<pixel_format::Bgr24>(const uint8_t* in0, const uint8_t* in1, uint8_t* out, size_t count,
                                        const Gate& g) {
  const __m128i lo = _mm_set1_epi8(static_cast<char>(g.lo));
  const __m128i hi = _mm_set1_epi8(static_cast<char>(g.hi));
  const __m128i flip = flipFor(g);
  // Which bytes of a step are keyed: blue, green, red repeating.
  alignas(16) uint8_t pattern[48];
  for (size_t i = 0; i < 48; ++i) {
    const bool on = i % 3 == 0 ? g.blue : i % 3 == 1 ? g.green : g.red;
    pattern[i] = on ? 0xFF : 0;
  }
  const __m128i keyed[3] = {_mm_load_si128(reinterpret_cast<const __m128i*>(pattern)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 32))};
  const uint8_t* keyFrame = g.maskMode ? in0 : in1;
  const size_t steps = count / 16;
  for (size_t s = 0; s < steps; ++s)
    for (size_t r = 0; r < 3; ++r) {
      const size_t at = s * 48 + r * 16;
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keyFrame + at));
      const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + at));
      const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + at));
      const __m128i fromIn1 = _mm_and_si128(_mm_xor_si128(insideBytes(k, lo, hi), flip), keyed[r]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), select(fromIn1, p0, p1));
    }
  return steps * 16;
}

// Eight 5-6-5 words per step: each field tested on its read-back byte, then taken whole.
template <>
size_t gateVectors<pixel_format::Rgb565>(const uint8_t* in0, const uint8_t* in1, uint8_t* out, size_t count,
                                         const Gate& g) {
  const __m128i below = _mm_set1_epi16(static_cast<int16_t>(g.lo - 1));
  const __m128i above = _mm_set1_epi16(static_cast<int16_t>(g.hi + 1));
  const __m128i flip = flipFor(g);
  const __m128i blueField = _mm_set1_epi16(g.blue ? 0x001F : 0);
  const __m128i greenField = _mm_set1_epi16(g.green ? 0x07E0 : 0);
  const __m128i redField = _mm_set1_epi16(static_cast<int16_t>(g.red ? 0xF800 : 0));
  const auto fromIn1 = [&](__m128i v, __m128i field) {
    const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(v, below), _mm_cmpgt_epi16(above, v));
    return _mm_and_si128(_mm_xor_si128(inside, flip), field);
  };
  const size_t steps = count / 8;
  for (size_t s = 0; s < steps; ++s) {
    const size_t at = s * 16;
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + at));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + at));
    const __m128i k = g.maskMode ? p0 : p1;
    const __m128i blue = _mm_slli_epi16(_mm_and_si128(k, _mm_set1_epi16(31)), 3);
    const __m128i green = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(k, 5), _mm_set1_epi16(63)), 2);
    const __m128i red = _mm_slli_epi16(_mm_srli_epi16(k, 11), 3);
    const __m128i fields =
        _mm_or_si128(_mm_or_si128(fromIn1(blue, blueField), fromIn1(green, greenField)), fromIn1(red, redField));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), select(fields, p0, p1));
  }
  return steps * 8;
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

    const Gate gate{bound(kThresholdStart),      bound(kThresholdEnd),     paramBoolFromHalf(kRed),
                    paramBoolFromHalf(kGreen),   paramBoolFromHalf(kBlue), paramBoolFromHalf(kInvert),
                    paramBoolFromHalf(kMaskMode)};
    const size_t count = size_t{frame_->width()} * frame_->height();
    pixel_format::withFormat(frame_->depthCode(), [&]<class Format>(Format) {
      gatePixels<Format>(in0, in1, out, gateVectors<Format>(in0, in1, out, count, gate), count, gate);
    });
    return FF_SUCCESS;
  }

 private:
  // 255 x value in single precision, truncated toward zero, as a byte; a value past either end of
  // 0..1 keys as that end instead of wrapping.
  uint8_t bound(uint32_t index) const {
    return static_cast<uint8_t>(std::clamp(truncateToInt(255.0f * hostValue(index)), 0, 255));
  }

  std::unique_ptr<ffFrameBuffer> frame_;
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
