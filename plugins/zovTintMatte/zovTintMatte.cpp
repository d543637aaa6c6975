// Hue band key: where the key picture's hue lies near a centre hue, input 1 shows over input 0,
// blended across a soft margin; the output's alpha byte carries the matte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "zov/Plugin.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const ParameterInfo kParameters[] = {
    {"Hue", FF_TYPE_STANDARD, 0.0f, 0.0f, 360.0f},
    {"Width", FF_TYPE_STANDARD, 0.166f, 0.0f, 360.0f},
    {"Soft Width", FF_TYPE_STANDARD, 0.3f, 0.0f, 360.0f},
    {"Mask Mode", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};
enum Parameter : uint32_t { kHue, kWidth, kSoftWidth, kMaskMode };

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 0},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 2}, {FF_CAP_MAXIMUMINPUTFRAMES, 2},
    {FF_CAP_COPYORINPLACE, 2},
};

constexpr float kTurn = 360.0f;
// Angles this far out come only from host values hundreds of times outside 0..1; stepping them by
// whole turns would take long or, past float precision, never end.
constexpr float kWrapLimit = 1.0e6f;

constexpr uint32_t kColourBytes = 0x00FFFFFFu;
constexpr uint32_t kOpaque = 0xFF000000u;

// An angle brought into 0..360 by whole turns; one beyond the limit matches no hue, as NaN does.
float wrapAngle(float angle) {
  if (!(std::fabs(angle) < kWrapLimit)) return std::numeric_limits<float>::quiet_NaN();
  while (angle < 0.0f) angle += kTurn;
  while (angle > kTurn) angle -= kTurn;
  return angle;
}

// The angles within half a band's width either side of the centre, both ends included.
struct Band {
  float lo1, hi1, lo2, hi2;
  bool crosses = false;  // across 0 degrees: [lo1, 360] and [0, hi2]

  Band(float centre, float half)
      : lo1(wrapAngle(centre - half)), hi1(wrapAngle(centre)), lo2(hi1), hi2(wrapAngle(centre + half)) {
    if (lo1 > hi1 || lo2 > hi2) {
      hi1 = kTurn;
      lo2 = 0.0f;
      crosses = true;
    }
  }
  bool contains(float hue) const { return (lo1 <= hue && hue <= hi1) || (lo2 <= hue && hue <= hi2); }
};

// The low byte of a value truncated toward zero; 0 for a value that is no number.
uint8_t lowByte(double value) {
  if (std::fabs(value) < 9.0e18) return static_cast<uint8_t>(static_cast<int64_t>(value));
  if (!std::isfinite(value)) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(std::fmod(value, 256.0)));  // such doubles are whole
}

// Pixels as little-endian words: blue in the low byte, alpha in the high one.
uint32_t loadPixel(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

void storePixel(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }

// What one frame's parameters make of the key: the two bands and the blend across the margin.
struct Key {
  Band hard;
  Band soft;
  double centre;  // within one turn: only the angular distance to it counts
  double halfWidth;
  double margin;  // soft half-width less hard half-width

  Key(float c, float hw, float hs)
      : hard(c, hw), soft(c, hs), centre(std::fmod(double{c}, 360.0)), halfWidth(hw), margin(double{hs} - hw) {}

  // 1 at the hard band's edge down to 0 at the soft band's edge.
  double weight(float hue) const {
    double distance = centre - hue;
    while (distance < -180.0) distance += 360.0;  // at most twice: centre and hue lie within a turn
    while (distance > 180.0) distance -= 360.0;
    return 1.0 - (std::fabs(distance) - halfWidth) / margin;
  }

  uint32_t blend(uint32_t a, uint32_t b, float hue) const {
    const double t = weight(hue);
    uint32_t out = uint32_t{lowByte(255.0 * t)} << 24;
    for (int shift = 0; shift < 24; shift += 8) {
      const int ax = (a >> shift) & 0xFF;
      const int bx = (b >> shift) & 0xFF;
      out |= uint32_t{lowByte(ax + (bx - ax) * t)} << shift;
    }
    return out;
  }

  uint32_t pixel(uint32_t a, uint32_t b, uint32_t key) const {
    const HueOf h = hueOf(static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16));
    if (h.grey) return a & kColourBytes;
    if (hard.contains(h.hue)) return b | kOpaque;
    if (soft.contains(h.hue)) return blend(a, b, h.hue);
    return a & kColourBytes;
  }
};

// Room for one block of pixels on their way through the key four at a time.
struct Scratch {
  static constexpr size_t kPixels = 1024;
  float hues[kPixels];
  uint32_t margin[kPixels + 4];  // block positions of the pixels in the soft margin
  uint8_t staged[kPixels * 4];   // the block's output while the output frame is also an input
};

