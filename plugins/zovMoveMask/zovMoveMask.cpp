// Change matte: each frame is compared with a reference picture the instance learns, and replaced by
// white where it changed, black or a grey ramp elsewhere; a cut resets the reference.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "zov/Lanes.h"
#include "zov/Plugin.h"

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

using lanes::kAlphaByte;
using lanes::kColourBytes;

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

int absDiff(int a, int b) { return a > b ? a - b : b - a; }

// The matte and the update sixteen bytes at a time: SSE2 alone, as the lightness and reference bytes are
// kept in pixel order.
namespace vectors {
using namespace lanes::sse2;

class MatteLanes {
 public:
  explicit MatteLanes(const Matte& m)
      : allWhite_(m.threshold <= 0),
        whiteReachable_(m.threshold <= 255),
        ramp_(m.ramp),
        threshold_(bytes(static_cast<uint8_t>(std::clamp(m.threshold, 1, 255)))),
        // Every difference times 255 lies below 65536, so larger thresholds all give a ramp of 0.
        division_(std::clamp(m.threshold, 1, 65536)) {}

  Ints of(Ints difference) const {
    if (allWhite_) return ints(-1);
    const Ints white = whiteReachable_ ? atLeastBytes(difference, threshold_) : zeros();
    if (!ramp_) return white;
    const Ints full = int16s(255);
    const Ints ramp = division_.of(mul16(lowBytesTo16(difference), full), mul16(highBytesTo16(difference), full));
    return bitOr(white, andNot(white, ramp));
  }

 private:
  bool allWhite_;
  bool whiteReachable_;
  bool ramp_;
  Ints threshold_;
  ByteDivision division_;
};

class LearningLanes {
 public:
  explicit LearningLanes(const Learning& l)
      : sample_(int16s(static_cast<int16_t>(l.sample))), division_(l.sample + 1) {}

  // reference x S + current stays below 65536 with S at most 255.
  Ints of(Ints reference, Ints current) const {
    const Ints low = add16(mul16(lowBytesTo16(reference), sample_), lowBytesTo16(current));
    const Ints high = add16(mul16(highBytesTo16(reference), sample_), highBytesTo16(current));
    return division_.of(low, high);
  }

 private:
  Ints sample_;
  ByteDivision division_;
};

// Lightness of sixteen pixels as sixteen bytes.
inline Ints lightness16(const uint8_t* p) {
  const Ints low = pack32To16Signed(lightness(load(p)), lightness(load(p + 16)));
  const Ints high = pack32To16Signed(lightness(load(p + 32)), lightness(load(p + 48)));
  return pack16ToBytesSaturated(low, high);
}

// Sixteen matte bytes, each written to all four bytes of its pixel.
inline void storeGrey16(uint8_t* p, Ints m) {
  const Ints pairsLow = interleaveLowBytes(m, m);
  const Ints pairsHigh = interleaveHighBytes(m, m);
  store(p, interleaveLow16(pairsLow, pairsLow));
  store(p + 16, interleaveHigh16(pairsLow, pairsLow));
  store(p + 32, interleaveLow16(pairsHigh, pairsHigh));
  store(p + 48, interleaveHigh16(pairsHigh, pairsHigh));
}

// All ones in the four bytes of each pixel none of whose colour bytes differs by limit or more.
inline Ints unchanged(Ints difference, Ints limit) {
  return equal(bitAnd(atLeastBytes(difference, limit), ints(int32_t(kColourBytes))), zeros());
}

}  // namespace vectors

