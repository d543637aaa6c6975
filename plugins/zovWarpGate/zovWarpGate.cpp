// Mask-centred column bend: in every column the rows where the mask's luma lies in a window give a
// luma-weighted centre, and the picture's column is redrawn bent around it, its upper half above the
// centre and its lower half below, between the top-most and bottom-most rows in the window.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "zov/Plugin.h"

namespace {

enum Parameter : uint32_t { kUseMaskAlpha, kUseWholeFrame, kDrawZeroLuma, kLumaStart, kLumaEnd };

const ParameterInfo kParameters[] = {
    {"Use Mask Alpha", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f}, {"Use Whole Frame", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Draw Zero Luma", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f}, {"Luma Start", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},
    {"Luma End", FF_TYPE_STANDARD, 1.0f, 0.0f, 255.0f},
};

const PluginIdentity kIdentity{"ZV03", "zovWarpGate", 1, 0, "WarpGate", "zov displacement effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 1},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 2}, {FF_CAP_MAXIMUMINPUTFRAMES, 2},
    {FF_CAP_COPYORINPLACE, 2},
};

// A column with no row drawn: no row lies at or past its top or its centre.
constexpr uint32_t kNoRow = std::numeric_limits<uint32_t>::max();

uint32_t lumaOf(const ffPixel& p) { return (30u * p.red + 59u * p.green + 11u * p.blue) / 100u; }

// What one frame's settings ask for.
struct Settings {
  int lumaStart;
  int lumaEnd;
  bool maskAlpha;
  bool wholeFrame;
  bool drawZeroLuma;
};

class ffInstance final : public FreeFrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FreeFrameInstance(plugin, video),
        frame_(createFrameBuffer(video)),
        width_(video.frameWidth),
        height_(video.frameHeight),
        maskLuma_(std::make_unique_for_overwrite<uint8_t[]>(size_t{width_} * height_)),
        pictureCopy_(std::make_unique_for_overwrite<uint8_t[]>(frame_->frameBytes())),
        top_(std::make_unique_for_overwrite<uint32_t[]>(width_)),
        bottom_(std::make_unique_for_overwrite<uint32_t[]>(width_)),
        centre_(std::make_unique_for_overwrite<uint32_t[]>(width_)),
        lumaSum_(std::make_unique_for_overwrite<uint64_t[]>(width_)),
        rowLumaSum_(std::make_unique_for_overwrite<uint64_t[]>(width_)),
        upStep_(std::make_unique_for_overwrite<float[]>(width_)),
        downStep_(std::make_unique_for_overwrite<float[]>(width_)),
        upperRow_(std::make_unique_for_overwrite<float[]>(width_)),
        lowerRow_(std::make_unique_for_overwrite<float[]>(width_)) {}

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    const std::optional<TwoInputFrames> two = twoInputFrames(frames);
    if (!two) return FF_FAIL;
    const Settings s{paramInt(kLumaStart), paramInt(kLumaEnd), paramBool(kUseMaskAlpha), paramBool(kUseWholeFrame),
                     paramBool(kDrawZeroLuma)};
    const uint8_t* picture = two->input0;
    // The output is drawn row by row from rows anywhere in the picture: a picture sharing its memory
    // is read from a copy.
    const size_t bytes = frame_->frameBytes();
    if (overlaps(picture, two->output, bytes)) {
      std::memcpy(pictureCopy_.get(), picture, bytes);
      picture = pictureCopy_.get();
    }
    pixel_format::withFormat(frame_->depthCode(), [&]<class Format>(Format) {
      scanMask<Format>(two->input1, s);
      findCentres(s);
      draw<Format>(picture, two->output, s);
    });
    return FF_SUCCESS;
  }

 private:
  static bool overlaps(const uint8_t* a, const uint8_t* b, size_t bytes) {
    const auto from = reinterpret_cast<uintptr_t>(a), to = reinterpret_cast<uintptr_t>(b);
    return from < to + bytes && to < from + bytes;
  }

  // Per column: the first and last rows whose mask luma lies in the window, the sum of those lumas and
  // of each times its row + 1; with mask alpha, the luma in the window of every position, else 0.
  template <class Format>
  void scanMask(const uint8_t* mask, const Settings& s) {
    std::fill_n(top_.get(), width_, kNoRow);
    std::fill_n(bottom_.get(), width_, 0u);
    std::fill_n(lumaSum_.get(), width_, 0u);
    std::fill_n(rowLumaSum_.get(), width_, 0u);
    for (uint32_t y = 0; y < height_; ++y) {
      const uint8_t* row = mask + size_t{y} * width_ * Format::kBytes;
      uint8_t* lumaRow = maskLuma_.get() + size_t{y} * width_;
      for (uint32_t x = 0; x < width_; ++x) {
        const auto luma = static_cast<int>(lumaOf(Format::read(row + size_t{x} * Format::kBytes)));
        const bool inside = luma >= s.lumaStart && luma <= s.lumaEnd;
        if (inside) {
          if (top_[x] == kNoRow) top_[x] = y;
          bottom_[x] = y;
          lumaSum_[x] += static_cast<uint64_t>(luma);
          rowLumaSum_[x] += (uint64_t{y} + 1) * static_cast<uint64_t>(luma);
        }
        if (s.maskAlpha) lumaRow[x] = inside ? static_cast<uint8_t>(luma) : 0;
      }
    }
  }

