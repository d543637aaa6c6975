// Brightness window key: every output pixel is copied whole from input 0 or input 1, by whether
// the key picture's mean of blue, green and red lies inside a window.
#include <algorithm>

#include "zov/Lanes.h"
#include "zov/Plugin.h"

namespace {

enum Parameter : uint32_t { kThresholdStart, kThresholdEnd, kInvert, kMaskMode };

const ParameterInfo kParameters[] = {
    {"Threshold Start", FF_TYPE_STANDARD, 0.3f, 0.0f, 1.0f},
    {"Threshold End", FF_TYPE_STANDARD, 0.7f, 0.0f, 1.0f},
    {"Invert", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Mask Mode", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV16", "zovCutLevel", 1, 1, "CutLevel", "zov keying effects", kAlphaIsMatte};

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

  bool contains(uint32_t keyWord) const {
    const int sum = int(keyWord & 0xFF) + int(keyWord >> 8 & 0xFF) + int(keyWord >> 16 & 0xFF);
    return first <= sum && sum <= last;
  }
};

Window windowFor(uint32_t lo, uint32_t hi) {
  if (lo > 255 || lo > hi) return {1, 0};  // no brightness is inside
  return {static_cast<int>(3 * lo), static_cast<int>(3 * std::min(hi, 255u) + 2)};
}

#define ZOV_LANE_KERNELS "CutLanes.inc"
#include "zov/LaneKernels.h"

class ffInstance final : public FrameInstance {
 public:
  using FrameInstance::FrameInstance;

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    const std::optional<TwoInputFrames> two = twoInputFrames(frames);
    if (!two) return FF_FAIL;
    // Named copies, not a structured binding: the lambdas below capture them (clang 14 cannot).
    const uint8_t* in0 = two->input0;
    const uint8_t* in1 = two->input1;
    uint8_t* out = two->output;

    const bool invert = paramBoolFromHalf(kInvert);
    const uint8_t* key = paramBoolFromHalf(kMaskMode) ? in0 : in1;
    const uint8_t* inside = invert ? in0 : in1;
    const uint8_t* outside = invert ? in1 : in0;
    const Window window = windowFor(bound(kThresholdStart), bound(kThresholdEnd));
    withFormat([&]<class Format>(Format) {
      forEachPixelSlice([&](size_t first, size_t count) {
        const size_t at = first * Format::kBytes;
        ZOV_ON_LANES(cutPixels<Format>(window, count, out + at, key + at, inside + at, outside + at));
      });
    });
    return FF_SUCCESS;
  }

 private:
  // 256 x value is exact, truncated toward zero; a value past either end of 0..1 keys as that end.
  uint32_t bound(uint32_t index) const {
    return static_cast<uint32_t>(std::clamp(truncateToInt(256.0f * hostValue(index)), 0, 256));
  }
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
