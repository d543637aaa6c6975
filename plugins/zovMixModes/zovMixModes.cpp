// Frame blending: each distinct picture is queued, and the output cross-fades between the two oldest
// at one step per host frame, so a change spreads over the time a picture lasts. In Advanced mode the
// queued pictures are byte-wise blends of the two latest distinct pictures, by one of nine modes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "PictureLength.h"
#include "zov/Lanes.h"
#include "zov/Plugin.h"

namespace {

enum Parameter : uint32_t { kAdvanced, kBlendMode };

const ParameterInfo kParameters[] = {
    {"Advanced", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Blend Mode", FF_TYPE_STANDARD, 0.0f, 0.0f, 8.0f},
};

const PluginIdentity kIdentity{"ZV19", "zovMixModes", 1, 0, "MixModes", "zov colour effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 0},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 1},
};

constexpr size_t kMaxQueued = 25;

// ---- The queue of distinct pictures ---------------------------------------------------------------

// Copies of N bytes, oldest first. A block that leaves is kept for the next push, so a source that
// changes every frame does not allocate and fault in a whole frame each time.
class FrameQueue {
 public:
  explicit FrameQueue(size_t frameBytes) : bytes_(frameBytes) { blocks_.reserve(kMaxQueued); }

  size_t size() const { return blocks_.size(); }
  const uint8_t* at(size_t index) const { return blocks_[index].get(); }
  const uint8_t* back() const { return blocks_.back().get(); }

  // False, queueing nothing, when there is no memory for the copy.
  bool push(const uint8_t* frame) {
    std::unique_ptr<uint8_t[]> block = std::move(spare_);
    if (!block) block.reset(new (std::nothrow) uint8_t[bytes_]);
    if (!block) return false;
    std::memcpy(block.get(), frame, bytes_);
    blocks_.push_back(std::move(block));
    return true;
  }

  void remove(size_t index) {
    if (index >= blocks_.size()) return;
    spare_ = std::move(blocks_[index]);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
  }

 private:
  size_t bytes_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::unique_ptr<uint8_t[]> spare_;
};

// ---- Blend modes ----------------------------------------------------------------------------------

constexpr int kModes = 9;

// The mode table, byte by byte; the low 8 bits are stored.
int blend(int mode, int a, int b) {
  switch (mode) {
    case 0: return (a + b) / 2;
    case 1: return a * b / 255;
    case 2: return 255 - (255 - a) * (255 - b) / 255;
    case 3: return std::min(a, b);
    case 4: return std::max(a, b);
    case 5: return a > b ? a - b : b - a;
    case 6: return 255 - std::abs(255 - a - b);
    case 7: return a + b - a * b / 127;
    default: return a < 128 ? a * b / 127 : 255 - (255 - a) * (255 - b) / 127;
  }
}

#define ZOV_LANE_KERNELS "MixLanes.inc"
#include "zov/LaneKernels.h"

template <int kMode>
void blendFrames(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes) {
  size_t i = ZOV_ON_LANES(blendBytes<kMode>(a, b, out, bytes));
  for (; i < bytes; ++i) out[i] = static_cast<uint8_t>(blend(kMode, a[i], b[i]));
}

template <int... kMode>
constexpr auto blendTable(std::integer_sequence<int, kMode...>) {
  return std::array<void (*)(const uint8_t*, const uint8_t*, uint8_t*, size_t), sizeof...(kMode)>{
      &blendFrames<kMode>...};
}
constexpr auto kBlends = blendTable(std::make_integer_sequence<int, kModes>{});

// ---- Cross-fade -----------------------------------------------------------------------------------

// p + truncate((q - p) x phase) for every byte. The truncated products for the 511 differences are a
// table; where one 24-bit multiplier gives the same 256 magnitudes (nearly always) the lanes use it.
class CrossFade {
 public:
  explicit CrossFade(double phase) {
    for (int d = -255; d <= 255; ++d) steps_[d + 255] = static_cast<int16_t>(static_cast<double>(d) * phase);
    uint64_t m = 0;
    for (uint64_t a = 1; a <= 255; ++a) m = std::max(m, ((uint64_t(step(int(a))) << kShift) + a - 1) / a);
    multiplier_ = static_cast<uint32_t>(m);
    lanes_ = m < (uint64_t{1} << kShift);
    for (uint64_t a = 1; a <= 255 && lanes_; ++a) lanes_ = int((a * m) >> kShift) == step(int(a));
  }

  void apply(const uint8_t* p, const uint8_t* q, uint8_t* out, size_t bytes) const {
    size_t i = lanes_ ? ZOV_ON_LANES(crossFadeBytes(p, q, out, bytes, multiplier_)) : 0;
    for (; i < bytes; ++i) out[i] = static_cast<uint8_t>(p[i] + step(q[i] - p[i]));
  }

 private:
  static constexpr int kShift = 24;
  int step(int difference) const { return steps_[difference + 255]; }

  int16_t steps_[511];
  uint32_t multiplier_;
  bool lanes_;
};

// ---- Instance -------------------------------------------------------------------------------------

// The two working frames are buffers A and B: the two latest distinct pictures in Advanced mode.
class ffInstance final : public InPlaceInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : InPlaceInstance(plugin, video, 2), bytes_(frameBytes()), queue_(bytes_) {}

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    auto* pixels = static_cast<uint8_t*>(frame);
    if (paramBool(kAdvanced))
      advanced(pixels, paramInt(kBlendMode));
    else
      normal(pixels);
    if (length_.step()) queue_.remove(0);
    output(pixels);
    return FF_SUCCESS;
  }

 private:
  static constexpr int kNotPrimed = -1;

  bool same(const uint8_t* a, const uint8_t* b) const { return std::memcmp(a, b, bytes_) == 0; }
  // A picture that cannot be queued for lack of memory is left out.
  void queueIfRoom(const uint8_t* frame) {
    if (queue_.size() < kMaxQueued) queue_.push(frame);
  }

  void normal(uint8_t* frame) {
    next_ = kNotPrimed;
    if (queue_.size() == 0) queue_.push(frame);
    if (queue_.size() == 0) return;  // nothing queued to compare with
    if (same(frame, queue_.back())) {
      length_.repeat();
      return;
    }
    length_.change();
    queueIfRoom(frame);
  }

  void advanced(uint8_t* frame, int mode) {
    if (next_ == kNotPrimed) {
      std::memcpy(workingFrame(0), frame, bytes_);
      next_ = 1;
    }
    if (same(frame, workingFrame(size_t(1 - next_)))) {
      length_.repeat();
      return;
    }
    std::memcpy(workingFrame(size_t(next_)), frame, bytes_);
    next_ = 1 - next_;
    // Any other mode number leaves the incoming picture as it is.
    if (mode >= 0 && mode < kModes) kBlends[size_t(mode)](workingFrame(0), workingFrame(1), frame, bytes_);
    length_.change();
    queueIfRoom(frame);
  }

  void output(uint8_t* frame) {
    if (queue_.size() == 1) {
      std::memcpy(frame, queue_.at(0), bytes_);
      length_.stand();
    } else if (queue_.size() >= 2) {
      CrossFade(length_.phase()).apply(queue_.at(0), queue_.at(1), frame, bytes_);
    }
  }

  size_t bytes_;
  FrameQueue queue_;
  int next_ = kNotPrimed;  // which of buffers A and B takes the next distinct picture
  PictureLength length_;
};

// The frame is handled as plain bytes, so every depth is served.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServesAllDepths) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