#ifdef __SSE2__
// The same key four pixels at a time, every step the scalar one in the same order, so the bytes match.
// Each block goes twice: hue, bands and the plain pixels first, then the few margin pixels packed
// together, so the costly blend runs only where it is needed.
class KeyLanes {
 public:
  explicit KeyLanes(const Key& key)
      : key_(key),
        hard_(bounds(key.hard)),
        soft_(bounds(key.soft)),
        centre_(_mm_set1_pd(key.centre)),
        halfWidth_(_mm_set1_pd(key.halfWidth)),
        margin_(_mm_set1_pd(key.margin)) {
    firstPass_ = hard_.wraps ? (soft_.wraps ? &KeyLanes::firstPass<true, true> : &KeyLanes::firstPass<true, false>)
                             : (soft_.wraps ? &KeyLanes::firstPass<false, true> : &KeyLanes::firstPass<false, false>);
  }

  // Every whole group of four pixels; returns how many pixels it keyed. The inputs of a block are read
  // before its output is written, so the output may be one of the inputs.
  size_t run(const uint8_t* a, const uint8_t* b, const uint8_t* key, uint8_t* out, size_t count,
             Scratch& scratch) const {
    const bool shared = out == a || out == b;
    size_t done = 0;
    while (count - done >= 4) {
      const size_t pixels = std::min(Scratch::kPixels, (count - done) & ~size_t{3});
      const size_t at = 4 * done;
      uint8_t* target = shared ? scratch.staged : out + at;
      const size_t found = (this->*firstPass_)(a + at, b + at, key + at, target, pixels, scratch);
      blendMargin(a + at, b + at, target, found, scratch);
      if (shared) std::memcpy(out + at, scratch.staged, 4 * pixels);
      done += pixels;
    }
    return done;
  }

 private:
  // A band as two comparisons for hues in 0..360: inside [lo, hi], or when it wraps, from lo or up to hi.
  struct Bounds {
    __m128 lo, hi;
    bool wraps;
  };

  static Bounds bounds(const Band& band) {
    if (band.crosses) return {_mm_set1_ps(band.lo1), _mm_set1_ps(band.hi2), true};
    // hi1 and lo2 are both the wrapped centre; an end that is no number empties its half.
    const bool noLow = std::isnan(band.lo1);
    const bool noHigh = std::isnan(band.hi2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {_mm_set1_ps(noLow ? (noHigh ? nan : band.hi1) : band.lo1),
            _mm_set1_ps(noHigh ? (noLow ? nan : band.lo2) : band.hi2), false};
  }

  template <bool kWraps>
  static __m128 inBand(const Bounds& band, __m128 h) {
    const __m128 fromLow = _mm_cmple_ps(band.lo, h);
    const __m128 toHigh = _mm_cmple_ps(h, band.hi);
    return kWraps ? _mm_or_ps(fromLow, toHigh) : _mm_and_ps(fromLow, toHigh);
  }

  static __m128 channel(__m128i pixels, int shift) {
    const __m128i bytes = _mm_and_si128(_mm_srli_epi32(pixels, shift), _mm_set1_epi32(0xFF));
    return _mm_mul_ps(_mm_cvtepi32_ps(bytes), _mm_set1_ps(kInverse255));
  }

  static __m128 select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
  }

  // hueOf for four pixels. Where the scalar path skips "+ 0" the lanes add it; that only turns -0 into +0.
  static __m128 hue(__m128i pixels, __m128& grey) {
    const __m128 b = channel(pixels, 0);
    const __m128 g = channel(pixels, 8);
    const __m128 r = channel(pixels, 16);
    const __m128 mx = _mm_max_ps(_mm_max_ps(r, g), b);
    const __m128 mn = _mm_min_ps(_mm_min_ps(r, g), b);
    grey = _mm_cmpeq_ps(mx, mn);
    const __m128 redTop = _mm_cmpeq_ps(mx, r);
    const __m128 greenTop = _mm_andnot_ps(redTop, _mm_cmpeq_ps(mx, g));
    const __m128 numerator = select(redTop, _mm_sub_ps(g, b), select(greenTop, _mm_sub_ps(b, r), _mm_sub_ps(r, g)));
    const __m128 offset = _mm_andnot_ps(redTop, _mm_sub_ps(_mm_set1_ps(4.0f), _mm_and_ps(greenTop, _mm_set1_ps(2.0f))));
    // Grey lanes divide 0 by 0; their NaN is never used.
    __m128 h = _mm_mul_ps(_mm_add_ps(_mm_div_ps(numerator, _mm_sub_ps(mx, mn)), offset), _mm_set1_ps(60.0f));
    h = _mm_add_ps(h, _mm_and_ps(_mm_cmplt_ps(h, _mm_setzero_ps()), _mm_set1_ps(kTurn)));
    return h;
  }