class ffInstance final : public InPlaceInstance {
 public:
  // The working frame is C, the learnt background colours.
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : InPlaceInstance(plugin, video, 1),
        pixels_(pixelCount()),
        lightReference_(std::make_unique<uint8_t[]>(pixels_)),
        lightness_(std::make_unique_for_overwrite<uint8_t[]>(pixels_)) {}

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
    {
      using namespace lanes::sse2;
      const vectors::MatteLanes matteLanes(matte);
      const vectors::LearningLanes learningLanes(learning);
      const Ints keyLimit = bytes(static_cast<uint8_t>(std::clamp(keyFrame, 0, 255)));
      ByteCounter counter;
      for (; i + 16 <= pixels_; i += 16) {
        const Ints light = vectors::lightness16(frame + 4 * i);
        const Ints ref = load(reference + i);
        const Ints difference = absDiffBytes(light, ref);
        counter.add(atLeastBytes(difference, keyLimit));
        vectors::storeGrey16(frame + 4 * i, matteLanes.of(difference));
        if constexpr (kHistory) {
          store(current + i, light);
          store(reference + i, learningLanes.of(ref, light));
        } else {
          store(reference + i, light);
        }
      }
      changed = counter.total();
    }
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
      // The reference after a cut needs the frame as it came, so the count goes first: a pass of its own,
      // made only while cut detection is on.
      if (keyFrame < kNoCutDetection && isCut(colourChanges(frame, keyFrame), keyFrame))
        std::memcpy(colourReference(), frame, 4 * pixels_);
      colourPass<true>(frame, matte, learning, keyFrame);
      return;
    }
    // Without history the colour bytes of the reference become the frame's, cut or no cut; a cut also
    // takes the frame's alpha into the reference, and nothing differs.
    if (!isCut(colourPass<false>(frame, matte, learning, keyFrame), keyFrame)) return;
    const uint32_t still = uint32_t{matte.of(0)} * 0x010101u;
    uint8_t* reference = colourReference();
    for (size_t i = 0; i < pixels_; ++i) {
      const uint32_t alpha = lanes::loadWord(frame + 4 * i) & kAlphaByte;
      lanes::storeWord(reference + 4 * i, (lanes::loadWord(reference + 4 * i) & kColourBytes) | alpha);
      lanes::storeWord(frame + 4 * i, alpha | still);
    }
  }

  // Pixels with at least one colour byte that differs from the reference by the key frame difference.
  uint64_t colourChanges(const uint8_t* frame, int keyFrame) const {
    const uint8_t* reference = colourReference();
    uint64_t changed = 0;
    size_t i = 0;
    const lanes::sse2::Ints keyLimit = lanes::sse2::bytes(static_cast<uint8_t>(std::clamp(keyFrame, 0, 255)));
    lanes::sse2::ByteCounter still;
    for (; i + 4 <= pixels_; i += 4) {
      const lanes::sse2::Ints difference =
          lanes::sse2::absDiffBytes(lanes::sse2::load(frame + 4 * i), lanes::sse2::load(reference + 4 * i));
      still.add(vectors::unchanged(difference, keyLimit));  // four bytes per unchanged pixel
    }
    changed = i - still.total() / 4;
    for (; i < pixels_; ++i) changed += colourChanged(frame + 4 * i, reference + 4 * i, keyFrame);
    return changed;
  }

  static bool colourChanged(const uint8_t* p, const uint8_t* r, int keyFrame) {
    return absDiff(p[0], r[0]) >= keyFrame || absDiff(p[1], r[1]) >= keyFrame || absDiff(p[2], r[2]) >= keyFrame;
  }

  // Matte and reference update of every colour byte; returns the changed-pixel count.
  template <bool kHistory>
  uint64_t colourPass(uint8_t* frame, const Matte& matte, const Learning& learning, int keyFrame) {
    uint8_t* reference = colourReference();
    uint64_t changed = 0;
    size_t i = 0;
    using namespace lanes::sse2;
    const vectors::MatteLanes matteLanes(matte);
    const vectors::LearningLanes learningLanes(learning);
    const Ints keyLimit = bytes(static_cast<uint8_t>(std::clamp(keyFrame, 0, 255)));
    const Ints colour = ints(int32_t(kColourBytes));
    ByteCounter still;
    for (; i + 4 <= pixels_; i += 4) {
      const Ints pixels = load(frame + 4 * i);
      const Ints ref = load(reference + 4 * i);
      const Ints difference = absDiffBytes(pixels, ref);
      if constexpr (!kHistory) still.add(vectors::unchanged(difference, keyLimit));
      store(frame + 4 * i, select(colour, matteLanes.of(difference), pixels));
      store(reference + 4 * i, select(colour, kHistory ? learningLanes.of(ref, pixels) : pixels, ref));
    }
    if constexpr (!kHistory) changed = i - still.total() / 4;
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

  uint8_t* colourReference() { return workingFrame(); }
  const uint8_t* colourReference() const { return workingFrame(); }

  size_t pixels_;
  std::unique_ptr<uint8_t[]> lightReference_;  // R: the learnt background lightness
  std::unique_ptr<uint8_t[]> lightness_;       // L: the current frame's lightness
};

// Frames are read as four bytes per pixel: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin()
      : FreeFramePluginOf(kParameters, {"ZV06", "zovMoveMask", 1, 4, "MoveMask", "zov keying effects", kAlphaIsMatte},
                          kCapabilities, kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
