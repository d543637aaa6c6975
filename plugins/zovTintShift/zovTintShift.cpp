// Two-input pass-through: presents itself like the mask-centred column bend, accepts the frames of a
// copy call and leaves the output exactly as the host handed it over.
#include "zov/Plugin.h"

namespace {

const ParameterInfo kParameters[] = {
    {"Use Mask Alpha", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f}, {"Use Whole Frame", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Draw Zero Luma", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f}, {"Luma Start", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},
    {"Luma End", FF_TYPE_STANDARD, 1.0f, 0.0f, 255.0f},
};

const PluginIdentity kIdentity{"ZV00", "zovTintShift", 1, 0, "TintShift", "zov displacement effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 1},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 2}, {FF_CAP_MAXIMUMINPUTFRAMES, 2},
    {FF_CAP_COPYORINPLACE, 2},
};

// The parameters are kept and displayed, but nothing reads them; in-place calls answer FF_FAIL.
class ffInstance final : public FreeFrameInstance {
 public:
  using FreeFrameInstance::FreeFrameInstance;

  // Whatever the frames, inputs and output stay untouched.
  uint32_t processFrameCopy(const ProcessFrameCopyStruct&) override { return FF_SUCCESS; }
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
