// Frame blending: each distinct picture is queued, and the output cross-fades between the two oldest
// at one step per host frame, so a change spreads over the time a picture lasts. In Advanced mode the
// queued pictures are byte-wise blends of the two latest distinct pictures, by one of nine modes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "CrossFade.h"
#include "FrameQueue.h"
#include "PictureLength.h"
#include "zov/Lanes.h"
#include "zov/Plugin.h"
#include "zov/WorkerPool.h"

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

// ---- Blend modes ----------------------------------------------------------------------------------

constexpr int kModes = 9;
// Pass modes beside the table's: normal mode's picture is the incoming one; in Advanced mode a mode
// number past the table keeps the incoming picture too (and still stores it in its buffer).
constexpr int kNoBlend = -1;
constexpr int kKeepOnly = kModes;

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

// ---- One pass over the frame ----------------------------------------------------------------------

// What the host frame holds after the pass: as it is, the new picture, a copy of an older one, or a
// cross-fade from an older one to the new picture or to another older one.
enum class Shown { asItIs, picture, copy, fadeToPicture, fade };
constexpr size_t kShownKinds = 5;

// A frame's byte-wise work in one pass. On a change the new picture is the blend of the Advanced buffers
// (after the incoming bytes are kept in one of them) or the incoming bytes; it is queued unless queued is
// null. The host frame then shows what Shown says.
struct Mix {
  const uint8_t* incoming;
  uint8_t* keep;            // the Advanced buffer the incoming bytes go to
  const uint8_t* partner;   // the other Advanced buffer
  bool incomingFirst;       // the incoming bytes are buffer A, the blend's first operand
  uint8_t* queued;          // the new picture's queue block, or null
  const uint8_t* fadeFrom;  // the oldest queued picture, copied or fading
  const uint8_t* fadeTo;    // the next one, when it is not the new picture
  const CrossFade* fade;
  uint8_t* out;
};

// A pass's mode and output as one type, to name a kernel with.
template <int kMode, Shown kShown>
struct Pass {
  static constexpr int mode = kMode;
  static constexpr Shown shown = kShown;
};

// The pass byte by byte over [first, end): the truth the lanes match.
template <class Kind>
void mixScalar(const Mix& mix, size_t first, size_t end) {
  constexpr int kMode = Kind::mode;
  constexpr Shown kShown = Kind::shown;
  for (size_t i = first; i < end; ++i) {
    const uint8_t incoming = mix.incoming[i];
    uint8_t picture = incoming;
    if constexpr (kMode != kNoBlend) {
      mix.keep[i] = incoming;
      if constexpr (kMode != kKeepOnly)
        picture = static_cast<uint8_t>(mix.incomingFirst ? blend(kMode, incoming, mix.partner[i])
                                                         : blend(kMode, mix.partner[i], incoming));
    }
    if (mix.queued) mix.queued[i] = picture;
    if constexpr (kShown == Shown::picture) mix.out[i] = picture;
    if constexpr (kShown == Shown::copy) mix.out[i] = mix.fadeFrom[i];
    if constexpr (kShown == Shown::fadeToPicture) mix.out[i] = mix.fade->of(mix.fadeFrom[i], picture);
    if constexpr (kShown == Shown::fade) mix.out[i] = mix.fade->of(mix.fadeFrom[i], mix.fadeTo[i]);
  }
}

#define ZOV_LANE_KERNELS "MixLanes.inc"
#include "zov/LaneKernels.h"

template <int kMode, Shown kShown>
void mixRange(const Mix& mix, size_t first, size_t end) {
  using Kind = Pass<kMode, kShown>;
  constexpr bool kFades = kShown == Shown::fadeToPicture || kShown == Shown::fade;
  if (kFades && !mix.fade->inLanes())
    mixScalar<Kind>(mix, first, end);
  else
    ZOV_ON_LANES(mixBytes<Kind>(mix, first, end));
}

using MixRange = void (*)(const Mix&, size_t, size_t);

template <int kMode>
constexpr std::array<MixRange, kShownKinds> mixesOfMode() {
  return {&mixRange<kMode, Shown::asItIs>, &mixRange<kMode, Shown::picture>, &mixRange<kMode, Shown::copy>,
          &mixRange<kMode, Shown::fadeToPicture>, &mixRange<kMode, Shown::fade>};
}

// Indexed by pass mode + 1 (kNoBlend to kKeepOnly), then by Shown.
template <int... kMode>
constexpr auto mixTable(std::integer_sequence<int, kMode...>) {
  return std::array<std::array<MixRange, kShownKinds>, sizeof...(kMode)>{mixesOfMode<kMode - 1>()...};
}
constexpr auto kMixes = mixTable(std::make_integer_sequence<int, kModes + 2>{});

// ---- Instance -------------------------------------------------------------------------------------

