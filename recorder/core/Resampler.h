// Resampling of 32-bit frames to another size: each output pixel blends, about its centre, the four
// source pixels at the corners of its footprint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zov/recorder/FrameConverter.h"

namespace zov::recorder {

class Resampler {
 public:
  Resampler(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t outputWidth, uint32_t outputHeight);

  // Writes output row y (outputWidth 32-bit pixels) from a whole 32-bit source frame.
  void resampleRow(const uint8_t* source, uint32_t y, uint8_t* row, Simd simd);

  // The two source rows output row y blends; rows never go back as y grows.
  uint32_t firstSourceRow(uint32_t y) const { return rows_.first[y]; }
  uint32_t secondSourceRow(uint32_t y) const { return rows_.second[y]; }
  // Writes output row y from just those two source rows, each sourceWidth 32-bit pixels.
  void resampleRow(const uint8_t* firstRow, const uint8_t* secondRow, uint32_t y, uint8_t* row, Simd simd);

 private:
  // Where one output column (or row) falls in the source along one axis.
  struct Axis {
    std::vector<uint32_t> first;      // truncated low corner
    std::vector<uint32_t> second;     // truncated high corner
    std::vector<float> towardFirst;   // weight of the low corner: high - centre
    std::vector<float> towardSecond;  // weight of the high corner: centre - low
    std::vector<float> extent;        // high - low
    std::vector<uint32_t> nearest;    // the corner nearer the centre, for a footprint without area
  };
  static Axis footprints(uint32_t sourceSize, uint32_t outputSize);
  void prepareInverseAreas(float rowExtent);

  uint32_t sourceWidth_;
  uint32_t outputWidth_;
  Axis columns_;
  Axis rows_;
  // Column weights repeated four times, once per byte of a pixel, for blending the bytes side by side.
  std::vector<float> towardFirstColumn4_;
  std::vector<float> towardSecondColumn4_;
  // 1 / (column extent x row extent) per column for the row extent they were computed for, also repeated
  // four times; 0 marks a footprint without area.
  std::vector<float> inverseAreas4_;
  uint32_t columnsWithArea_ = 0;  // leading columns whose inverse area is not 0
  float inverseAreasRowExtent_ = -1.0f;
};

}  // namespace zov::recorder
