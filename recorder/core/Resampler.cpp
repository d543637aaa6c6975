/*
 * Resizes 32-bit frames one output row at a time. The constructor works out, once per axis, which
 * source positions an output pixel spans and how they weigh; resampleRow then picks the source
 * rows, refreshes the table of inverse areas and blends four corner pixels per output pixel. The
 * SSE2 and AVX2 paths do the same float operations in the same order, so a change to one belongs
 * in the other. As that table is rewritten between rows, one object can work on only one row at a
 * time.
 */
#include "Resampler.h"

#include <immintrin.h>

#include <cstring>

namespace {

// 0 below 0, top above top, else v.
float clamp(float v, float bottom, float top) { return v < bottom ? bottom : (v > top ? top : v); }

// Copying through memcpy lets the pixel sit at any address, aligned or not.
int32_t load32(const uint8_t* at) {
  int32_t bits;
  std::memcpy(&bits, at, 4);
  return bits;
}

// Interleaving with zero twice widens the four bytes to 16 and then 32 bits, so a byte of 200
// becomes 200.0.
__m128 pixelAsFloats(const uint8_t* at) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(load32(at)), zero), zero));
}

// Compiles just the marked functions for AVX2; they may run only where the CPU has it.
#define ZOV_AVX2 __attribute__((target("avx2")))

// Two pixels, one per 128-bit lane.
ZOV_AVX2 __m256 pixelPairAsFloats(const uint8_t* left, const uint8_t* right) {
  const __m128i pair = _mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(left)), _mm_cvtsi32_si128(load32(right)));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(pair));
}

}  // namespace

Resampler::Resampler(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t outputWidth, uint32_t outputHeight)
    : sourceWidth_(sourceWidth),
      outputWidth_(outputWidth),
      columns_(footprints(sourceWidth, outputWidth)),
      rows_(footprints(sourceHeight, outputHeight)),
      towardFirstColumn4_(size_t{outputWidth} * 4),
      towardSecondColumn4_(size_t{outputWidth} * 4),
      inverseAreas4_(size_t{outputWidth} * 4) {
  // Entries 4 to 7, for example, all hold the weight of column 1.
  for (size_t i = 0; i < towardFirstColumn4_.size(); ++i) {
    towardFirstColumn4_[i] = columns_.towardFirst[i / 4];
    towardSecondColumn4_[i] = columns_.towardSecond[i / 4];
  }
}

// Spans half an output pixel to each side of the centre, in source coordinates. Reducing 4 to 2
// gives scale 2: output 1 has low 1, high 3 and centre 2, so pixels 1 and 3 weigh 1 each over an
// extent of 2. Enlarging 2 to 4 gives scale 0.5: output 3 has 1.25 and 1.75 both clamped to 1, an
// extent of 0. The source size must be at least 1.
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
  // Rows of equal extent share one table; the initial -1 matches no extent, so the first call
  // fills it.
  if (rowExtent == inverseAreasRowExtent_) return;
  inverseAreasRowExtent_ = rowExtent;
  for (uint32_t x = 0; x < outputWidth_; ++x) {
    const float area = columns_.extent[x] * rowExtent;
    const float inverse = area == 0.0f ? 0.0f : 1.0f / area;
    for (int c = 0; c < 4; ++c) inverseAreas4_[4 * x + c] = inverse;
  }
}

void Resampler::resampleRow(const uint8_t* source, uint32_t y, uint8_t* row, Simd simd) {
  const size_t stride = size_t{sourceWidth_} * 4;
  resampleRow(source + rows_.first[y] * stride, source + rows_.second[y] * stride, y, row, simd);
}

void Resampler::resampleRow(const uint8_t* firstRow, const uint8_t* secondRow, uint32_t y, uint8_t* row, Simd simd) {
  const uint8_t* nearestRow = rows_.nearest[y] == rows_.first[y] ? firstRow : secondRow;
  const RowPair rows{firstRow, secondRow, nearestRow, rows_.towardFirst[y], rows_.towardSecond[y]};
  // A row without height makes every area 0, so columns are not blended either: each pixel is
  // copied from the nearest row and column. A source one row high always ends here.
  if (rows_.extent[y] == 0.0f) {
    for (uint32_t x = 0; x < outputWidth_; ++x) std::memcpy(row + 4 * x, rows.nearest + 4 * columns_.nearest[x], 4);
    return;
  }
  // Must come before the blending, which reads this row's areas from the table.
  prepareInverseAreas(rows_.extent[y]);
  if (simd == Simd::avx2)
    blendRowAvx2(rows, row);
  else
    blendRowSse2(rows, row);
}