// Buffers A and B hold the two latest distinct pictures in Advanced mode; they are frame blocks as the
// queue's are. Every pass runs over the rows on the worker pool.
class ffInstance final : public InPlaceInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : InPlaceInstance(plugin, video),
        bytes_(frameBytes()),
        rowBytes_(bytes_ / video.frameHeight),
        buffers_{newFrameBlock(bytes_), newFrameBlock(bytes_)},
        queue_(bytes_) {
    if (!buffers_[0] || !buffers_[1]) throw std::bad_alloc();
  }

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    auto* pixels = static_cast<uint8_t*>(frame);
    const bool advanced = paramBool(kAdvanced);
    const uint8_t* latest = advanced ? primed(pixels) : firstQueued(pixels);
    const bool changed = latest && !same(pixels, latest);
    if (latest && !changed) length_.repeat();
    Mix mix{pixels, nullptr, nullptr, false, nullptr, nullptr, nullptr, nullptr, pixels};
    int passMode = kNoBlend;
    if (changed) {
      length_.change();
      if (advanced) {
        mix.keep = buffer(size_t(next_));
        mix.partner = buffer(size_t(1 - next_));
        mix.incomingFirst = next_ == 0;
        next_ = 1 - next_;
        const int mode = paramInt(kBlendMode);
        passMode = mode >= 0 && mode < kModes ? mode : kKeepOnly;
      }
      if (queue_.size() < kMaxQueued) mix.queued = queue_.pushBlock();  // none without memory
    }
    if (length_.step()) queue_.remove(0);

    // The output, fused into the pass: the one queued picture, a cross-fade of the two oldest, or (none
    // queued) the frame as the steps before left it. At phase 0 the cross-fade is its first picture.
    const auto isNew = [&](size_t index) { return mix.queued && queue_.at(index) == mix.queued; };
    std::optional<CrossFade> fade;
    Shown shown = Shown::picture;
    if (queue_.size() == 1) {
      length_.stand();
      shown = isNew(0) ? Shown::picture : Shown::copy;
    } else if (queue_.size() >= 2) {
      fade.emplace(length_.phase());
      mix.fade = &*fade;
      mix.fadeTo = isNew(1) ? nullptr : queue_.at(1);
      shown = length_.phase() == 0.0 ? Shown::copy : mix.fadeTo ? Shown::fade : Shown::fadeToPicture;
    }
    if (queue_.size() > 0) mix.fadeFrom = queue_.at(0);
    // Without a change the incoming bytes are the picture, and normal mode's picture is the frame itself.
    if (!changed || passMode == kNoBlend) {
      if (shown == Shown::picture) shown = Shown::asItIs;
      if (!changed) mix.queued = nullptr;
    }
    // A blend nobody takes is not made.
    if (passMode != kNoBlend && !mix.queued && shown != Shown::picture && shown != Shown::fadeToPicture)
      passMode = kKeepOnly;
    if (!changed && shown == Shown::asItIs) return FF_SUCCESS;
    if (!changed) passMode = kNoBlend;
    const MixRange pass = kMixes[size_t(passMode + 1)][size_t(shown)];
    forRows([&](size_t first, size_t end) { pass(mix, first, end); });
    return FF_SUCCESS;
  }

 private:
  static constexpr int kNotPrimed = -1;

  // Runs work(firstByte, endByte) over the frame's rows on the pool.
  template <class Work>
  void forRows(Work&& work) const {
    forEachRowSlice(static_cast<int>(height()),
                    [&](int firstRow, int endRow) { work(firstRow * rowBytes_, endRow * rowBytes_); });
  }

  bool same(const uint8_t* a, const uint8_t* b) const {
    std::atomic<bool> differ = false;
    forRows([&](size_t first, size_t end) {
      if (!differ.load(std::memory_order_relaxed) && std::memcmp(a + first, b + first, end - first) != 0) differ = true;
    });
    return !differ;
  }

  void copy(uint8_t* to, const uint8_t* from) const {
    forRows([&](size_t first, size_t end) { std::memcpy(to + first, from + first, end - first); });
  }

  // Advanced mode: buffer A primed with the frame when it was not; answers the latest distinct picture.
  const uint8_t* primed(const uint8_t* frame) {
    if (next_ == kNotPrimed) {
      copy(buffer(0), frame);
      next_ = 1;
    }
    return buffer(size_t(1 - next_));
  }

  // Normal mode: the frame queued when nothing is; answers the newest queued picture, null when none
  // could be queued.
  const uint8_t* firstQueued(const uint8_t* frame) {
    next_ = kNotPrimed;
    if (queue_.size() == 0)
      if (uint8_t* block = queue_.pushBlock()) copy(block, frame);
    return queue_.size() > 0 ? queue_.back() : nullptr;
  }

  uint8_t* buffer(size_t index) { return buffers_[index].get(); }

  size_t bytes_;
  size_t rowBytes_;
  FrameBlock buffers_[2];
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
