// Per-channel window key: each of red, green and blue comes from input 1 where the key picture's
// byte in that channel lies inside a window, and from input 0 elsewhere.
#include <algorithm>
#include <type_traits>

#include "zov/Lanes.h"
#include "zov/Plugin.h"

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

  // The alpha byte follows the input that gave at least two of the three colour bytes.
  ffPixel choose(const ffPixel& a, const ffPixel& b) const {
    const ffPixel& k = maskMode ? a : b;
    const auto fromIn1 = [&](bool keyed, uint8_t v) { return keyed && ((lo <= v && v <= hi) != invert); };
    const bool r = fromIn1(red, k.red);
    const bool g = fromIn1(green, k.green);
    const bool bl = fromIn1(blue, k.blue);
    return {bl ? b.blue : a.blue, g ? b.green : a.green, r ? b.red : a.red, r + g + bl >= 2 ? b.alpha : a.alpha};
  }
};

#define ZOV_LANE_KERNELS "GateLanes.inc"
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

    const Gate gate{bound(kThresholdStart),      bound(kThresholdEnd),     paramBoolFromHalf(kRed),
                    paramBoolFromHalf(kGreen),   paramBoolFromHalf(kBlue), paramBoolFromHalf(kInvert),
                    paramBoolFromHalf(kMaskMode)};
    withFormat([&]<class Format>(Format) {
      forEachPixelSlice([&](size_t first, size_t count) {
        const size_t at = first * Format::kBytes;
        ZOV_ON_LANES(gatePixels<Format>(gate, count, out + at, in0 + at, in1 + at));
      });
    });
    return FF_SUCCESS;
  }

 private:
  // 255 x value in single precision, truncated toward zero, as a byte; a value past either end of
  // 0..1 keys as that end instead of wrapping.
  uint8_t bound(uint32_t index) const {
    return static_cast<uint8_t>(std::clamp(truncateToInt(255.0f * hostValue(index)), 0, 255));
  }
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
