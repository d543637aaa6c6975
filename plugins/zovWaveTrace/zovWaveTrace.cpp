// Audio oscilloscope: the newest sound from the default input drawn over the frame, one trace point
// per column (per row when vertical), as points, joined lines, bars or areas filled to an edge or
// the zero line.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "zov/DrawLine.h"
#include "zov/FrameInstance.h"
#include "zov/Plugin.h"
#include "zov/platform/AudioCapture.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

const PluginIdentity kIdentity{"ZV10", "zovWaveTrace", 1, 6, "An oscilloscope plugin", "zov sound effects"};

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
  void put(int64_t x, int64_t y) const { Format::write(at(x, y), colour); }
  void point(int64_t x, int64_t y) const {
    if (x >= 0 && y >= 0 && x < width && y < height) put(x, y);
  }
  void line(int x0, int y0, int x1, int y1) const {
    walkLineInside(static_cast<uint32_t>(width), static_cast<uint32_t>(height), x0, y0, x1, y1,
                   [this](int64_t x, int64_t y) { put(x, y); });
  }
  // Pixels from to last (inside the row) of row y.
  void rowRun(int64_t y, int64_t from, int64_t last) const {
    for (uint8_t* p = at(from, y); from <= last; ++from, p += Format::kBytes) Format::write(p, colour);
  }
};

// Horizontal runs, one per column: written row by row, every column whose run covers the row.
template <class Format>
void fillColumnsByRows(const Canvas<Format>& c, const int32_t* lo, const int32_t* hi) {
  for (int64_t y = 0; y < c.height; ++y) {
    uint8_t* row = c.at(0, y);
    for (int64_t x = 0; x < c.width; ++x)
      if (lo[x] <= y && y <= hi[x]) Format::write(row + x * Format::kBytes, c.colour);
  }
}

#if defined(__SSE2__)
template <>
void fillColumnsByRows<pixel_format::Bgra32>(const Canvas<pixel_format::Bgra32>& c, const int32_t* lo,
                                             const int32_t* hi) {
  uint32_t value;
  std::memcpy(&value, &c.colour, 4);
  const __m128i colour = _mm_set1_epi32(static_cast<int32_t>(value));
  const int64_t vectorEnd = c.width / 4 * 4;
  for (int64_t y = 0; y < c.height; ++y) {
    uint8_t* row = c.at(0, y);
    const __m128i here = _mm_set1_epi32(static_cast<int32_t>(y));
    for (int64_t x = 0; x < vectorEnd; x += 4) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + x));
      const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + x));
      const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(first, here), _mm_cmpgt_epi32(here, last));
      auto* p = reinterpret_cast<__m128i*>(row + x * 4);
      const __m128i old = _mm_loadu_si128(p);
      _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(outside, old), _mm_andnot_si128(outside, colour)));
    }
    for (int64_t x = vectorEnd; x < c.width; ++x)
      if (lo[x] <= y && y <= hi[x]) std::memcpy(row + x * 4, &value, 4);
  }
}
#endif

class ffInstance final : public FrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FrameInstance(plugin, video),
        trace_(std::max(video.frameWidth, video.frameHeight)),
        runFirst_(video.frameWidth),
        runLast_(video.frameWidth) {}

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

    // Each fill and the thickness are one run across the trace per trace point, between two ends.
    int64_t thickness = 0;
    int mode = 0;  // 3, 2, 1: fills; 4: thickness
    if (fill >= 3.0f)
      mode = 3;
    else if (fill >= 2.0f)
      mode = 2;
    else if (fill >= 1.0f)
      mode = 1;
    else if (pixelHeight > 0.0f) {
      mode = 4;
      thickness = truncateToInt64(static_cast<double>(across / 2) * static_cast<double>(pixelHeight));
    }
    if (mode != 0) {
      const auto run = [&](uint32_t i, int64_t& first, int64_t& last) {
        int64_t a = t[i], b = t[i];
        if (mode == 3) a = zero;
        if (mode == 2) a = 0;
        if (mode == 1) a = int64_t{across} - 1;
        if (mode == 4) a = saturated32(b - thickness), b = saturated32(b + thickness);
        first = std::max<int64_t>(std::min(a, b), 0);
        last = std::min<int64_t>(std::max(a, b), int64_t{across} - 1);
      };
      int64_t first, last;
      if (vertical) {
        for (uint32_t i = 0; i < length; ++i) {
          run(i, first, last);
          if (first <= last) canvas.rowRun(i, first, last);
        }
      } else {
        for (uint32_t i = 0; i < length; ++i) {
          run(i, first, last);
          runFirst_[i] = static_cast<int32_t>(first);
          runLast_[i] = static_cast<int32_t>(last);
        }
        fillColumnsByRows(canvas, runFirst_.data(), runLast_.data());
      }
      return;
    }
    const int n = static_cast<int>(length);
    if (paramBool(kDrawLines)) {
      for (int i = 0; i + 1 < n; ++i) {
        if (vertical)
          canvas.line(t[i], i, t[i + 1], i + 1);
        else
          canvas.line(i, t[i], i + 1, t[i + 1]);
      }
    } else {
      for (int i = 0; i < n; ++i) vertical ? canvas.point(t[i], i) : canvas.point(i, t[i]);
    }
  }

  // A double truncated toward zero, saturating at the 32-bit ends; NaN gives 0.
  static int64_t truncateToInt64(double value) {
    if (!(value == value)) return 0;
    return static_cast<int64_t>(std::clamp(value, -2147483648.0, 2147483647.0));
  }

  std::vector<int> trace_;  // trace coordinates, sized once for the longer side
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
