// Change matte: each frame is compared with a reference picture the instance learns, and replaced by
// white where it changed, black or a grey ramp elsewhere; a cut resets the reference.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "zov/Plugin.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const ParameterInfo kParameters[] = {
    {"Threshold", FF_TYPE_STANDARD, 0.255f, 0.0f, 255.0f}, {"Frame Sample", FF_TYPE_STANDARD, 0.0f, 0.0f, 100.0f},
    {"Draw Below", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},     {"Colour", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Key Frame", FF_TYPE_STANDARD, 0.18f, 0.0f, 255.0f},
};
enum Parameter : uint32_t { kThreshold, kFrameSample, kDrawBelow, kColour, kKeyFrame };

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 0},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 1},
};

// A key frame difference of 255 switches cut detection off.
constexpr int kNoCutDetection = 255;

// Pixels as little-endian words: blue in the low byte, alpha in the high one.
constexpr uint32_t kColourBytes = 0x00FFFFFFu;
constexpr uint32_t kAlphaByte = 0xFF000000u;

// The matte value of a difference: white from the threshold up, below it black or a ramp.
struct Matte {
  int threshold;
  bool ramp;

  uint8_t of(int difference) const {
    if (difference >= threshold) return 255;
    return ramp ? static_cast<uint8_t>(difference * 255 / threshold) : 0;  // here threshold > difference >= 0
  }
};

// Moving a reference byte toward the current one: (r x S + x) / (S + 1).
struct Learning {
  int sample;  // S

  // Below 0 the division could reach zero, so S counts as 0; from 255 up every result equals the one at 255.
  explicit Learning(int s) : sample(std::clamp(s, 0, 255)) {}
  bool keepsHistory() const { return sample > 0; }
  uint8_t of(int reference, int current) const {
    return static_cast<uint8_t>((reference * sample + current) / (sample + 1));
  }
};

uint32_t loadPixel(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

void storePixel(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }

int absDiff(int a, int b) { return a > b ? a - b : b - a; }

#ifdef __SSE2__
namespace lanes {

__m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

__m128i absDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// All ones in each byte of v at or above the same byte of limit.
__m128i atLeast(__m128i v, __m128i limit) { return _mm_cmpeq_epi8(_mm_max_epu8(v, limit), v); }

// floor(n / d) of sixteen 16-bit numerators, through floats as floor((n + 0.5) x (1/d)): the error stays
// below 1/(128 d) while (n + 0.5) / d lies at least 1/(2 d) from a whole number, so the floor is exact.
// Quotients above 255 come out as 255.
__m128i quotients(__m128i low, __m128i high, __m128 inverse) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 half = _mm_set1_ps(0.5f);
  auto quarter = [&](__m128i n) { return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(n), half), inverse)); };
  const __m128i q0 = quarter(_mm_unpacklo_epi16(low, zero));
  const __m128i q1 = quarter(_mm_unpackhi_epi16(low, zero));
  const __m128i q2 = quarter(_mm_unpacklo_epi16(high, zero));
  const __m128i q3 = quarter(_mm_unpackhi_epi16(high, zero));
  return _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
}

// Byte counts of a condition, summed per vector and kept in a 64-bit total.
class Counter {
 public:
  void add(__m128i ones) {
    bytes_ = _mm_sub_epi8(bytes_, ones);
    if (++rounds_ == 255) flush();
  }
  uint64_t total() {
    flush();
    return total_;
  }

 private:
  void flush() {
    const __m128i sums = _mm_sad_epu8(bytes_, _mm_setzero_si128());
    total_ += uint32_t(_mm_cvtsi128_si32(sums)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    bytes_ = _mm_setzero_si128();
    rounds_ = 0;
  }

  __m128i bytes_ = _mm_setzero_si128();
  int rounds_ = 0;
  uint64_t total_ = 0;
};

class MatteLanes {
 public:
  explicit MatteLanes(const Matte& m)
      : allWhite_(m.threshold <= 0),
        whiteReachable_(m.threshold <= 255),
        ramp_(m.ramp),
        threshold_(_mm_set1_epi8(static_cast<char>(std::clamp(m.threshold, 1, 255)))),
        // Every difference times 255 lies below 65536, so larger thresholds all give a ramp of 0.
        inverse_(_mm_set1_ps(1.0f / static_cast<float>(std::clamp(m.threshold, 1, 65536)))) {}

