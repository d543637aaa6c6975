// Hue of a pixel in degrees, with the grey test: the one helper every hue-based effect uses.
#pragma once

#include <algorithm>
#include <cstdint>

struct HueOf {
  float hue;        // 0 up to (not including) 360; 0 for grey
  float lightness;  // (max + min) / 2 of the channels scaled to 0..1
  bool grey;        // all three channels equal: no hue
};

// The single-precision value nearest 1/255, which the hue arithmetic fixes.
inline constexpr float kInverse255 = 0.003921569f;

inline HueOf hueOf(uint8_t blue, uint8_t green, uint8_t red) {
  const float r = red * kInverse255;
  const float g = green * kInverse255;
  const float b = blue * kInverse255;
  const float mx = std::max({r, g, b});
  const float mn = std::min({r, g, b});
  const float light = (mx + mn) * 0.5f;
  if (mx == mn) return {0.0f, light, true};
  const float d = mx - mn;
  float h;
  if (mx == r)
    h = (g - b) / d;
  else if (mx == g)
    h = (b - r) / d + 2.0f;
  else
    h = (r - g) / d + 4.0f;
  h = h * 60.0f;
  if (h < 0.0f) h = h + 360.0f;
  return {h, light, false};
}
