// A test plug-in that spreads its frame's rows over the worker pool and shows how: every pixel's
// word goes up by one in the slice that holds its row, then pixel 0 holds the threads that took
// slices and pixel 1 the slices taken away from the host's thread.
#include <mutex>
#include <set>
#include <thread>

#include "zov/Plugin.h"
#include "zov/WorkerPool.h"

namespace {

const CapabilityAnswer kCapabilities[] = {{FF_CAP_32BITVIDEO, 1}, {FF_CAP_COPYORINPLACE, 1}};

class ffInstance final : public FreeFrameInstance {
 public:
  using FreeFrameInstance::FreeFrameInstance;

  uint32_t processFrame(void* frame) override {
    auto* pixels = static_cast<uint32_t*>(frame);
    const std::thread::id host = std::this_thread::get_id();
    std::mutex mutex;
    std::set<std::thread::id> threads;
    uint32_t awaySlices = 0;
    forEachRowSlice(static_cast<int>(height()), 1, [&](int firstRow, int endRow) {
      for (size_t i = size_t{width()} * firstRow; i < size_t{width()} * endRow; ++i) ++pixels[i];
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      if (std::this_thread::get_id() != host) ++awaySlices;
    });
    pixels[0] = static_cast<uint32_t>(threads.size());
    pixels[1] = awaySlices;
    return FF_SUCCESS;
  }
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin()
      : FreeFramePluginOf({}, {"ZV94", "zovTestRows", 1, 0, "spreads rows over the pool", "zov tests"}, kCapabilities,
                          kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
