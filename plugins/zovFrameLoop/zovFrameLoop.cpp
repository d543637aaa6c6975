// Frame capture and play-back: while "Sample" is on every frame is appended to the instance's take
// and passes live; while "Play" is on the take replaces the live picture, run through at a shuttle
// speed (forwards or backwards, looping) or shown at a chosen position.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Blocks.h"
#include "zov/Lanes.h"
#include "zov/Plugin.h"
#include "zov/platform/Memory.h"

namespace {

enum Parameter : uint32_t { kSample, kPlay, kShuttle, kMaxFrames, kPositioning, kPosition };

const ParameterInfo kParameters[] = {
    {"Sample", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},       {"Play", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Shuttle", FF_TYPE_STANDARD, 0.5625f, -8.0f, 8.0f}, {"Max Frames", FF_TYPE_STANDARD, 0.1f, 0.0f, 5000.0f},
    {"Positioning", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},  {"Position", FF_TYPE_STANDARD, 0.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV17", "zovFrameLoop", 1, 3, "FrameLoop", "zov time effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 0}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 0},
};

// The longest take: 50 entries of the hundreds index, one frame each hundred.
constexpr int kMostFrames = 5000;

// From this magnitude on, taking 1.0 off a float accumulator can leave it unchanged.
constexpr float kLargestSpeed = 16777216.0f;  // 2^24

using frame_loop::Block;
using frame_loop::blockBytes;

// Fresh blocks the supply keeps ready while a take may still grow: the frames of the next two host frames.
constexpr size_t kReadyAhead = 2;

// The memory one take may hold, by default and as ZOV_FRAMELOOP_BUDGET_MB sets it.
constexpr const char* kBudgetVariable = "ZOV_FRAMELOOP_BUDGET_MB";
constexpr size_t kMebibyte = size_t{1} << 20;
constexpr size_t kBudget32Bit = 512 * kMebibyte;

// A quarter of physical memory where the address space holds it; 512 MiB on 32-bit targets and
// where the size is unknown.
size_t defaultBudget() {
  if constexpr (sizeof(void*) < 8) return kBudget32Bit;
  const size_t physical = zov::platform::physicalMemoryBytes();
  return physical > 0 ? physical / 4 : kBudget32Bit;
}

// The budget in bytes: whole mebibytes from the environment, or the default when the variable is
// unset or not a plain decimal number.
size_t budgetBytes() {
  const char* text = std::getenv(kBudgetVariable);
  if (!text || *text < '0' || *text > '9') return defaultBudget();
  char* end = nullptr;
  const unsigned long long mebibytes = std::strtoull(text, &end, 10);
  if (*end != '\0') return defaultBudget();
  if (mebibytes > SIZE_MAX / kMebibyte) return SIZE_MAX;
  return static_cast<size_t>(mebibytes) * kMebibyte;
}

// Frame access gives the frame size N; processFrameCopy stays the framework's FF_FAIL.
class ffInstance final : public FrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FrameInstance(plugin, video), budgetFrames_(framesWithin(budgetBytes())), supply_(frameBytes()) {
    take_.reserve(kMostFrames);
    spares_.reserve(kMostFrames);
  }

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    const bool sample = paramBool(kSample);
    if (sample) {
      if (!wasSampling_) discardTake();
      // A full take lets the live picture through and leaves the flags alone, as a full budget does.
      if (take_.size() >= maxFrames() || take_.size() >= budgetFrames_) {
        supply_.keepReady(0);
        return FF_SUCCESS;
      }
      Block copy = nextBlock();
      if (!copy) return FF_FAIL;
      // The take is read back frames later, if at all: the copy need not pass through the cache.
      ZOV_ON_SHARED_LANES(copyPastCache(copy.get(), static_cast<const uint8_t*>(frame), frameBytes()));
      take_.push_back(std::move(copy));  // reserved at instantiate: no allocation here
    }
    wasSampling_ = sample;
    supply_.keepReady(sample ? freshBlocksAhead() : 0);
    if (!sample) spares_.clear();  // the take is complete: what it did not reuse goes back
    if (sample || !paramBool(kPlay)) return FF_SUCCESS;

