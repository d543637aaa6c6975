// Brightness band slide: the picture is cut into four lightness bands, each slid sideways by its own
// share of the width (the brightest farthest and in front), and the gaps may be closed from the left.
// The bands live on from frame to frame, so a sampled picture can be frozen and kept sliding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zov/Lanes.h"
#include "zov/Plugin.h"
#include "zov/WorkerPool.h"

namespace {

enum Parameter : uint32_t { kBypass, kSample, kOffset, kFillGaps };

const ParameterInfo kParameters[] = {
    {"Bypass", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Sample", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Offset", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f},
    {"Fill Gaps", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV04", "zovBrightShift", 1, 1, "BrightShift", "zov displacement effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_32BITVIDEO, 1},         {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1},
    {FF_CAP_MAXIMUMINPUTFRAMES, 1}, {FF_CAP_COPYORINPLACE, 1},
};

constexpr uint32_t kBands = 4;

// Bands that slide by the same amount, first to last; at any source column at most one of them is
// filled, so they are tried as one.
struct Slide {
  int64_t shift;  // source column = output column + shift
  uint32_t first;
  uint32_t last;
};

// The bands that show at all, grouped by slide, darkest first: the brighter overwrite the darker. The
// slide of band k is -trunc((W >> (3 - k)) x f); one of W or more (infinite included) keeps the band
// out of the frame, and no number slides nothing. Slides grow with k, so equal ones are neighbours.
struct Slides {
  Slide slide[kBands];
  int count = 0;

  Slides(uint32_t width, float f) {
    for (uint32_t k = 0; k < kBands; ++k) {
      const double product = static_cast<double>(width >> (3 - k)) * static_cast<double>(f);
      int64_t shift = 0;
      if (!std::isnan(product)) {
        if (!(std::fabs(product) < static_cast<double>(width))) continue;
        shift = -static_cast<int64_t>(product);
      }
      if (count > 0 && slide[count - 1].shift == shift && slide[count - 1].last + 1 == k)
        slide[count - 1].last = k;
      else
        slide[count++] = {shift, k, k};
    }
  }

  // Whether some band's sources lie left of its pixels: a row composed over itself is then written from
  // the right, so no pixel is overwritten before it is read.
  bool fromTheLeft() const {
    return std::any_of(slide, slide + count, [](const Slide& s) { return s.shift < 0; });
  }
};

// What one frame's rows are made of: the host's frame, the kept bands and the settings.
struct Rows {
  uint8_t* pixels;
  uint8_t* bands;
  uint32_t width;
  const Slides& slides;
  bool sample;
  bool fillGaps;
};

#define ZOV_LANE_KERNELS "ShiftLanes.inc"
#include "zov/LaneKernels.h"

// The bands of the last sampled frame are the instance's working frame, one picture for all four: each
// pixel's colour, and its band in the alpha byte. A position is filled in its own band and empty in the
// other three. Copy calls are processed in place on input 0's copy, sharing these bands.
class ffInstance final : public InPlaceInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video) : InPlaceInstance(plugin, video, 1) {}

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    const float f = 2.0f * paramFloat(kOffset) - 1.0f;
    if (paramBool(kBypass)) return FF_SUCCESS;
    const bool sample = paramBool(kSample);
    if (!sample && !sampled_) {
      // The bands are empty until a frame is sampled.
      std::memset(frame, 0, frameBytes());
      return FF_SUCCESS;
    }
    sampled_ = true;
    const Slides slides(frameAccess().width(), f);
    const Rows rows{static_cast<uint8_t*>(frame),     workingFrame(), frameAccess().width(), slides, sample,
                    paramBool(kFillGaps) && f != 0.0f};
    // Pixels move only along their row: rows are independent.
    forEachRowSlice(static_cast<int>(frameAccess().height()),
                    [&](int firstRow, int endRow) { ZOV_ON_LANES(shiftRows(rows, firstRow, endRow)); });
    return FF_SUCCESS;
  }

 private:
  bool sampled_ = false;  // before the first sample every band is empty
};

// Pixels are handled as four bytes: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
