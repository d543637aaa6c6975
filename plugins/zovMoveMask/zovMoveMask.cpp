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

const PluginIdentity kIdentity{"ZV06", "zovMoveMask", 1, 4, "MoveMask", "zov keying effects", kAlphaIsMatte};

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

// At least one colour byte differs from the reference by the key frame difference or more.
bool colourChanged(const uint8_t* p, const uint8_t* r, int keyFrame) {
  return absDiff(p[0], r[0]) >= keyFrame || absDiff(p[1], r[1]) >= keyFrame || absDiff(p[2], r[2]) >= keyFrame;
}

#define ZOV_LANE_KERNELS "MaskLanes.inc"
#include "zov/LaneKernels.h"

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
    uint8_t* reference = lightReference_.get();
    uint8_t* current = lightness_.get();
    const bool history = learning.keepsHistory();
    const uint64_t changed = sumOverPixelSlices([&](size_t first, size_t count) {
      uint8_t* pixels = frame + 4 * first;
      return history ? ZOV_ON_LANES(greyPixels<true>(pixels, reference + first, current + first, count, matte, learning,
                                                     keyFrame))
                     : ZOV_ON_LANES(greyPixels<false>(pixels, reference + first, current + first, count, matte,
                                                      learning, keyFrame));
    });
    if (!isCut(changed, keyFrame)) return;
    forEachPixelSlice([&](size_t first, size_t count) {
      if (history) std::memcpy(reference + first, current + first, count);
      std::memset(frame + 4 * first, matte.of(0), 4 * count);
    });
  }

  void colourFrame(uint8_t* frame, const Matte& matte, const Learning& learning, int keyFrame) {
    uint8_t* reference = workingFrame();
    if (learning.keepsHistory()) {
      // The reference after a cut needs the frame as it came, so the count goes first: a pass of its own,
      // made only while cut detection is on.
      const bool cut =
          keyFrame < kNoCutDetection &&
          isCut(sumOverPixelSlices([&](size_t first, size_t count) {
                  return ZOV_ON_LANES(colourChanges(frame + 4 * first, reference + 4 * first, count, keyFrame));
                }),
                keyFrame);
      forEachPixelSlice([&](size_t first, size_t count) {
        if (cut) std::memcpy(reference + 4 * first, frame + 4 * first, 4 * count);
        ZOV_ON_LANES(colourPixels<true>(frame + 4 * first, reference + 4 * first, count, matte, learning, keyFrame));
      });
      return;
    }
    // Without history the colour bytes of the reference become the frame's, cut or no cut; a cut also
    // takes the frame's alpha into the reference, and nothing differs.
    const uint64_t changed = sumOverPixelSlices([&](size_t first, size_t count) {
      return ZOV_ON_LANES(
          colourPixels<false>(frame + 4 * first, reference + 4 * first, count, matte, learning, keyFrame));
    });
    if (!isCut(changed, keyFrame)) return;
    const uint32_t still = uint32_t{matte.of(0)} * 0x010101u;
    forEachPixelSlice([&](size_t first, size_t count) {
      for (size_t i = first; i < first + count; ++i) {
        const uint32_t alpha = lanes::loadWord(frame + 4 * i) & kAlphaByte;
        lanes::storeWord(reference + 4 * i, (lanes::loadWord(reference + 4 * i) & kColourBytes) | alpha);
        lanes::storeWord(frame + 4 * i, alpha | still);
      }
    });
  }

  size_t pixels_;
  std::unique_ptr<uint8_t[]> lightReference_;  // R: the learnt background lightness
  std::unique_ptr<uint8_t[]> lightness_;       // L: the current frame's lightness
};

// Frames are read as four bytes per pixel: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
