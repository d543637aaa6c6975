// A frame's size, bit depth and orientation: the record FreeFrame hosts describe frames with, which
// the recorder also takes as its recording format.
#pragma once

#include <cstdint>

// Bit-depth codes of VideoInfoStruct; 3 is the framework's own grey format, never accepted from a host.
enum FFDepth : uint32_t {
  FF_DEPTH_16 = 0,
  FF_DEPTH_24 = 1,
  FF_DEPTH_32 = 2,
  FF_DEPTH_8 = 3,
};

struct VideoInfoStruct {
  uint32_t frameWidth;
  uint32_t frameHeight;
  uint32_t bitDepth;
  uint32_t orientation;
};

static_assert(sizeof(VideoInfoStruct) == 16);
