// A test plug-in that shows in its output what reached it, for the frei0r adapter's tests: the
// first pixels hold the stored parameter words and the plug-in-wide initialise state, the rest
// are processed (inverted in place, or the sum of two inputs as a mixer). "Fail" makes
// processing scribble over the output and answer FF_FAIL; width 0xBAD refuses an instance.
// Built as a filter whose alpha is a matte, with ZOV_TEST_MIXER as a two-input mixer whose alpha is
// incidental, and with ZOV_TEST_DEVICES as a filter that says it opens devices.
#include <cstring>

#include "zov/Plugin.h"

namespace {

enum : uint32_t { kSwitch, kTrigger, kLevel, kRed, kLabel, kFail, kParameterCount };

const ParameterInfo kParameters[] = {
    {"Switch", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},   {"Trigger", FF_TYPE_EVENT, 0.0f, 0.0f, 1.0f},
    {"Level", FF_TYPE_STANDARD, 0.25f, 0.0f, 10.0f}, {"Red", FF_TYPE_RED, 0.5f, 0.0f, 255.0f},
    {"Label", FF_TYPE_TEXT, 0.0f, 0.0f, 1.0f},       {"Fail", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};
static_assert(std::size(kParameters) == kParameterCount);

#if defined(ZOV_TEST_MIXER)
constexpr uint32_t kInputs = 2;
constexpr const char* kName = "zovTestEchoMixer";
constexpr uint32_t kTraits = 0;
#elif defined(ZOV_TEST_DEVICES)
constexpr uint32_t kInputs = 1;
constexpr const char* kName = "zovTestEchoDevic";
constexpr uint32_t kTraits = kAlphaIsMatte | kOpensDevices;
#else
constexpr uint32_t kInputs = 1;
constexpr const char* kName = "zovTestEcho";
constexpr uint32_t kTraits = kAlphaIsMatte;
#endif
const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1},
    {FF_CAP_MINIMUMINPUTFRAMES, kInputs},
    {FF_CAP_MAXIMUMINPUTFRAMES, kInputs},
    {FF_CAP_COPYORINPLACE, kInputs == 2 ? 2u : 1u},
};

constexpr uint32_t kRefusedWidth = 0xBAD;
// Pixels 0..5 echo the parameters, pixel 6 the initialise depth, pixel 7 the initialise calls so
// far; processing starts after them.
constexpr uint32_t kDepthPixel = kParameterCount;
constexpr uint32_t kCallsPixel = kParameterCount + 1;
constexpr uint32_t kEchoPixels = kParameterCount + 2;

// initialise calls not yet matched by deInitialise, and all initialise calls, across the library.
int initialiseDepth = 0;
uint32_t initialiseCalls = 0;

class ffInstance final : public FreeFrameInstance {
 public:
  using FreeFrameInstance::FreeFrameInstance;

  uint32_t processFrame(void* frame) override {
    auto* pixels = static_cast<uint32_t*>(frame);
    if (failing(pixels)) return FF_FAIL;
    for (uint32_t i = kEchoPixels; i < count(); ++i) pixels[i] = ~pixels[i];
    echo(pixels);
    return FF_SUCCESS;
  }

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    auto* out = static_cast<uint32_t*>(frames.pOutputFrame);
    if (failing(out) || frames.numInputFrames < kInputs) return FF_FAIL;
    const auto* in0 = static_cast<const uint32_t*>(frames.ppInputFrames[0]);
    const auto* in1 = kInputs == 2 ? static_cast<const uint32_t*>(frames.ppInputFrames[1]) : nullptr;
    for (uint32_t i = kEchoPixels; i < count(); ++i) out[i] = in1 ? in0[i] + in1[i] : ~in0[i];
    echo(out);
    return FF_SUCCESS;
  }

 private:
  uint32_t count() const { return width() * height(); }

  bool failing(uint32_t* out) const {
    if (hostValue(kFail) <= 0.0f) return false;
    std::memset(out, 0, size_t{count()} * sizeof(uint32_t));
    return true;
  }

  void echo(uint32_t* out) const {
    for (uint32_t i = 0; i < kParameterCount; ++i) {
      const FFMixed word = getParameter(i);
      if (i == kLabel) {
        const auto* text = static_cast<const char*>(ffPointer(word));
        out[i] = text ? static_cast<uint32_t>(std::strlen(text)) : 0xFFFFFFFFu;
      } else {
        out[i] = ffNumber(word);
      }
    }
    out[kDepthPixel] = static_cast<uint32_t>(initialiseDepth);
    out[kCallsPixel] = initialiseCalls;
  }
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin()
      : FreeFramePluginOf(kParameters, {"ZV93", kName, 3, 4, "shows what reached it", "zov tests", kTraits},
                          kCapabilities, kServes32) {}

  uint32_t initialise() override {
    ++initialiseDepth;
    ++initialiseCalls;
    return FF_SUCCESS;
  }
  uint32_t deInitialise() override {
    --initialiseDepth;
    return FF_SUCCESS;
  }
  std::unique_ptr<FreeFrameInstance> instantiate(const VideoInfoStruct& video) override {
    if (video.frameWidth == kRefusedWidth || video.frameWidth * video.frameHeight < kEchoPixels) return nullptr;
    return FreeFramePluginOf::instantiate(video);
  }
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