// On each axis the two weights add up to the extent, so the four products times the inverse area
// sum to about 1. With both extents 2 and all weights 1 the inverse is 0.25, and corners of 100,
// 100, 200 and 200 give 150.
uint32_t Resampler::blendPixel(const RowPair& rows, uint32_t x) const {
  const float inverseArea = inverseAreas4_[4 * x];
  if (inverseArea == 0.0f) return static_cast<uint32_t>(load32(rows.nearest + 4 * columns_.nearest[x]));
  const uint8_t* p00 = rows.first + 4 * columns_.first[x];
  const uint8_t* p10 = rows.first + 4 * columns_.second[x];
  const uint8_t* p01 = rows.second + 4 * columns_.first[x];
  const uint8_t* p11 = rows.second + 4 * columns_.second[x];
  const __m128 inv = _mm_set1_ps(inverseArea);
  const __m128 towardFirstColumn = _mm_set1_ps(columns_.towardFirst[x]);
  const __m128 towardSecondColumn = _mm_set1_ps(columns_.towardSecond[x]);
  const __m128 towardFirstRow = _mm_set1_ps(rows.towardFirst);
  const __m128 towardSecondRow = _mm_set1_ps(rows.towardSecond);
  // Each term is ((pixel x inv) x column weight) x row weight, summed in this order.
  __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(pixelAsFloats(p01), inv), towardFirstColumn), towardSecondRow);
  v = _mm_add_ps(v, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(pixelAsFloats(p00), inv), towardFirstColumn), towardFirstRow));
  v = _mm_add_ps(v, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(pixelAsFloats(p11), inv), towardSecondColumn), towardSecondRow));
  v = _mm_add_ps(v, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(pixelAsFloats(p10), inv), towardSecondColumn), towardFirstRow));
  // Clamped before the conversion, which drops the fraction: 127.9 becomes 127.
  const __m128i bytes = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes)));
}

void Resampler::blendRowSse2(const RowPair& rows, uint8_t* row) const {
  for (uint32_t x = 0; x < outputWidth_; ++x) {
    const uint32_t pixel = blendPixel(rows, x);
    std::memcpy(row + 4 * x, &pixel, 4);
  }
}

ZOV_AVX2 void Resampler::blendRowAvx2(const RowPair& rows, uint8_t* row) const {
  const __m256 towardFirstRow = _mm256_set1_ps(rows.towardFirst);
  const __m256 towardSecondRow = _mm256_set1_ps(rows.towardSecond);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 top = _mm256_set1_ps(255.0f);
  uint32_t x = 0;
  for (; x + 2 <= outputWidth_; x += 2) {
    const __m256 inv = _mm256_loadu_ps(&inverseAreas4_[4 * x]);
    // An inverse of 0 would blend to black, so a pair with such a column goes through blendPixel,
    // which copies the nearest pixel instead.
    if (inverseAreas4_[4 * x] == 0.0f || inverseAreas4_[4 * x + 4] == 0.0f) {
      const uint32_t pair[] = {blendPixel(rows, x), blendPixel(rows, x + 1)};
      std::memcpy(row + 4 * x, pair, 8);
      continue;
    }
    const uint32_t firstLeft = 4 * columns_.first[x], firstRight = 4 * columns_.first[x + 1];
    const uint32_t secondLeft = 4 * columns_.second[x], secondRight = 4 * columns_.second[x + 1];
    const __m256 towardFirstColumn = _mm256_loadu_ps(&towardFirstColumn4_[4 * x]);
    const __m256 towardSecondColumn = _mm256_loadu_ps(&towardSecondColumn4_[4 * x]);
    const __m256 p00 = pixelPairAsFloats(rows.first + firstLeft, rows.first + firstRight);
    const __m256 p10 = pixelPairAsFloats(rows.first + secondLeft, rows.first + secondRight);
    const __m256 p01 = pixelPairAsFloats(rows.second + firstLeft, rows.second + firstRight);
    const __m256 p11 = pixelPairAsFloats(rows.second + secondLeft, rows.second + secondRight);
    // The same products and sums as one pixel at a time, for two pixels side by side.
    __m256 v = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(p01, inv), towardFirstColumn), towardSecondRow);
    v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(p00, inv), towardFirstColumn), towardFirstRow));
    v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(p11, inv), towardSecondColumn), towardSecondRow));
    v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(p10, inv), towardSecondColumn), towardFirstRow));
    const __m256i bytes = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, zero), top));
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(bytes, bytes), bytes);
    // Packing works within each 128-bit lane, leaving one pixel at the bottom of each; this puts
    // the two side by side, left first.
    const __m128i pair = _mm_unpacklo_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 4 * x), pair);
  }
  // An odd width leaves one last column.
  for (; x < outputWidth_; ++x) {
    const uint32_t pixel = blendPixel(rows, x);
    std::memcpy(row + 4 * x, &pixel, 4);
  }
}