  // Keys the plain pixels of a block and lists the ones in the soft margin; returns their number.
  template <bool kHardWraps, bool kSoftWraps>
  size_t firstPass(const uint8_t* a, const uint8_t* b, const uint8_t* key, uint8_t* out, size_t pixels,
                   Scratch& scratch) const {
    // For each four-lane margin mask: the positions of its lanes, packed to the front, and their number.
    alignas(16) static constexpr int32_t kPositions[16][4] = {
        {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, {0, 1, 2, 0},
        {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0}, {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};
    static constexpr uint8_t kCounts[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const __m128i opaque = _mm_set1_epi32(int(kOpaque));
    const __m128i colour = _mm_set1_epi32(kColourBytes);
    size_t found = 0;
    for (size_t i = 0; i < pixels; i += 4) {
      const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * i));
      const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * i));
      const __m128i pk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 4 * i));
      __m128 grey;
      const __m128 h = hue(pk, grey);
      const __m128 hard = _mm_andnot_ps(grey, inBand<kHardWraps>(hard_, h));
      const __m128 soft = _mm_andnot_ps(_mm_or_ps(grey, hard), inBand<kSoftWraps>(soft_, h));
      const __m128i hardMask = _mm_castps_si128(hard);
      const __m128i plain = _mm_or_si128(_mm_and_si128(hardMask, _mm_or_si128(pb, opaque)),
                                         _mm_andnot_si128(hardMask, _mm_and_si128(pa, colour)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), plain);
      _mm_storeu_ps(scratch.hues + i, h);
      const int lanes = _mm_movemask_ps(soft);
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(scratch.margin + found),
          _mm_add_epi32(_mm_set1_epi32(int(i)), _mm_load_si128(reinterpret_cast<const __m128i*>(kPositions[lanes]))));
      found += kCounts[lanes];
    }
    return found;
  }

  // Blends the listed margin pixels four at a time into the block's output.
  void blendMargin(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t found, Scratch& scratch) const {
    if (found == 0) return;
    for (size_t k = found; k % 4; ++k) scratch.margin[k] = scratch.margin[found - 1];  // repeats are harmless
    for (size_t j = 0; j < found; j += 4) {
      const uint32_t* at = scratch.margin + j;
      const __m128 h = _mm_setr_ps(scratch.hues[at[0]], scratch.hues[at[1]], scratch.hues[at[2]], scratch.hues[at[3]]);
      const __m128i pa = gather(a, at);
      const __m128i pb = gather(b, at);
      __m128i blended;
      if (blend(h, pa, pb, blended)) {
        for (int lane = 0; lane < 4; ++lane) {
          storePixel(out + 4 * at[lane], uint32_t(_mm_cvtsi128_si32(blended)));
          blended = _mm_srli_si128(blended, 4);
        }
      } else {
        // Weights far out of 0..1, from host values outside it: the scalar path keeps every byte exact.
        for (int lane = 0; lane < 4; ++lane)
          storePixel(out + 4 * at[lane],
                     key_.blend(loadPixel(a + 4 * at[lane]), loadPixel(b + 4 * at[lane]), scratch.hues[at[lane]]));
      }
    }
  }

  static __m128i gather(const uint8_t* frame, const uint32_t* at) {
    return _mm_setr_epi32(int(loadPixel(frame + 4 * at[0])), int(loadPixel(frame + 4 * at[1])),
                          int(loadPixel(frame + 4 * at[2])), int(loadPixel(frame + 4 * at[3])));
  }

  __m128d weight(__m128d h) const {
    const __m128d turn = _mm_set1_pd(360.0);
    const __m128d below = _mm_set1_pd(-180.0);
    __m128d d = _mm_sub_pd(centre_, h);
    d = _mm_add_pd(d, _mm_and_pd(_mm_cmplt_pd(d, below), turn));
    d = _mm_add_pd(d, _mm_and_pd(_mm_cmplt_pd(d, below), turn));
    d = _mm_sub_pd(d, _mm_and_pd(_mm_cmpgt_pd(d, _mm_set1_pd(180.0)), turn));
    d = _mm_andnot_pd(_mm_set1_pd(-0.0), d);
    return _mm_sub_pd(_mm_set1_pd(1.0), _mm_div_pd(_mm_sub_pd(d, halfWidth_), margin_));
  }

  // Truncation of two doubles, the whole values in the two low lanes.
  static __m128i truncate(__m128d low, __m128d high) {
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
  }

  template <int kShift>
  static __m128i blendChannel(__m128i a, __m128i b, __m128d tLow, __m128d tHigh) {
    const __m128i ax = _mm_and_si128(_mm_srli_epi32(a, kShift), _mm_set1_epi32(0xFF));
    const __m128i bx = _mm_and_si128(_mm_srli_epi32(b, kShift), _mm_set1_epi32(0xFF));
    const __m128i diff = _mm_sub_epi32(bx, ax);
    const __m128d low = _mm_add_pd(_mm_cvtepi32_pd(ax), _mm_mul_pd(_mm_cvtepi32_pd(diff), tLow));
    const __m128d high = _mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(ax, 0xEE)),
                                    _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(diff, 0xEE)), tHigh));
    return _mm_slli_epi32(_mm_and_si128(truncate(low, high), _mm_set1_epi32(0xFF)), kShift);
  }

  // Four blended pixels; false when a weight is too large for 32-bit truncation.
  bool blend(__m128 h, __m128i a, __m128i b, __m128i& out) const {
    const __m128d tLow = weight(_mm_cvtps_pd(h));
    const __m128d tHigh = weight(_mm_cvtps_pd(_mm_movehl_ps(h, h)));
    // |t| below 2^22 keeps every product and sum below 2^31.
    const __m128d limit = _mm_set1_pd(4194304.0);
    const __m128d sign = _mm_set1_pd(-0.0);
    if ((_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, tLow), limit)) &
         _mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, tHigh), limit))) != 3)
      return false;
    const __m128d full = _mm_set1_pd(255.0);
    out = _mm_slli_epi32(truncate(_mm_mul_pd(full, tLow), _mm_mul_pd(full, tHigh)), 24);
    out = _mm_or_si128(out, blendChannel<0>(a, b, tLow, tHigh));
    out = _mm_or_si128(out, blendChannel<8>(a, b, tLow, tHigh));
    out = _mm_or_si128(out, blendChannel<16>(a, b, tLow, tHigh));
    return true;
  }

  using FirstPass = size_t (KeyLanes::*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, size_t,
                                         Scratch&) const;

  const Key& key_;
  Bounds hard_;
  Bounds soft_;
  __m128d centre_;
  __m128d halfWidth_;
  __m128d margin_;
  FirstPass firstPass_;
};
#endif