    if (!playing_ || !wasPlaying_) {
      playing_ = !take_.empty();
      position_ = 0;
    }
    wasPlaying_ = true;
    if (!playing_) return FF_SUCCESS;

    if (paramBool(kPositioning))
      position_ = target();
    else
      shuttle();
    std::memcpy(frame, take_[static_cast<size_t>(position_)].get(), frameBytes());
    return FF_SUCCESS;
  }

 private:
  // Frames of this size that fit in a budget, counting their blocks whole; every take fits frames of no bytes.
  size_t framesWithin(size_t budget) const { return frameBytes() > 0 ? budget / blockBytes(frameBytes()) : SIZE_MAX; }

  // Held to the hundreds index's reach.
  size_t maxFrames() const { return static_cast<size_t>(std::clamp(paramInt(kMaxFrames), 0, kMostFrames)); }

  // The replaced take's blocks are kept for the new one: fresh memory costs the kernel far more to
  // hand out, and a long take far more to release, than a frame costs to copy.
  // Spares live only while "Sample" stays on, when a take begins again only if it holds nothing yet.
  void discardTake() {
    if (spares_.empty())
      spares_.swap(take_);
    else
      take_.clear();
    playing_ = false;
  }

  // Fresh blocks the take may still need, up to kReadyAhead: the take never holds more than its limit.
  size_t freshBlocksAhead() const {
    const size_t limit = std::min(maxFrames(), budgetFrames_);
    const size_t held = take_.size() + spares_.size();
    return held < limit ? std::min(limit - held, kReadyAhead) : 0;
  }

  Block nextBlock() {
    if (spares_.empty()) return supply_.take();
    Block block = std::move(spares_.back());
    spares_.pop_back();
    return block;
  }

  // truncate(Position x last) in double precision, held to the take.
  int target() const {
    const int last = static_cast<int>(take_.size()) - 1;
    const double at = static_cast<double>(paramFloat(kPosition)) * last;
    if (!(at > 0.0)) return 0;  // NaN too
    return at >= last ? last : static_cast<int>(at);
  }

  // Whole frames leave the accumulator until it lies within -1..1; each step of 1.0 is exact below
  // 2^24, so they are taken all at once.
  void shuttle() {
    const float speed = paramFloat(kShuttle);
    if (!std::isfinite(speed) || std::fabs(speed) >= kLargestSpeed) {
      accumulator_ = 0.0f;
      return;
    }
    accumulator_ += speed;
    const int64_t count = static_cast<int64_t>(take_.size());
    if (accumulator_ > 1.0f) {
      const int64_t steps = static_cast<int64_t>(std::ceil(accumulator_)) - 1;
      accumulator_ -= static_cast<float>(steps);
      position_ = static_cast<int>((position_ + steps) % count);
    } else if (accumulator_ < -1.0f) {
      const int64_t steps = static_cast<int64_t>(std::ceil(-accumulator_)) - 1;
      accumulator_ += static_cast<float>(steps);
      position_ = static_cast<int>(((position_ - steps) % count + count) % count);
    }
  }

  size_t budgetFrames_;        // the most frames the memory budget holds
  std::vector<Block> take_;    // the recorded frames in recording order
  std::vector<Block> spares_;  // blocks of the replaced take while a new one runs
  frame_loop::BlockSupply supply_;
  bool playing_ = false;  // a current frame exists, at position_
  int position_ = 0;
  float accumulator_ = 0.0f;
  bool wasSampling_ = false;
  bool wasPlaying_ = false;  // set by the first frame played and never cleared: "Play" resumes
};

// 16-bit frames are not declared but are served, two bytes a pixel.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
