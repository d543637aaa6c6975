// Hue band key: where the key picture's hue lies near a centre hue, input 1 shows over input 0,
// blended across a soft margin; the output's alpha byte carries the matte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "zov/Lanes.h"
#include "zov/Plugin.h"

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
    if (h.grey) return a & lanes::kColourBytes;
    if (hard.contains(h.hue)) return b | lanes::kAlphaByte;
    if (soft.contains(h.hue)) return blend(a, b, h.hue);
    return a & lanes::kColourBytes;
  }
};

// Room for one block of pixels on their way through the key several at a time.
struct Scratch {
  static constexpr size_t kPixels = 1024;
  float hues[kPixels];
  uint32_t margin[kPixels + 8];  // block positions of the pixels in the soft margin
  uint8_t staged[kPixels * 4];   // the block's output while the output frame is also an input
};

#define ZOV_LANE_KERNELS "KeyLanes.inc"
#include "zov/LaneKernels.h"

class ffInstance final : public FrameInstance {
 public:
  using FrameInstance::FrameInstance;

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    const std::optional<TwoInputFrames> two = twoInputFrames(frames);
    if (!two) return FF_FAIL;
    const auto [a, b, out] = *two;

    const Key key(paramFloat(kHue), paramFloat(kWidth) * 0.5f, paramFloat(kSoftWidth) * 0.5f);
    const uint8_t* keyPicture = paramBool(kMaskMode) ? a : b;
    const size_t count = pixelCount();
    size_t i = ZOV_ON_LANES(keyLanes(key, a, b, keyPicture, out, count, *scratch_));
    for (; i < count; ++i)
      lanes::storeWord(out + 4 * i, key.pixel(lanes::loadWord(a + 4 * i), lanes::loadWord(b + 4 * i),
                                              lanes::loadWord(keyPicture + 4 * i)));
    return FF_SUCCESS;
  }

 private:
  std::unique_ptr<Scratch> scratch_ = std::make_unique<Scratch>();
};

// Frames are read as four bytes per pixel: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin()
      : FreeFramePluginOf(kParameters, {"ZV01", "zovTintMatte", 1, 0, "TintMatte", "zov keying effects", kAlphaIsMatte},
                          kCapabilities, kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
