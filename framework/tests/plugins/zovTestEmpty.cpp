// A test plug-in with an empty parameter table and the framework's defaults for everything else.
#include "zov/Plugin.h"

namespace {

class ffPlugin final : public FreeFramePlugin {
 public:
  ffPlugin() : FreeFramePlugin({}, {"ZV91", "zovTestEmptyName", 1, 0, "no parameters", "zov tests"}) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
