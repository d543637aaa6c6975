/*
 * Makes repeatable test footage of four-byte pixels: colour gradients under light noise, with a
 * flat bright disc moving on an orbit. The noise state starts from a fixed seed and runs on
 * through the frames, so equal arguments give equal bytes.
 */
#include "zov/test/CameraFrames.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zov::test {

std::vector<std::vector<uint8_t>> cameraLikeFrames(int width, int height, int count, const DiscPath& disc) {
  std::vector<std::vector<uint8_t>> list(count, std::vector<uint8_t>(size_t(width) * height * 4));
  uint32_t noise = 12345;
  for (int f = 0; f < count; ++f) {
    const double discX = width / 2 + disc.orbitX * std::cos(f * disc.step);
    const double discY = height / 2 + disc.orbitY * std::sin(f * disc.step);
    uint8_t* p = list[f].data();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x, p += 4) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const int jitter = static_cast<int>(noise % 7) - 3;
        const bool inDisc = std::hypot(x - discX, y - discY) < disc.radius;
        p[0] = static_cast<uint8_t>(std::clamp(x * 255 / width + jitter, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(y * 255 / height + jitter, 0, 255));
        // The diagonal gradient climbs two levels a frame (f * 16 / 8) and wraps at 256, before
        // jitter of -3 to 3 is added.
        p[2] = static_cast<uint8_t>(inDisc ? 240 : std::clamp((x + y + f * 16) / 8 % 256 + jitter, 0, 255));
        p[3] = 255;
      }
    }
  }
  return list;
}

}  // namespace zov::test
