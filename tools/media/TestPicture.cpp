/*
 * Paints moving test images from nothing but a size and a frame number. openTestPicture looks a
 * name up in kPatterns and returns a source that holds the matching painter; each read runs that
 * painter over the whole image and advances the frame counter. The painters keep no state between
 * calls, so size and frame number decide every pixel. card and shapes are put together from the
 * simpler painters, which can fill any Area of an image.
 */
#include "zov/media/TestPicture.h"

#include <algorithm>
#include <cmath>

#include "zov/commandline/Program.h"

namespace zov::tool {

using zov::cli::Failure;

namespace {

// A part of the picture one pattern fills: columns x0..x1-1, rows y0..y1-1.
struct Area {
  // x1 and y1 must not be below x0 and y0, or the unsigned subtraction wraps. In an empty area the
  // painters' loops do nothing.
  uint32_t x0, y0, x1, y1;
  uint32_t width() const { return x1 - x0; }
  uint32_t height() const { return y1 - y0; }
};

// Components must already be 0..255, as the casts keep only the low eight bits.
ffPixel rgb(int red, int green, int blue) {
  return {static_cast<uint8_t>(blue), static_cast<uint8_t>(green), static_cast<uint8_t>(red), 255};
}

// Hue in degrees, saturation and value in 0..1.
ffPixel hsv(double hue, double saturation, double value) {
  hue = std::fmod(hue, 360.0);
  if (hue < 0) hue += 360.0;
  const double c = value * saturation;
  const double x = c * (1 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1));
  const double m = value - c;
  double r = 0, g = 0, b = 0;
  // In each 60-degree sector one channel gets c, one x and one 0, then m lifts all three. Hue 90
  // at full saturation and value gives c 1, x 0.5, m 0 and sector 1, so the result is rgb(128,
  // 255, 0).
  switch (static_cast<int>(hue / 60.0)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  auto byte = [m](double v) { return static_cast<int>(std::lround((v + m) * 255.0)); };
  return rgb(byte(r), byte(g), byte(b));
}

ffPixel& at(Image& image, uint32_t x, uint32_t y) { return image.pixels[size_t{y} * image.size.width + x]; }

// Eight bars, the brightest first, drifting to the left.
void colourBars(Image& image, Area area, uint64_t frame) {
  static const ffPixel kBars[] = {rgb(255, 255, 255), rgb(255, 255, 0), rgb(0, 255, 255), rgb(0, 255, 0),
                                  rgb(255, 0, 255),   rgb(255, 0, 0),   rgb(0, 0, 255),   rgb(0, 0, 0)};
  const uint64_t shift = frame * std::max(1u, area.width() / 160);
  for (uint32_t x = 0; x < area.width(); ++x) {
    // At width 640 the shift is 4 pixels a frame and a bar is 80 wide, so at frame 20 column 0
    // reads position 80 and shows the second bar; the modulo brings the first bar back in at the
    // right.
    const ffPixel bar = kBars[((x + shift) % area.width()) * 8 / area.width()];
    for (uint32_t y = area.y0; y < area.y1; ++y) at(image, area.x0 + x, y) = bar;
  }
}

// Hue across, white at the top through full colour to black at the bottom; the hues drift.
void colourField(Image& image, Area area, uint64_t frame) {
  // Two degrees a frame make a full turn in 180 frames, so the wrap does not show.
  const double drift = static_cast<double>(frame % 180) * 2.0;
  for (uint32_t y = 0; y < area.height(); ++y) {
    const double down = (y + 0.5) / area.height();
    const double saturation = std::min(1.0, down * 2.0);
    const double value = std::min(1.0, 2.0 - down * 2.0);
    for (uint32_t x = 0; x < area.width(); ++x)
      at(image, area.x0 + x, area.y0 + y) = hsv(drift + 360.0 * x / area.width(), saturation, value);
  }
}

// Black to white: a smooth ramp above sixteen steps.
void greyRamp(Image& image, Area area, uint64_t) {
  for (uint32_t y = 0; y < area.height(); ++y)
    for (uint32_t x = 0; x < area.width(); ++x) {
      // At width 640, column 320 is 128 in the ramp and step 8 times 17, or 136, below it; the
      // last step, 15, comes to exactly 255.
      const uint32_t level = y < area.height() / 2 ? x * 256 / area.width() : (x * 16 / area.width()) * 17;
      const int grey = static_cast<int>(std::min(level, 255u));
      at(image, area.x0 + x, area.y0 + y) = rgb(grey, grey, grey);
    }
}

// Colour noise, new on every frame and the same for the same frame number.
void noiseField(Image& image, Area area, uint64_t frame) {
  // The shifts and xors below would turn a zero state into zero for ever; frame + 1 keeps frame 0
  // from seeding with it.
  uint64_t state = 0x9E3779B97F4A7C15u * (frame + 1);
  for (uint32_t y = area.y0; y < area.y1; ++y)
    for (uint32_t x = area.x0; x < area.x1; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      at(image, x, y) = rgb(static_cast<int>(state & 255), static_cast<int>((state >> 8) & 255),
                            static_cast<int>((state >> 16) & 255));
    }
}

// A disc, a square and a sweeping bar moving over whatever the area already shows.
void movingShapes(Image& image, Area area, uint64_t frame) {
  const double t = static_cast<double>(frame);
  const double w = area.width(), h = area.height();
  const double unit = std::min(w, h);
  const double discX = w * (0.5 + 0.35 * std::sin(t * 0.07)), discY = h * (0.5 + 0.3 * std::sin(t * 0.05 + 1.0));
  const double discR = unit / 6.0;
  const double squareX = w * (0.5 + 0.3 * std::cos(t * 0.04)), squareY = h * (0.5 + 0.3 * std::sin(t * 0.04));
  const double squareHalf = unit / 9.0;
  const double barWidth = std::max(2.0, w / 40.0);
  // The bar starts just outside the left edge and wraps only once it is past the right one. At
  // width 640 it is 16 wide, moves 4 pixels a frame and returns after 164 frames.
  const double barX = std::fmod(t * std::max(1.0, w / 160.0), w + barWidth) - barWidth;
  for (uint32_t y = 0; y < area.height(); ++y)
    for (uint32_t x = 0; x < area.width(); ++x) {
      const double px = x + 0.5, py = y + 0.5;
      ffPixel& p = at(image, area.x0 + x, area.y0 + y);
      // Later tests overwrite earlier ones, so the disc covers the square and the square covers
      // the bar.
      if (px >= barX && px < barX + barWidth) p = rgb(20, 20, 20);
      if (std::fabs(px - squareX) < squareHalf && std::fabs(py - squareY) < squareHalf) p = rgb(230, 40, 160);
      if ((px - discX) * (px - discX) + (py - discY) * (py - discY) < discR * discR) p = rgb(250, 240, 120);
    }
}

// A slow diagonal blend from deep blue to orange: a calm ground for the shapes.
void diagonalGround(Image& image, Area area, uint64_t frame) {
  const double phase = 0.5 + 0.5 * std::sin(static_cast<double>(frame) * 0.03);
  for (uint32_t y = 0; y < area.height(); ++y)
    for (uint32_t x = 0; x < area.width(); ++x) {
      const double k =
          std::clamp((x / double(area.width()) + y / double(area.height())) / 2.0 * (0.6 + 0.4 * phase), 0.0, 1.0);
      at(image, area.x0 + x, area.y0 + y) =
          rgb(static_cast<int>(20 + 220 * k), static_cast<int>(40 + 100 * k), static_cast<int>(140 - 120 * k));
    }
}

void card(Image& image, Area all, uint64_t frame) {
  // The middle band takes the rows the division leaves over, and the right half the odd column: a
  // height of 100 splits into 33, 34 and 33.
  const uint32_t third = all.height() / 3, half = all.width() / 2;
  const Area top{all.x0, all.y0, all.x1, all.y0 + third};
  const Area middle{all.x0, top.y1, all.x1, all.y1 - third};
  colourBars(image, top, frame);
  colourField(image, middle, frame);
  // Must follow colourField, which overwrites every pixel of the band.
  movingShapes(image, middle, frame);
  greyRamp(image, {all.x0, middle.y1, all.x0 + half, all.y1}, frame);
  noiseField(image, {all.x0 + half, middle.y1, all.x1, all.y1}, frame);
}

// Ahead of the card's shapes, so two-input effects never see both pictures alike.
constexpr uint64_t kShapesLead = 100;

void shapes(Image& image, Area all, uint64_t frame) {
  diagonalGround(image, all, frame);
  movingShapes(image, all, frame + kShapesLead);
}

using Painter = void (*)(Image&, Area, uint64_t);

struct Pattern {
  TestPictureName name;
  Painter paint;
};

const Pattern kPatterns[] = {
    {{"card", "colour bars, a colour field with moving shapes, a grey ramp and noise in one picture"}, card},
    {{"shapes", "a disc, a square and a bar moving over a blue-to-orange ground"}, shapes},
    {{"bars", "eight colour bars drifting sideways"}, colourBars},
    {{"gradient", "every hue across, white to full colour to black down, drifting"}, colourField},
    {{"ramp", "greyscale from black to white, smooth and in sixteen steps"}, greyRamp},
    {{"noise", "colour noise, new on every frame"}, noiseField},
};

class TestPicture final : public FrameSource {
 public:
  TestPicture(Painter paint, Size size) : paint_(paint), size_(size) {}
  Size size() const override { return size_; }
  // The first picture is frame 0. The image must have this source's size: the painter's bounds
  // come from size_, but pixel offsets from the image's own width.
  void read(Image& frame) override { paint_(frame, {0, 0, size_.width, size_.height}, frame_++); }

 private:
  Painter paint_;
  Size size_;
  uint64_t frame_ = 0;
};

}  // namespace

std::span<const TestPictureName> testPictureNames() {
  // Static, so the returned span stays valid after the call.
  static const auto names = [] {
    std::vector<TestPictureName> all;
    for (const Pattern& p : kPatterns) all.push_back(p.name);
    return all;
  }();
  return names;
}

// The name comes without its "test:" prefix and must match exactly; the prefix is added only for
// the message.
std::unique_ptr<FrameSource> openTestPicture(const std::string& name, Size size) {
  for (const Pattern& p : kPatterns)
    if (name == p.name.name) return std::make_unique<TestPicture>(p.paint, size);
  std::string known;
  for (const Pattern& p : kPatterns) known += (known.empty() ? "" : ", ") + std::string(kTestPrefix) + p.name.name;
  throw Failure("no test picture " + std::string(kTestPrefix) + name + "; there are " + known);
}

}  // namespace zov::tool
