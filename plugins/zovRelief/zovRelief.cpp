// Vanishing-point relief: the picture's lightness is read as depth, and every pixel of a grid is
// pulled toward a centre by it, drawn as a point or as a short line pointing at the centre.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "zov/Plugin.h"

namespace {

enum Parameter : uint32_t { kDrawLines, kPixelSkip, kLineDistance, kCenterX, kCenterY, kInvert, kLumaScale };

const ParameterInfo kParameters[] = {
    {"Draw Lines", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},      {"Pixel Skip", FF_TYPE_STANDARD, 0.0f, 1.0f, 30.0f},
    {"Line Distance", FF_TYPE_STANDARD, 0.25f, 0.0f, 1.0f}, {"Center X", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f},
    {"Center Y", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f},       {"Invert", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Luma Scale", FF_TYPE_STANDARD, 1.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV02", "zovRelief", 1, 4, "Relief", "zov displacement effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 0},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 1},
};

constexpr float kOneIn255 = 0.003921569f;
constexpr uint32_t kOpaque = 0xFF000000u;  // the alpha byte of a little-endian pixel word

// What one frame is built with.
struct Relief {
  int64_t cx;
  int64_t cy;
  int64_t step;     // grid step, at least 1
  float lineShare;  // e
  bool lines;
  double weight[256];  // w for each lightness: 1 keeps a pixel in place, 0 moves it onto the centre
};

// One quadrant pass: columns from the left or the right edge, rows from the top or the bottom.
struct Pass {
  bool left;
  bool top;
};
constexpr Pass kPasses[] = {{true, true}, {false, true}, {true, false}, {false, false}};

// Grid positions of one pass along an axis that lie inside the frame, in visiting order: from one
// edge toward the centre, which they may reach; positions past the frame are skipped.
struct Walk {
  int64_t first;
  int64_t delta;
  int64_t count;
};

Walk walkToward(bool fromStart, int64_t centre, uint32_t size, int64_t step) {
  const int64_t span =
      fromStart ? std::min<int64_t>(centre, int64_t{size} - 1) : int64_t{size} - 1 - std::max<int64_t>(centre, 0);
  const int64_t count = span < 0 ? 0 : span / step + 1;
  return fromStart ? Walk{0, step, count} : Walk{int64_t{size} - 1, -step, count};
}

uint32_t lightnessOf(uint32_t pixel) {
  return lightness(static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8), static_cast<uint8_t>(pixel >> 16));
}

// A distance from the centre in single precision, then in double for the product with a weight.
double distanceOf(int64_t a) { return static_cast<double>(static_cast<float>(a)); }

class ffInstance final : public FreeFrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FreeFrameInstance(plugin, video),
        pixels_(size_t{video.frameWidth} * video.frameHeight),
        work_(std::make_unique_for_overwrite<uint32_t[]>(pixels_)) {}

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    build(static_cast<const uint32_t*>(frame), work_.get());
    std::memcpy(frame, work_.get(), 4 * pixels_);
    return FF_SUCCESS;
  }

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    if (frames.numInputFrames < 1 || !frames.ppInputFrames || !frames.ppInputFrames[0] || !frames.pOutputFrame)
      return FF_FAIL;
    const void* input = frames.ppInputFrames[0];
    if (input == frames.pOutputFrame) return processFrame(frames.pOutputFrame);
    build(static_cast<const uint32_t*>(input), static_cast<uint32_t*>(frames.pOutputFrame));
    return FF_SUCCESS;
  }

 private:
  Relief relief() const {
    Relief r;
    r.cx = truncateToInt(static_cast<double>(width()) * static_cast<double>(paramFloat(kCenterX)));
    r.cy = truncateToInt(static_cast<double>(height()) * static_cast<double>(paramFloat(kCenterY)));
    r.step = std::max(paramInt(kPixelSkip), 1);
    r.lineShare = paramFloat(kLineDistance);
    r.lines = paramBool(kDrawLines);
    const bool invert = paramBool(kInvert);
    const float keep = 1.0f - paramFloat(kLumaScale);  // k
    for (int l = 0; l < 256; ++l) {
      float w0 = static_cast<float>(l) * kOneIn255;
      if (invert) w0 = 1.0f - w0;
      const double w = static_cast<double>(w0);
      r.weight[l] = w + (1.0 - w) * static_cast<double>(keep);
    }
    return r;
  }

  void build(const uint32_t* source, uint32_t* out) const {
    const Relief r = relief();
    std::memset(out, 0, 4 * pixels_);
    for (const Pass& pass : kPasses) buildPass(r, pass, source, out);
  }

  void buildPass(const Relief& r, const Pass& pass, const uint32_t* source, uint32_t* out) const {
    const uint32_t w = width();
    const uint32_t h = height();
    const Walk columns = walkToward(pass.left, r.cx, w, r.step);
    const Walk rows = walkToward(pass.top, r.cy, h, r.step);
    for (int64_t i = 0, x = columns.first; i < columns.count; ++i, x += columns.delta) {
      const double ax = distanceOf(pass.left ? r.cx - x : x - r.cx);
      for (int64_t j = 0, y = rows.first; j < rows.count; ++j, y += rows.delta) {
        const uint32_t pixel = source[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
        const double weight = r.weight[lightnessOf(pixel)];
        const double ay = distanceOf(pass.top ? r.cy - y : y - r.cy);
        const int64_t bx = truncateToInt(ax * weight);
        const int64_t by = truncateToInt(ay * weight);
        const int64_t px = pass.left ? r.cx - bx : r.cx + bx;
        const int64_t py = pass.top ? r.cy - by : r.cy + by;
        const uint32_t value = pixel | kOpaque;
        if (!r.lines) {
          if (static_cast<uint64_t>(px) < w && static_cast<uint64_t>(py) < h)
            out[static_cast<size_t>(py) * w + static_cast<size_t>(px)] = value;
          continue;
        }
        const int64_t ex = px + truncateToInt(static_cast<float>(r.cx - px) * r.lineShare);
        const int64_t ey = py + truncateToInt(static_cast<float>(r.cy - py) * r.lineShare);
        drawLine(out, w, h, px, py, ex, ey, value);
      }
    }
  }

  size_t pixels_;
  std::unique_ptr<uint32_t[]> work_;  // the picture built by processFrame before it goes over the frame
};

// Frames are addressed four bytes a pixel: 32-bit instances only.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServes32) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