  __m128i of(__m128i difference) const {
    if (allWhite_) return _mm_set1_epi8(-1);
    const __m128i white = whiteReachable_ ? atLeast(difference, threshold_) : _mm_setzero_si128();
    if (!ramp_) return white;
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i ramp = quotients(_mm_mullo_epi16(_mm_unpacklo_epi8(difference, zero), full),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(difference, zero), full), inverse_);
    return _mm_or_si128(white, _mm_andnot_si128(white, ramp));
  }

 private:
  bool allWhite_;
  bool whiteReachable_;
  bool ramp_;
  __m128i threshold_;
  __m128 inverse_;
};

class LearningLanes {
 public:
  explicit LearningLanes(const Learning& l)
      : sample_(_mm_set1_epi16(static_cast<int16_t>(l.sample))),
        inverse_(_mm_set1_ps(1.0f / static_cast<float>(l.sample + 1))) {}

  // reference x S + current stays below 65536 with S at most 255.
  __m128i of(__m128i reference, __m128i current) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low =
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(reference, zero), sample_), _mm_unpacklo_epi8(current, zero));
    const __m128i high =
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(reference, zero), sample_), _mm_unpackhi_epi8(current, zero));
    return quotients(low, high, inverse_);
  }

 private:
  __m128i sample_;
  __m128 inverse_;
};

// Lightness of four pixels, one per 32-bit lane.
__m128i lightness4(__m128i pixels) {
  const __m128i green = _mm_srli_epi32(pixels, 8);
  const __m128i red = _mm_srli_epi32(pixels, 16);
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i mx = _mm_and_si128(_mm_max_epu8(_mm_max_epu8(pixels, green), red), byte);
  const __m128i mn = _mm_and_si128(_mm_min_epu8(_mm_min_epu8(pixels, green), red), byte);
  return _mm_srli_epi32(_mm_add_epi32(mx, mn), 1);
}

// Lightness of sixteen pixels as sixteen bytes.
__m128i lightness16(const uint8_t* p) {
  const __m128i low = _mm_packs_epi32(lightness4(load(p)), lightness4(load(p + 16)));
  const __m128i high = _mm_packs_epi32(lightness4(load(p + 32)), lightness4(load(p + 48)));
  return _mm_packus_epi16(low, high);
}

// Sixteen matte bytes, each written to all four bytes of its pixel.
void storeGrey16(uint8_t* p, __m128i m) {
  const __m128i pairsLow = _mm_unpacklo_epi8(m, m);
  const __m128i pairsHigh = _mm_unpackhi_epi8(m, m);
  store(p, _mm_unpacklo_epi16(pairsLow, pairsLow));
  store(p + 16, _mm_unpackhi_epi16(pairsLow, pairsLow));
  store(p + 32, _mm_unpacklo_epi16(pairsHigh, pairsHigh));
  store(p + 48, _mm_unpackhi_epi16(pairsHigh, pairsHigh));
}

}  // namespace lanes
#endif