  // Per column: the centre row, the rows drawn, and the steps through the picture above and below.
  void findCentres(const Settings& s) {
    const uint32_t lastRow = height_ - 1;
    const double half = static_cast<double>(lastRow) / 2.0;
    for (uint32_t x = 0; x < width_; ++x) {
      uint32_t top = top_[x], bottom = bottom_[x], centre;
      if (lumaSum_[x] > 0) {
        centre = static_cast<uint32_t>(rowLumaSum_[x] / lumaSum_[x]);
      } else if (s.drawZeroLuma) {
        centre = lastRow / 2;
        top = 0;
        bottom = lastRow;
      } else {
        top = centre = kNoRow;
        bottom = 0;
      }
      const uint32_t above = s.wholeFrame ? 0 : top;
      const uint32_t below = s.wholeFrame ? lastRow : bottom;
      // A part whose divisor is 0 draws one row at most, and one that would wrap draws none: no step.
      upStep_[x] =
          centre > above && centre != kNoRow ? static_cast<float>(half / static_cast<double>(centre - above)) : 0.0f;
      downStep_[x] = below > centre ? static_cast<float>(half / static_cast<double>(below - centre)) : 0.0f;
      top_[x] = top;
      bottom_[x] = bottom;
      centre_[x] = centre;
      upperRow_[x] = 0.0f;
      lowerRow_[x] = static_cast<float>(height_) / 2.0f;
    }
  }

  // Row after row: each column's rows from top to its centre come from the upper part, its rows from
  // the centre to bottom (the centre last) from the lower part, the rest is zero.
  template <class Format>
  void draw(const uint8_t* picture, uint8_t* out, const Settings& s) {
    const uint32_t lastRow = height_ - 1;
    const size_t rowBytes = size_t{width_} * Format::kBytes;
    for (uint32_t y = 0; y < height_; ++y) {
      uint8_t* outRow = out + y * rowBytes;
      const uint8_t* lumaRow = maskLuma_.get() + size_t{y} * width_;
      for (uint32_t x = 0; x < width_; ++x) {
        float* row;
        float step;
        if (y >= centre_[x] && y <= bottom_[x]) {
          row = &lowerRow_[x];
          step = downStep_[x];
        } else if (y >= top_[x] && y <= centre_[x]) {
          row = &upperRow_[x];
          step = upStep_[x];
        } else {
          Format::write(outRow + size_t{x} * Format::kBytes, ffPixel{0, 0, 0, 0});
          continue;
        }
        // Single-precision steps can carry the row to H: the last row stands in.
        const uint32_t source = std::min(static_cast<uint32_t>(*row), lastRow);
        *row += step;
        ffPixel p = Format::read(picture + source * rowBytes + size_t{x} * Format::kBytes);
        if (s.maskAlpha) {
          const uint32_t m = lumaRow[x];
          p = {static_cast<uint8_t>(p.blue * m / 255), static_cast<uint8_t>(p.green * m / 255),
               static_cast<uint8_t>(p.red * m / 255), static_cast<uint8_t>(m)};
        } else {
          p.alpha = 255;
        }
        Format::write(outRow + size_t{x} * Format::kBytes, p);
      }
    }
  }

  std::unique_ptr<ffFrameBuffer> frame_;
  uint32_t width_;
  uint32_t height_;
  std::unique_ptr<uint8_t[]> maskLuma_;     // W x H: the mask luma in the window, else 0
  std::unique_ptr<uint8_t[]> pictureCopy_;  // the picture, when the host gives it as the output too
  // Per column.
  std::unique_ptr<uint32_t[]> top_;
  std::unique_ptr<uint32_t[]> bottom_;
  std::unique_ptr<uint32_t[]> centre_;
  std::unique_ptr<uint64_t[]> lumaSum_;
  std::unique_ptr<uint64_t[]> rowLumaSum_;  // of each luma times its row + 1
  std::unique_ptr<float[]> upStep_;
  std::unique_ptr<float[]> downStep_;
  std::unique_ptr<float[]> upperRow_;  // the picture row the upper part reads next
  std::unique_ptr<float[]> lowerRow_;
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