class ffInstance final : public FreeFrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FreeFrameInstance(plugin, video), frame_(createFrameBuffer(video)) {
    if (!frame_) throw std::bad_alloc();
  }

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    if (frames.numInputFrames < 2 || !frames.ppInputFrames) return FF_FAIL;
    const auto* a = static_cast<const uint8_t*>(frames.ppInputFrames[0]);
    const auto* b = static_cast<const uint8_t*>(frames.ppInputFrames[1]);
    auto* out = static_cast<uint8_t*>(frames.pOutputFrame);
    if (!a || !b || !out) return FF_FAIL;

    const Key key(paramFloat(kHue), paramFloat(kWidth) * 0.5f, paramFloat(kSoftWidth) * 0.5f);
    const uint8_t* keyPicture = paramBool(kMaskMode) ? a : b;
    const size_t count = size_t{frame_->width()} * frame_->height();
    size_t i = 0;
#ifdef __SSE2__
    i = KeyLanes(key).run(a, b, keyPicture, out, count, *scratch_);
#endif
    for (; i < count; ++i)
      storePixel(out + 4 * i, key.pixel(loadPixel(a + 4 * i), loadPixel(b + 4 * i), loadPixel(keyPicture + 4 * i)));
    return FF_SUCCESS;
  }

 private:
  std::unique_ptr<ffFrameBuffer> frame_;
  std::unique_ptr<Scratch> scratch_ = std::make_unique<Scratch>();
};

class ffPlugin final : public FreeFramePlugin {
 public:
  ffPlugin()
      : FreeFramePlugin(kParameters, {"ZV01", "zovTintMatte", 1, 0, "TintMatte", "zov keying effects"}, kCapabilities) {
  }

  std::unique_ptr<FreeFrameInstance> instantiate(const VideoInfoStruct& video) override {
    // Frames are read as four bytes per pixel; a frame too large to address cannot come from a host.
    if (video.bitDepth != FF_DEPTH_32) return nullptr;
    if (uint64_t{video.frameWidth} * video.frameHeight > SIZE_MAX / 4) return nullptr;
    return std::make_unique<ffInstance>(*this, video);
  }
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
