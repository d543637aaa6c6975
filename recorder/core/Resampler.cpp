/*
 * Resizes 32-bit frames one output row at a time. The constructor works out where each output
 * column and row falls in the source, with corners, weights and extent. resampleRow then either
 * copies nearest pixels, when the row's footprint has no height, or blends four corners per pixel
 * through the lane kernels. The inverse areas are kept from row to row and rewritten when the row
 * extent changes, so one Resampler must not serve two threads at once.
 */
#include "Resampler.h"

#include <algorithm>
#include <cstring>

#include "zov/Lanes.h"

namespace zov::recorder {

namespace {

// 0 below 0, top above top, else v.
float clamp(float v, float bottom, float top) { return v < bottom ? bottom : (v > top ? top : v); }

// What blending one output row needs: its two source rows, its weights and the columns'.
struct RowBlend {
  const uint8_t* firstRow;
  const uint8_t* secondRow;
  const uint8_t* nearestRow;
  float towardFirstRow;
  float towardSecondRow;
  const uint32_t* firstColumns;
  const uint32_t* secondColumns;
  const uint32_t* nearestColumns;
  // Per column, each repeated four times, once per byte of a pixel.
  const float* towardFirstColumn4;
  const float* towardSecondColumn4;
  const float* inverseAreas4;  // 0 for a footprint without area
  uint32_t columnsWithArea;    // leading columns whose inverse area is not 0
};

// Output pixel x: each channel is ((pixel x inverse area) x column weight) x row weight over the four
// corners, summed in this order, kept to 0..255 and truncated.
uint32_t blendPixel(const RowBlend& r, uint32_t x) {
  const float inverseArea = r.inverseAreas4[4 * x];
  // Without area the weights cannot be scaled and the blend would come out as 0, so the nearest
  // source pixel is copied whole.
  if (inverseArea == 0.0f) return lanes::loadWord(r.nearestRow + 4 * size_t{r.nearestColumns[x]});
  const uint8_t* p00 = r.firstRow + 4 * size_t{r.firstColumns[x]};
  const uint8_t* p10 = r.firstRow + 4 * size_t{r.secondColumns[x]};
  const uint8_t* p01 = r.secondRow + 4 * size_t{r.firstColumns[x]};
  const uint8_t* p11 = r.secondRow + 4 * size_t{r.secondColumns[x]};
  const float towardFirstColumn = r.towardFirstColumn4[4 * x];
  const float towardSecondColumn = r.towardSecondColumn4[4 * x];
  uint32_t pixel = 0;
  for (int c = 0; c < 4; ++c) {
    // Each corner's weight is a product of distances, and together they add up to the area. In a 2
    // x 2 footprint with the centre in the middle each is 1 x 1, the inverse area is 0.25, and
    // four corners of 200 give 4 x 50 = 200. Float sums depend on their order, so reordering these
    // lines can change the truncated byte.
    float v = float(p01[c]) * inverseArea * towardFirstColumn * r.towardSecondRow;
    v += float(p00[c]) * inverseArea * towardFirstColumn * r.towardFirstRow;
    v += float(p11[c]) * inverseArea * towardSecondColumn * r.towardSecondRow;
    v += float(p10[c]) * inverseArea * towardSecondColumn * r.towardFirstRow;
    pixel |= static_cast<uint32_t>(std::min(std::max(v, 0.0f), 255.0f)) << (8 * c);
  }
  return pixel;
}

#define ZOV_LANE_KERNELS "ResampleLanes.inc"
#include "zov/LaneKernels.h"

}  // namespace

Resampler::Resampler(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t outputWidth, uint32_t outputHeight)
    : sourceWidth_(sourceWidth),
      outputWidth_(outputWidth),
      columns_(footprints(sourceWidth, outputWidth)),
      rows_(footprints(sourceHeight, outputHeight)),
      towardFirstColumn4_(size_t{outputWidth} * 4),
      towardSecondColumn4_(size_t{outputWidth} * 4),
      inverseAreas4_(size_t{outputWidth} * 4) {
  for (size_t i = 0; i < towardFirstColumn4_.size(); ++i) {
    towardFirstColumn4_[i] = columns_.towardFirst[i / 4];
    towardSecondColumn4_[i] = columns_.towardSecond[i / 4];
  }
}

Resampler::Axis Resampler::footprints(uint32_t sourceSize, uint32_t outputSize) {
  Axis axis;
  axis.first.resize(outputSize);
  axis.second.resize(outputSize);
  axis.towardFirst.resize(outputSize);
  axis.towardSecond.resize(outputSize);
  axis.extent.resize(outputSize);
  axis.nearest.resize(outputSize);
  const float scale = static_cast<float>(sourceSize) / static_cast<float>(outputSize);
  const float last = static_cast<float>(sourceSize - 1);
  for (uint32_t k = 0; k < outputSize; ++k) {
    const float position = static_cast<float>(k);
    // Shrinking 4 pixels to 2 gives scale 2 and last 3. For k = 1 low is 1, high 3 and centre 2,
    // so pixels 1 and 3 weigh the same; for k = 0 low and centre are 0 and high is 1, so pixel 0
    // takes all the weight.
    const float low = clamp((position - 0.5f) * scale, 0.0f, last);
    const float high = clamp((position + 0.5f) * scale, 0.0f, last);
    // When enlarging, the edge clamps the footprint but not its centre: keep the centre inside.
    const float centre = clamp(position * scale, low, high);
    axis.first[k] = static_cast<uint32_t>(low);
    axis.second[k] = static_cast<uint32_t>(high);
    axis.towardFirst[k] = high - centre;
    axis.towardSecond[k] = centre - low;
    axis.extent[k] = high - low;
    axis.nearest[k] = centre - low <= high - centre ? axis.first[k] : axis.second[k];
  }
  return axis;
}

void Resampler::prepareInverseAreas(float rowExtent) {
  // The initial extent of -1 equals no real one, so the first call computes the areas.
  if (rowExtent == inverseAreasRowExtent_) return;
  inverseAreasRowExtent_ = rowExtent;
  for (uint32_t x = 0; x < outputWidth_; ++x) {
    const float area = columns_.extent[x] * rowExtent;
    const float inverse = area == 0.0f ? 0.0f : 1.0f / area;
    for (int c = 0; c < 4; ++c) inverseAreas4_[4 * x + c] = inverse;
  }
  // Enlarging 2 columns to 4 gives extents 0.25, 0.5, 0.25 and 0, so the count is 3 for a row with
  // height.
  columnsWithArea_ = 0;
  while (columnsWithArea_ < outputWidth_ && inverseAreas4_[4 * size_t{columnsWithArea_}] != 0.0f) ++columnsWithArea_;
}

void Resampler::resampleRow(const uint8_t* source, uint32_t y, uint8_t* row, Simd simd) {
  // Source rows must follow each other without padding.
  const size_t stride = size_t{sourceWidth_} * 4;
  resampleRow(source + rows_.first[y] * stride, source + rows_.second[y] * stride, y, row, simd);
}

void Resampler::resampleRow(const uint8_t* firstRow, const uint8_t* secondRow, uint32_t y, uint8_t* row, Simd simd) {
  // The rows arrive as bare pointers, so the nearer one is found by comparing indices; when both
  // corners are the same row, firstRow serves.
  const uint8_t* nearestRow = rows_.nearest[y] == rows_.first[y] ? firstRow : secondRow;
  // Both row weights are 0 here, as for every row of a source one pixel high, so there is nothing
  // to blend. Returning early also leaves the stored inverse areas as they are for later rows.
  if (rows_.extent[y] == 0.0f) {
    for (uint32_t x = 0; x < outputWidth_; ++x) std::memcpy(row + 4 * x, nearestRow + 4 * columns_.nearest[x], 4);
    return;
  }
  // Must come before the blend is filled in, which copies columnsWithArea_ by value.
  prepareInverseAreas(rows_.extent[y]);
  const RowBlend blend{firstRow,
                       secondRow,
                       nearestRow,
                       rows_.towardFirst[y],
                       rows_.towardSecond[y],
                       columns_.first.data(),
                       columns_.second.data(),
                       columns_.nearest.data(),
                       towardFirstColumn4_.data(),
                       towardSecondColumn4_.data(),
                       inverseAreas4_.data(),
                       columnsWithArea_};
  ZOV_ON_LANES_OF(simd, blendRow(blend, outputWidth_, row));
}

}  // namespace zov::recorder
