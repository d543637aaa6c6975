// A test plug-in that paints its parameters: every pixel grey at 100 + 100 x Level (clamped to a
// byte, so values past 0..1 show), with alpha 64 where Matte is on (a key's matte) and 255 otherwise.
#include <algorithm>
#include <cmath>

#include "zov/Plugin.h"

namespace {

const ParameterInfo kParameters[] = {
    {"Level", FF_TYPE_STANDARD, 0.0f, 0.0f, 1.0f},
    {"Matte", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_MINIMUMINPUTFRAMES, 1},
    {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 1},
};

class ffInstance final : public FreeFrameInstance {
 public:
  using FreeFrameInstance::FreeFrameInstance;

  uint32_t processFrame(void* frame) override {
    const float grey = std::clamp(std::round(100.0f + 100.0f * paramFloat(0)), 0.0f, 255.0f);
    const uint8_t level = static_cast<uint8_t>(grey);
    const ffPixel p{level, level, level, static_cast<uint8_t>(paramBool(1) ? 64 : 255)};
    auto* out = static_cast<ffPixel*>(frame);
    std::fill(out, out + size_t{width()} * height(), p);
    return FF_SUCCESS;
  }
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin()
      : FreeFramePluginOf(kParameters, {"ZV93", "zovTestLevel", 1, 0, "paints its parameters", "zov tests"},
                          kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
