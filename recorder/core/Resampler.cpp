#include "Resampler.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// 0 below 0, top above top, else v.
float clamp(float v, float bottom, float top) { return v < bottom ? bottom : (v > top ? top : v); }

__m128 pixelAsFloats(const uint8_t* at) {
  int32_t bits;
  std::memcpy(&bits, at, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero);
  return _mm_cvtepi32_ps(wide);
}

}  // namespace

Resampler::Resampler(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t outputWidth, uint32_t outputHeight)
    : sourceWidth_(sourceWidth),
      outputWidth_(outputWidth),
      columns_(footprints(sourceWidth, outputWidth)),
      rows_(footprints(sourceHeight, outputHeight)),
      inverseAreas_(outputWidth) {}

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
  if (rowExtent == inverseAreasRowExtent_) return;
  inverseAreasRowExtent_ = rowExtent;
  for (uint32_t x = 0; x < outputWidth_; ++x) {
    const float area = columns_.extent[x] * rowExtent;
    inverseAreas_[x] = area == 0.0f ? 0.0f : 1.0f / area;
  }
}

void Resampler::resampleRow(const uint8_t* source, uint32_t y, uint8_t* row) {
  const size_t stride = size_t{sourceWidth_} * 4;
  const uint8_t* firstRow = source + rows_.first[y] * stride;
  const uint8_t* secondRow = source + rows_.second[y] * stride;
  if (rows_.extent[y] == 0.0f) {
    const uint8_t* nearestRow = source + rows_.nearest[y] * stride;
    for (uint32_t x = 0; x < outputWidth_; ++x) std::memcpy(row + 4 * x, nearestRow + 4 * columns_.nearest[x], 4);
    return;
  }
  prepareInverseAreas(rows_.extent[y]);
  const __m128 towardFirstRow = _mm_set1_ps(rows_.towardFirst[y]);
  const __m128 towardSecondRow = _mm_set1_ps(rows_.towardSecond[y]);
  const __m128 zero = _mm_setzero_ps();
  const __m128 top = _mm_set1_ps(255.0f);
  for (uint32_t x = 0; x < outputWidth_; ++x) {
    const float inverseArea = inverseAreas_[x];
    if (inverseArea == 0.0f) {
      std::memcpy(row + 4 * x, (rows_.nearest[y] == rows_.first[y] ? firstRow : secondRow) + 4 * columns_.nearest[x],
                  4);
      continue;
    }
    const size_t first = 4 * size_t{columns_.first[x]};
    const size_t second = 4 * size_t{columns_.second[x]};
    const __m128 inv = _mm_set1_ps(inverseArea);
    const __m128 towardFirstColumn = _mm_set1_ps(columns_.towardFirst[x]);
    const __m128 towardSecondColumn = _mm_set1_ps(columns_.towardSecond[x]);
    // Each term is ((pixel x inv) x column weight) x row weight, summed in this order.
    __m128 v =
        _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(pixelAsFloats(secondRow + first), inv), towardFirstColumn), towardSecondRow);
    v = _mm_add_ps(
        v, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(pixelAsFloats(firstRow + first), inv), towardFirstColumn), towardFirstRow));
    v = _mm_add_ps(v, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(pixelAsFloats(secondRow + second), inv), towardSecondColumn),
                                 towardSecondRow));
    v = _mm_add_ps(v, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(pixelAsFloats(firstRow + second), inv), towardSecondColumn),
                                 towardFirstRow));
    const __m128i bytes = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), top));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
    const int32_t pixel = _mm_cvtsi128_si32(packed);
    std::memcpy(row + 4 * x, &pixel, 4);
  }
}
