// Audio oscilloscope: the newest sound from the default input drawn over the frame, one trace point
// per column (per row when vertical), as points, joined lines, bars or areas filled to an edge or
// the zero line.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "zov/DrawLine.h"
#include "zov/FrameInstance.h"
#include "zov/Lanes.h"
#include "zov/Plugin.h"
#include "zov/platform/AudioCapture.h"

namespace {

using zov::platform::AudioCapture;
using zov::platform::CaptureWindow;

enum Parameter : uint32_t { kRed, kGreen, kBlue, kPosition, kScale, kDrawLines, kFillMode, kVertical, kPixelHeight };

const ParameterInfo kParameters[] = {
    {"Red", FF_TYPE_RED, 1.0f, 0.0f, 255.0f},
    {"Green", FF_TYPE_GREEN, 1.0f, 0.0f, 255.0f},
    {"Blue", FF_TYPE_BLUE, 1.0f, 0.0f, 255.0f},
    {"Position", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f},
    {"Scale", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f},
    {"Draw Lines", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Fill Mode", FF_TYPE_STANDARD, 0.0f, 0.0f, 3.0f},
    {"Vertical", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Pixel Height", FF_TYPE_STANDARD, 0.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV10",       "zovWaveTrace", 1, 6, "An oscilloscope plugin", "zov sound effects",
                               kOpensDevices};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 0}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 1},
};

// The capture of the loaded library. It lives at namespace scope so that unloading the library
// stops the audio thread even when the host never de-initialises.
std::unique_ptr<AudioCapture> theCapture;

// A trace coordinate: saturated to 32 bits, then its low 16 bits taken as signed.
int coordinate(int64_t value) {
  const auto saturated = static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(saturated) & 0xFFFF));
}

