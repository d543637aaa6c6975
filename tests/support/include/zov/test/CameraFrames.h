// Pictures that ask of a compressor what camera pictures do, for the benchmarks of the AVI writer and
// the recording soak.
#pragma once

#include <cstdint>
#include <vector>

namespace zov::test {

// Where the disc of a camera-like picture goes from one frame to the next.
struct DiscPath {
  double orbitX;  // pixels the disc swings either side of the centre
  double orbitY;
  double step;    // radians of the swing a frame
  double radius;  // the disc's radius in pixels
};

// count BGRA frames of width x height: smooth gradients, a moving disc with a hard edge, a little noise.
std::vector<std::vector<uint8_t>> cameraLikeFrames(int width, int height, int count, const DiscPath& disc);

}  // namespace zov::test
