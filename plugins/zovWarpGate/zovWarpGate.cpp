// Mask-centred column bend: in every column the rows where the mask's luma lies in a window give a
// luma-weighted centre, and the picture's column is redrawn bent around it, its upper half above the
// centre and its lower half below, between the top-most and bottom-most rows in the window.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "zov/Lanes.h"
#include "zov/Plugin.h"
#include "zov/WorkerPool.h"

namespace {

enum Parameter : uint32_t { kUseMaskAlpha, kUseWholeFrame, kDrawZeroLuma, kLumaStart, kLumaEnd };

const ParameterInfo kParameters[] = {
    {"Use Mask Alpha", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f}, {"Use Whole Frame", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Draw Zero Luma", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f}, {"Luma Start", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},
    {"Luma End", FF_TYPE_STANDARD, 1.0f, 0.0f, 255.0f},
};

const PluginIdentity kIdentity{"ZV03", "zovWarpGate", 1, 0, "WarpGate", "zov displacement effects", kAlphaIsMatte};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 1},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 2}, {FF_CAP_MAXIMUMINPUTFRAMES, 2},
    {FF_CAP_COPYORINPLACE, 2},
};

// What one frame's settings ask for.
struct Settings {
  int lumaStart;
  int lumaEnd;
  bool maskAlpha;
  bool wholeFrame;
  bool drawZeroLuma;
};

// Per column: what the scan of the mask finds, and what the drawing carries from row to row.
struct Columns {
  explicit Columns(uint32_t width);

  std::unique_ptr<uint32_t[]> top, bottom, centre;
  std::unique_ptr<uint64_t[]> lumaSum, rowLumaSum;      // of the lumas in the window, and each times its row + 1
  std::unique_ptr<uint32_t[]> blockSum, blockWeighted;  // the same over the block of rows being scanned
  std::unique_ptr<float[]> upStep, downStep;            // through the picture, in the upper and the lower part
  std::unique_ptr<float[]> sourceRow, sourceStep;       // the picture row read next, and the step of its part
  std::unique_ptr<int32_t[]> drawing;                   // all ones while the column is drawn
  std::unique_ptr<uint8_t[]> part;                      // the part drawing, or waiting for its top, or done
  std::unique_ptr<uint32_t[]> nextTurn;                 // the row where the drawing changes next
  std::unique_ptr<uint32_t[]> groupTurn;                // the least of nextTurn over each register of columns
};

template <class T>
std::unique_ptr<T[]> perColumn(uint32_t width) {
  return std::make_unique_for_overwrite<T[]>(width);
}

Columns::Columns(uint32_t w)
    : top(perColumn<uint32_t>(w)),
      bottom(perColumn<uint32_t>(w)),
      centre(perColumn<uint32_t>(w)),
      lumaSum(perColumn<uint64_t>(w)),
      rowLumaSum(perColumn<uint64_t>(w)),
      blockSum(perColumn<uint32_t>(w)),
      blockWeighted(perColumn<uint32_t>(w)),
      upStep(perColumn<float>(w)),
      downStep(perColumn<float>(w)),
      sourceRow(perColumn<float>(w)),
      sourceStep(perColumn<float>(w)),
      drawing(perColumn<int32_t>(w)),
      part(perColumn<uint8_t>(w)),
      nextTurn(perColumn<uint32_t>(w)),
      groupTurn(perColumn<uint32_t>(w / 4 + 1)) {}

// One frame's bend: the picture, the mask and the output, the mask luma buffer (W x H: the luma in the
// window, else 0) and the columns.
struct Bend {
  const uint8_t* picture;
  const uint8_t* mask;
  uint8_t* out;
  uint8_t* maskLuma;
  uint32_t width;
  uint32_t height;
  Settings s;
  Columns& columns;
  bool gathers;       // the picture's byte offsets fit the signed 32-bit lanes a gather takes
  bool maskIsOutput;  // the host handed over the mask as the output too
};

#define ZOV_LANE_KERNELS "BendLanes.inc"
#include "zov/LaneKernels.h"

// Columns go to the pool in bands of this many: a whole number of cache lines in every format, and runs
// of a row long enough for the processor's prefetching (bands of 64 took twice as long at 8 threads).
constexpr uint32_t kBandColumns = 256;

// The instance's working frame holds the picture when the host hands it over as the output too.
class ffInstance final : public FrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FrameInstance(plugin, video, 1),
        maskLuma_(std::make_unique_for_overwrite<uint8_t[]>(pixelCount())),
        columns_(video.frameWidth) {}

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    const std::optional<TwoInputFrames> two = twoInputFrames(frames);
    if (!two) return FF_FAIL;
    const Settings s{paramInt(kLumaStart), paramInt(kLumaEnd), paramBool(kUseMaskAlpha), paramBool(kUseWholeFrame),
                     paramBool(kDrawZeroLuma)};
    const uint8_t* picture = two->input0;
    // The output is drawn from rows anywhere in the picture: a picture sharing its memory is read from a copy.
    const size_t bytes = frameBytes();
    if (overlaps(picture, two->output, bytes)) {
      std::memcpy(workingFrame(), picture, bytes);
      picture = workingFrame();
    }
    const uint32_t width = frameAccess().width();
    const Bend bend{picture,
                    two->input1,
                    two->output,
                    maskLuma_.get(),
                    width,
                    frameAccess().height(),
                    s,
                    columns_,
                    bytes <= size_t{std::numeric_limits<int32_t>::max()},
                    overlaps(two->input1, two->output, bytes)};
    // Columns are independent, but each picture row a column reads follows from the one before: the pool
    // gets bands of whole columns. A column's mask is read before its output is written, so a mask that
    // is also the output is still whole where it is scanned.
    forEachRowSlice(static_cast<int>((width + kBandColumns - 1) / kBandColumns), 1, [&](int firstBand, int endBand) {
      const uint32_t x0 = uint32_t(firstBand) * kBandColumns;
      const uint32_t x1 = std::min(width, uint32_t(endBand) * kBandColumns);
      withFormat([&]<class Format>(Format) { ZOV_ON_LANES(bendColumns<Format>(bend, x0, x1)); });
    });
    return FF_SUCCESS;
  }

 private:
  static bool overlaps(const uint8_t* a, const uint8_t* b, size_t bytes) {
    const auto from = reinterpret_cast<uintptr_t>(a), to = reinterpret_cast<uintptr_t>(b);
    return from < to + bytes && to < from + bytes;
  }

  std::unique_ptr<uint8_t[]> maskLuma_;
  Columns columns_;
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