int saturated32(int64_t value) {
  return static_cast<int>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// One colour into frames of one format.
template <class Format>
struct Canvas {
  uint8_t* frame;
  int64_t width;
  int64_t height;
  ffPixel colour;

  uint8_t* at(int64_t x, int64_t y) const { return frame + (static_cast<size_t>(y) * width + x) * Format::kBytes; }
  // Pixels from to last (inside the row) of row y.
  void rowRun(int64_t y, int64_t from, int64_t last) const {
    for (uint8_t* p = at(from, y); from <= last; ++from, p += Format::kBytes) Format::write(p, colour);
  }
  // Pixels from to last (inside the column) of column x.
  void columnRun(int64_t x, int64_t from, int64_t last) const {
    const size_t stride = static_cast<size_t>(width) * Format::kBytes;
    for (uint8_t* p = at(x, from); from <= last; ++from, p += stride) Format::write(p, colour);
  }
};

// A pixel written down a column costs about this many pixels of a row scan (a cache line each).
constexpr int64_t kColumnWriteCost = 8;

#define ZOV_LANE_KERNELS "FillLanes.inc"
#include "zov/LaneKernels.h"

// One run per column, rows fromRow to toRow at most. Short runs are written down their columns; in
// 32-bit frames long ones go row by row, every column whose run covers the row, as a write down a
// column misses the cache per pixel.
template <class Format>
void fillColumns(const Canvas<Format>& c, const int32_t* first, const int32_t* last, int64_t fromRow, int64_t toRow) {
  if constexpr (Format::kBytes == 4) {
    int64_t covered = 0;
    for (int64_t x = 0; x < c.width; ++x) covered += std::max(last[x] - first[x] + 1, 0);
    if (covered * kColumnWriteCost >= (toRow - fromRow + 1) * c.width) {
      ZOV_ON_LANES(fillRunsByRows(c.frame, c.width, fromRow, toRow, first, last, lanes::wordOf(c.colour)));
      return;
    }
  }
  for (int64_t x = 0; x < c.width; ++x)
    if (first[x] <= last[x]) c.columnRun(x, first[x], last[x]);
}

class ffInstance final : public FrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FrameInstance(plugin, video),
        trace_(std::max(video.frameWidth, video.frameHeight)),
        runFirst_(trace_.size()),
        runLast_(trace_.size()) {}

  uint32_t processFrame(void* frame) override {
    if (!frame || !theCapture) return FF_FAIL;
    const bool vertical = paramBool(kVertical);
    const uint32_t length = vertical ? height() : width();
    // The older half of a window twice the trace's length.
    const std::optional<CaptureWindow> window = theCapture->window(2 * length);
    if (!window) return FF_FAIL;
    withFormat([&]<class Format>(Format) {
      if constexpr (Format::kBytes >= 3) draw<Format>(static_cast<uint8_t*>(frame), *window, vertical, length);
    });
    return FF_SUCCESS;
  }

 private:
  int colourByte(uint32_t index) const { return std::clamp(paramInt(index), 0, 255); }

  template <class Format>
  void draw(uint8_t* frame, const CaptureWindow& window, bool vertical, uint32_t length) {
    const ffPixel colour{static_cast<uint8_t>(colourByte(kBlue)), static_cast<uint8_t>(colourByte(kGreen)),
                         static_cast<uint8_t>(colourByte(kRed)), 255};
    const Canvas<Format> canvas{frame, width(), height(), colour};
    const float position = paramFloat(kPosition);
    const float scale = paramFloat(kScale);
    const float fill = paramFloat(kFillMode);
    const float pixelHeight = paramFloat(kPixelHeight);
    // The extent across the trace: rows when horizontal, columns when vertical.
    const uint32_t across = vertical ? width() : height();
    const int zero = coordinate(truncateToInt(static_cast<float>(across) * position));
    const float amplitude = static_cast<float>(across) * scale;
    int* t = trace_.data();
    for (uint32_t i = 0; i < length; ++i)
      t[i] = coordinate(int64_t{zero} + truncateToInt(window.sample(i) * amplitude));

    // Every mode covers one run across the trace per trace point.
    const int mode = fill >= 3.0f ? 3 : fill >= 2.0f ? 2 : fill >= 1.0f ? 1 : 0;
    int32_t* first = runFirst_.data();
    int32_t* last = runLast_.data();
    const auto keep = [&](uint32_t i, int64_t a, int64_t b) {
      const int64_t from = std::max<int64_t>(std::min(a, b), 0);
      const int64_t to = std::min<int64_t>(std::max(a, b), int64_t{across} - 1);
      first[i] = from <= to ? static_cast<int32_t>(from) : 1;
      last[i] = from <= to ? static_cast<int32_t>(to) : 0;
    };
    if (mode != 0) {
      const int64_t edge = mode == 3 ? zero : mode == 2 ? 0 : int64_t{across} - 1;
      for (uint32_t i = 0; i < length; ++i) keep(i, edge, t[i]);
    } else if (pixelHeight > 0.0f) {
      const int64_t thickness = truncateToInt64(static_cast<double>(across / 2) * static_cast<double>(pixelHeight));
      for (uint32_t i = 0; i < length; ++i) keep(i, saturated32(t[i] - thickness), saturated32(t[i] + thickness));
    } else if (!paramBool(kDrawLines)) {
      for (uint32_t i = 0; i < length; ++i) keep(i, t[i], t[i]);
    } else if (length > 1) {
      // A line between neighbouring trace points covers a run in both its columns (rows, when
      // vertical), each ending at its trace point, so a point's runs join into one span.
      int64_t lineIn = t[0];  // where the line from the previous point enters this point's column
      for (uint32_t i = 0; i < length; ++i) {
        int64_t from = std::min<int64_t>(t[i], lineIn), to = std::max<int64_t>(t[i], lineIn);
        if (i + 1 < length) {
          const NeighbourRuns runs = neighbourLineRuns(t[i], t[i + 1]);
          from = std::min(from, runs.firstEnd);
          to = std::max(to, runs.firstEnd);
          lineIn = runs.secondStart;
        }
        keep(i, from, to);
      }
    } else if (length == 1) {
      first[0] = 1, last[0] = 0;  // one point draws no line
    }

    if (vertical) {
      for (uint32_t i = 0; i < length; ++i)
        if (first[i] <= last[i]) canvas.rowRun(i, first[i], last[i]);
      return;
    }
    int64_t fromRow = across, toRow = -1;
    for (uint32_t i = 0; i < length; ++i)
      if (first[i] <= last[i])
        fromRow = std::min<int64_t>(fromRow, first[i]), toRow = std::max<int64_t>(toRow, last[i]);
    if (fromRow <= toRow) fillColumns(canvas, first, last, fromRow, toRow);
  }

  // A double truncated toward zero, saturating at the 32-bit ends; NaN gives 0.
  static int64_t truncateToInt64(double value) {
    if (!(value == value)) return 0;
    return static_cast<int64_t>(std::clamp(value, -2147483648.0, 2147483647.0));
  }

  std::vector<int> trace_;  // trace coordinates, sized once for the longer side
  // Per trace point, the run it covers across the trace, inside the frame (empty: first > last).
  std::vector<int32_t> runFirst_;
  std::vector<int32_t> runLast_;
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServes24 | kServes32) {}

  uint32_t initialise() override {
    if (theCapture && theCapture->started()) return FF_SUCCESS;  // keep a capture that runs
    theCapture.reset();                                          // a failed one goes before the library starts again
    theCapture = std::make_unique<AudioCapture>(zov::platform::makeDefaultCaptureDevice(),
                                                zov::platform::captureClockMilliseconds);
    theCapture->open();
    return theCapture->start() ? FF_SUCCESS : FF_FAIL;
  }

  uint32_t deInitialise() override {
    theCapture.reset();
    return FF_SUCCESS;
  }
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
