// A test plug-in that takes two input frames, 32-bit only, through processFrameCopy alone: the
// left half of the output comes from input 0, the right half from input 1.
#include "zov/Plugin.h"

namespace {

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_32BITVIDEO, 1},         {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 2},
    {FF_CAP_MAXIMUMINPUTFRAMES, 2}, {FF_CAP_COPYORINPLACE, 2},
};

class ffInstance final : public FreeFrameInstance {
 public:
  using FreeFrameInstance::FreeFrameInstance;

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    if (frames.numInputFrames < 2) return FF_FAIL;
    const auto* left = static_cast<const uint32_t*>(frames.ppInputFrames[0]);
    const auto* right = static_cast<const uint32_t*>(frames.ppInputFrames[1]);
    auto* out = static_cast<uint32_t*>(frames.pOutputFrame);
    for (uint32_t y = 0; y < height(); ++y)
      for (uint32_t x = 0; x < width(); ++x) {
        const size_t i = size_t{y} * width() + x;
        out[i] = x < width() / 2 ? left[i] : right[i];
      }
    return FF_SUCCESS;
  }
};

class ffPlugin final : public FreeFramePlugin {
 public:
  ffPlugin()
      : FreeFramePlugin({}, {"ZV92", "zovTestTwoInputs", 1, 0, "two inputs side by side", "zov tests"}, kCapabilities) {
  }

  std::unique_ptr<FreeFrameInstance> instantiate(const VideoInfoStruct& video) override {
    return std::make_unique<ffInstance>(*this, video);
  }
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
