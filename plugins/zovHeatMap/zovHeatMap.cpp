// Hue false colour: every coloured pixel becomes the pure colour of its rotated hue, or a grey level
// for its hue's distance from cyan; then an optional darkening by the incoming brightness and a box blur.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "BoxBlur.h"
#include "zov/Lanes.h"
#include "zov/Plugin.h"
#include "zov/WorkerPool.h"

namespace {

enum Parameter : uint32_t { kColour, kHueRotate, kBlurRadius, kLumaOverlay };

const ParameterInfo kParameters[] = {
    {"Colour", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Hue Rotate", FF_TYPE_STANDARD, 0.0f, 0.0f, 360.0f},
    {"Blur Radius", FF_TYPE_STANDARD, 0.0f, 0.0f, 10.0f},
    {"Luma Overlay", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},
};

const PluginIdentity kIdentity{"ZV15", "zovHeatMap", 1, 3, "Thermal imaging type effect", "zov colour effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 0},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 1},
};

constexpr float kTurn = 360.0f;
constexpr float kInverseTurn = 1.0f / 360.0f;  // the single-precision value nearest 1/360
constexpr float kThird = 0.33333334f;
constexpr float kTwoThirds = 0.6666667f;
constexpr int kNoOverlay = 255;

// ---- One pixel ------------------------------------------------------------------------------------

struct Look {
  bool colour;
  float rotation;  // degrees, finite
  bool inLanes;    // rotation in -360..720, which the lanes bring back in fixed steps
  int floor;       // 255 - overlay; kNoOverlay: no darkening
};

// A hue brought into 0..360 by whole turns, as repeated steps of 360 do: down while above 360, up
// while below 0. The steps above 360 and all but the last below 0 are exact, so the remainder is
// taken at once; the last step up rounds as a single float step does.
float wrapHue(float h) {
  if (h >= 0.0f && h <= kTurn) return h;
  if (h > kTurn) {
    const double rest = std::fmod(static_cast<double>(h), 360.0);
    return rest == 0.0 ? kTurn : static_cast<float>(rest);
  }
  const float rest = static_cast<float>(std::fmod(static_cast<double>(h), 360.0));  // in (-360, 0]
  return rest < 0.0f ? rest + kTurn : 0.0f;
}

// One channel of the colour of hue u x 360 at full saturation and lightness 0.5 (q = 1, p = 0).
float hueChannel(float t) {
  if (t < 0.0f)
    t = t + 1.0f;
  else if (t > 1.0f)
    t = t - 1.0f;
  if (t * 6.0f < 1.0f) return t * 6.0f;
  if (t * 2.0f < 1.0f) return 1.0f;
  if (t * 3.0f < 2.0f) return (kTwoThirds - t) * 6.0f;
  return 0.0f;
}

uint32_t channelByte(float value) { return static_cast<uint32_t>(static_cast<int>(value * 255.0f)); }

// The pure colour of a hue in 0..360, alpha 0.
uint32_t hueColour(float h) {
  const float u = h * kInverseTurn;
  return channelByte(hueChannel(u - kThird)) | channelByte(hueChannel(u)) << 8 |
         channelByte(hueChannel(u + kThird)) << 16;
}

// 255 for red (hue 0 and 360), 0 for cyan (hue 180).
uint32_t distanceFromCyan(float h) {
  return static_cast<uint32_t>(static_cast<int>(std::fabs(static_cast<double>(h) - 180.0) / 180.0 * 255.0));
}

// Each colour byte times m / 255, truncated; alpha kept.
uint32_t darken(uint32_t pixel, uint32_t m) {
  uint32_t out = pixel & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) out |= ((pixel >> shift & 0xFF) * m / 255) << shift;
  return out;
}

uint32_t paint(uint32_t pixel, const Look& look) {
  const auto blue = static_cast<uint8_t>(pixel);
  const auto green = static_cast<uint8_t>(pixel >> 8);
  const auto red = static_cast<uint8_t>(pixel >> 16);
  const HueOf hue = hueOf(blue, green, red);
  uint32_t out;
  if (hue.grey) {
    // truncate(lightness x 255) gives every grey level back exactly.
    out = look.colour ? 0 : blue * 0x01010101u;
  } else {
    const float h = wrapHue(hue.hue + look.rotation);
    out = look.colour ? hueColour(h) : distanceFromCyan(h) * 0x01010101u;
  }
  if (look.floor < kNoOverlay) out = darken(out, std::max<uint32_t>({blue, green, red, uint32_t(look.floor)}));
  return out;
}

uint32_t loadPixel(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}
void storePixel(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }

// How far the lanes must turn a rotated hue to bring it back to 0..360.
enum class Turns { none, one, any };

// ---- Several pixels at a time ---------------------------------------------------------------------

#define ZOV_LANE_KERNELS "PaintLanes.inc"
#include "zov/LaneKernels.h"

// ---- The instance -----------------------------------------------------------------------------------

// With a blur, the repainted picture goes to the working frame and the blur brings it back.
class ffInstance final : public InPlaceInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : InPlaceInstance(plugin, video, 1), blur_(video.frameWidth, video.frameHeight) {}

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    auto* pixels = static_cast<uint8_t*>(frame);
    // A rotation that is not a finite number leaves the hues where they are.
    const float rotation = std::isfinite(paramFloat(kHueRotate)) ? paramFloat(kHueRotate) : 0.0f;
    const Look look{paramBool(kColour), rotation, rotation >= -kTurn && rotation <= 2.0f * kTurn,
                    kNoOverlay - std::clamp(paramInt(kLumaOverlay), 0, 255)};
    // A window reaching past the frame on every side already takes in the whole frame.
    const int64_t radius = std::min<int64_t>(paramInt(kBlurRadius), std::max(width(), height()));
    uint8_t* painted = radius > 0 ? workingFrame() : pixels;
    const size_t rowPixels = width();
    forEachRowSlice(static_cast<int>(height()), [&](int firstRow, int endRow) {
      const size_t first = firstRow * rowPixels;
      repaint(painted + 4 * first, pixels + 4 * first, (endRow - firstRow) * rowPixels, look);
    });
    if (radius > 0) blur_.run(pixels, painted, radius);
    return FF_SUCCESS;
  }

 private:
  static void repaint(uint8_t* out, const uint8_t* in, size_t count, const Look& look) {
    if (look.inLanes) {
      ZOV_ON_LANES(repaint(out, in, count, look));
      return;
    }
    for (size_t i = 0; i < count; ++i) storePixel(out + 4 * i, paint(loadPixel(in + 4 * i), look));
  }

  BoxBlur blur_;
};

// Pixels are read as four bytes: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
