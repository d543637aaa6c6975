/*
 * Converts runs of pixels between depths: expand and pack are convert with 32 bits fixed on one
 * side, and the work is done by the lane kernels chosen through simd.
 */
#include "PixelRows.h"

#include <cstring>
#include <type_traits>

#include "zov/VideoInfo.h"
#include "zov/Lanes.h"
#include "zov/PixelFormat.h"

namespace zov::recorder {

namespace pixel_rows {

namespace {

#define ZOV_LANE_KERNELS "RowLanes.inc"
#include "zov/LaneKernels.h"

}  // namespace

bool convert(uint32_t sourceDepth, uint32_t outputDepth, const uint8_t* source, uint8_t* destination, size_t count,
             Simd simd) {
  // Other equal depths still go through convertPixels. memcpy requires that source and destination
  // do not overlap.
  if (sourceDepth == outputDepth && sourceDepth == FF_DEPTH_32) {
    std::memcpy(destination, source, 4 * count);
    return true;
  }
  return ZOV_ON_LANES_OF(simd, convertPixels(sourceDepth, outputDepth, source, destination, count));
}

bool expand(uint32_t depthCode, const uint8_t* source, uint8_t* destination, size_t count, Simd simd) {
  return convert(depthCode, FF_DEPTH_32, source, destination, count, simd);
}

bool pack(uint32_t depthCode, const uint8_t* source, uint8_t* destination, size_t count, Simd simd) {
  return convert(FF_DEPTH_32, depthCode, source, destination, count, simd);
}

}  // namespace pixel_rows

}  // namespace zov::recorder
