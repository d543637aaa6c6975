// Pixel layouts of the four frame formats, as inline reads and writes of one pixel.
// The frame-access classes are built on these; hot loops use them directly through templates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

// Four bytes in memory order blue, green, red, alpha: the layout of a 32-bit pixel.
struct ffPixel {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t alpha;

  friend bool operator==(const ffPixel&, const ffPixel&) = default;
};
static_assert(sizeof(ffPixel) == 4);

// Lightness of a colour: (min + max) / 2, rounded down.
inline uint8_t lightness(uint8_t blue, uint8_t green, uint8_t red) {
  return static_cast<uint8_t>((std::min({blue, green, red}) + std::max({blue, green, red})) / 2);
}
inline uint8_t lightness(const ffPixel& p) { return lightness(p.blue, p.green, p.red); }

namespace pixel_format {

struct Grey8 {
  static constexpr unsigned kBytes = 1;
  static constexpr uint32_t kDepthCode = 3;
  static ffPixel read(const uint8_t* p) { return {p[0], p[0], p[0], 255}; }
  static void write(uint8_t* p, const ffPixel& in) { p[0] = lightness(in); }
};

struct Rgb565 {
  static constexpr unsigned kBytes = 2;
  static constexpr uint32_t kDepthCode = 0;
  static ffPixel read(const uint8_t* p) {
    const unsigned w = p[0] | (p[1] << 8);
    return {static_cast<uint8_t>((w & 31) << 3), static_cast<uint8_t>(((w >> 5) & 63) << 2),
            static_cast<uint8_t>((w >> 11) << 3), 255};
  }
  static void write(uint8_t* p, const ffPixel& in) {
    const unsigned w = ((in.red >> 3) << 11) | ((in.green >> 2) << 5) | (in.blue >> 3);
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
  }
};

struct Bgr24 {
  static constexpr unsigned kBytes = 3;
  static constexpr uint32_t kDepthCode = 1;
  static ffPixel read(const uint8_t* p) { return {p[0], p[1], p[2], 255}; }
  static void write(uint8_t* p, const ffPixel& in) {
    p[0] = in.blue;
    p[1] = in.green;
    p[2] = in.red;
  }
};

struct Bgra32 {
  static constexpr unsigned kBytes = 4;
  static constexpr uint32_t kDepthCode = 2;
  static ffPixel read(const uint8_t* p) {
    ffPixel out;
    std::memcpy(&out, p, 4);
    return out;
  }
  static void write(uint8_t* p, const ffPixel& in) { std::memcpy(p, &in, 4); }
};

// Calls fn with a default-constructed format tag for a bit-depth code; false for an unknown code.
template <class Fn>
bool withFormat(uint32_t depthCode, Fn&& fn) {
  switch (depthCode) {
    case Rgb565::kDepthCode: fn(Rgb565{}); return true;
    case Bgr24::kDepthCode: fn(Bgr24{}); return true;
    case Bgra32::kDepthCode: fn(Bgra32{}); return true;
    case Grey8::kDepthCode: fn(Grey8{}); return true;
    default: return false;
  }
}

}  // namespace pixel_format
