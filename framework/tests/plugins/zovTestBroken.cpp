// A test plug-in whose creation at load fails: the library must still answer every call safely.
#include <new>

#include "zov/Plugin.h"

namespace {

class ffPlugin final : public FreeFramePlugin {
 public:
  ffPlugin() : FreeFramePlugin({}, {"ZV92", "zovTestBroken", 1, 0, "fails to load", "zov tests"}) {
    throw std::bad_alloc();
  }
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