class ffInstance final : public FreeFrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FreeFrameInstance(plugin, video),
        frame_(createFrameBuffer(video)),
        pixels_(size_t{video.frameWidth} * video.frameHeight),
        lightReference_(std::make_unique<uint8_t[]>(pixels_)),
        lightness_(std::make_unique_for_overwrite<uint8_t[]>(pixels_)),
        colourReference_(std::make_unique<uint8_t[]>(4 * pixels_)) {
    if (!frame_) throw std::bad_alloc();
  }

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    const Matte matte{paramInt(kThreshold), paramBool(kDrawBelow)};
    const Learning learning(paramInt(kFrameSample));
    const int keyFrame = paramInt(kKeyFrame);
    if (paramBool(kColour))
      colourFrame(static_cast<uint8_t*>(frame), matte, learning, keyFrame);
    else
      greyFrame(static_cast<uint8_t*>(frame), matte, learning, keyFrame);
    return FF_SUCCESS;
  }

  // The input is copied to the output, which is then processed in place.
  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    if (frames.numInputFrames < 1 || !frames.ppInputFrames || !frames.ppInputFrames[0] || !frames.pOutputFrame)
      return FF_FAIL;
    std::memmove(frames.pOutputFrame, frames.ppInputFrames[0], 4 * pixels_);
    return processFrame(frames.pOutputFrame);
  }

 private:
  // More than a quarter of the pixels changed by the key frame difference or more.
  bool isCut(uint64_t changed, int keyFrame) const { return keyFrame < kNoCutDetection && changed > pixels_ / 4; }

  // One pass that assumes no cut: matte, reference update and the changed-pixel count together. After a
  // cut the reference is the current lightness and nothing differs, so the matte is one value throughout.
  void greyFrame(uint8_t* frame, const Matte& matte, const Learning& learning, int keyFrame) {
    const uint64_t changed = learning.keepsHistory() ? greyPass<true>(frame, matte, learning, keyFrame)
                                                     : greyPass<false>(frame, matte, learning, keyFrame);
    if (!isCut(changed, keyFrame)) return;
    if (learning.keepsHistory()) std::memcpy(lightReference_.get(), lightness_.get(), pixels_);
    std::memset(frame, matte.of(0), 4 * pixels_);
  }

  // Without history the updated reference is the current lightness, cut or no cut; with history the
  // current lightness is kept aside for a cut.
  template <bool kHistory>
  uint64_t greyPass(uint8_t* frame, const Matte& matte, const Learning& learning, int keyFrame) {
    uint8_t* reference = lightReference_.get();
    uint8_t* current = lightness_.get();
    uint64_t changed = 0;
    size_t i = 0;
#ifdef __SSE2__
    const lanes::MatteLanes matteLanes(matte);
    const lanes::LearningLanes learningLanes(learning);
    const __m128i keyLimit = _mm_set1_epi8(static_cast<char>(std::clamp(keyFrame, 0, 255)));
    lanes::Counter counter;
    for (; i + 16 <= pixels_; i += 16) {
      const __m128i light = lanes::lightness16(frame + 4 * i);
      const __m128i ref = lanes::load(reference + i);
      const __m128i difference = lanes::absDiff(light, ref);
      counter.add(lanes::atLeast(difference, keyLimit));
      lanes::storeGrey16(frame + 4 * i, matteLanes.of(difference));
      if constexpr (kHistory) {
        lanes::store(current + i, light);
        lanes::store(reference + i, learningLanes.of(ref, light));
      } else {
        lanes::store(reference + i, light);
      }
    }
    changed = counter.total();
#endif
    for (; i < pixels_; ++i) {
      uint8_t* p = frame + 4 * i;
      const uint8_t light = lightness(p[0], p[1], p[2]);
      const int difference = absDiff(light, reference[i]);
      changed += difference >= keyFrame;
      std::memset(p, matte.of(difference), 4);
      if constexpr (kHistory) current[i] = light;
      reference[i] = learning.of(reference[i], light);
    }
    return changed;
  }

  void colourFrame(uint8_t* frame, const Matte& matte, const Learning& learning, int keyFrame) {
    if (learning.keepsHistory()) {
      // The reference after a cut needs the frame as it came, so the count goes first.
      if (isCut(colourChanges(frame, keyFrame), keyFrame)) std::memcpy(colourReference_.get(), frame, 4 * pixels_);
      colourPass<true>(frame, matte, learning, keyFrame);
      return;
    }
    // Without history the colour bytes of the reference become the frame's, cut or no cut; a cut also
    // takes the frame's alpha into the reference, and nothing differs.
    if (!isCut(colourPass<false>(frame, matte, learning, keyFrame), keyFrame)) return;
    const uint32_t still = uint32_t{matte.of(0)} * 0x010101u;
    uint8_t* reference = colourReference_.get();
    for (size_t i = 0; i < pixels_; ++i) {
      const uint32_t alpha = loadPixel(frame + 4 * i) & kAlphaByte;
      storePixel(reference + 4 * i, (loadPixel(reference + 4 * i) & kColourBytes) | alpha);
      storePixel(frame + 4 * i, alpha | still);
    }
  }

  // Pixels with at least one colour byte that differs from the reference by the key frame difference.
  uint64_t colourChanges(const uint8_t* frame, int keyFrame) const {
    const uint8_t* reference = colourReference_.get();
    uint64_t changed = 0;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i keyLimit = _mm_set1_epi8(static_cast<char>(std::clamp(keyFrame, 0, 255)));
    const __m128i colour = _mm_set1_epi32(kColourBytes);
    lanes::Counter still;
    for (; i + 4 <= pixels_; i += 4) {
      const __m128i difference = lanes::absDiff(lanes::load(frame + 4 * i), lanes::load(reference + 4 * i));
      const __m128i reached = _mm_and_si128(lanes::atLeast(difference, keyLimit), colour);
      still.add(_mm_cmpeq_epi32(reached, _mm_setzero_si128()));  // four bytes per unchanged pixel
    }
    changed = i - still.total() / 4;
#endif
    for (; i < pixels_; ++i) changed += colourChanged(frame + 4 * i, reference + 4 * i, keyFrame);
    return changed;
  }

  static bool colourChanged(const uint8_t* p, const uint8_t* r, int keyFrame) {
    return absDiff(p[0], r[0]) >= keyFrame || absDiff(p[1], r[1]) >= keyFrame || absDiff(p[2], r[2]) >= keyFrame;
  }

  // Matte and reference update of every colour byte; returns the changed-pixel count.
  template <bool kHistory>
  uint64_t colourPass(uint8_t* frame, const Matte& matte, const Learning& learning, int keyFrame) {
    uint8_t* reference = colourReference_.get();
    uint64_t changed = 0;
    size_t i = 0;
#ifdef __SSE2__
    const lanes::MatteLanes matteLanes(matte);
    const lanes::LearningLanes learningLanes(learning);
    const __m128i keyLimit = _mm_set1_epi8(static_cast<char>(std::clamp(keyFrame, 0, 255)));
    const __m128i colour = _mm_set1_epi32(kColourBytes);
    lanes::Counter still;
    for (; i + 4 <= pixels_; i += 4) {
      const __m128i pixels = lanes::load(frame + 4 * i);
      const __m128i ref = lanes::load(reference + 4 * i);
      const __m128i difference = lanes::absDiff(pixels, ref);
      if constexpr (!kHistory) {
        const __m128i reached = _mm_and_si128(lanes::atLeast(difference, keyLimit), colour);
        still.add(_mm_cmpeq_epi32(reached, _mm_setzero_si128()));
      }
      const __m128i m = matteLanes.of(difference);
      lanes::store(frame + 4 * i, _mm_or_si128(_mm_and_si128(colour, m), _mm_andnot_si128(colour, pixels)));
      const __m128i learnt = kHistory ? learningLanes.of(ref, pixels) : pixels;
      lanes::store(reference + 4 * i, _mm_or_si128(_mm_and_si128(colour, learnt), _mm_andnot_si128(colour, ref)));
    }
    if constexpr (!kHistory) changed = i - still.total() / 4;
#endif
    for (; i < pixels_; ++i) {
      uint8_t* p = frame + 4 * i;
      uint8_t* r = reference + 4 * i;
      if constexpr (!kHistory) changed += colourChanged(p, r, keyFrame);
      for (int c = 0; c < 3; ++c) {
        const uint8_t x = p[c];
        p[c] = matte.of(absDiff(x, r[c]));
        r[c] = learning.of(r[c], x);
      }
    }
    return changed;
  }

  std::unique_ptr<ffFrameBuffer> frame_;
  size_t pixels_;
  std::unique_ptr<uint8_t[]> lightReference_;   // R: the learnt background lightness
  std::unique_ptr<uint8_t[]> lightness_;        // L: the current frame's lightness
  std::unique_ptr<uint8_t[]> colourReference_;  // C: the learnt background colours, four bytes a pixel
};

// Frames are read as four bytes per pixel: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin()
      : FreeFramePluginOf(kParameters, {"ZV06", "zovMoveMask", 1, 4, "MoveMask", "zov keying effects"}, kCapabilities,
                          kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
