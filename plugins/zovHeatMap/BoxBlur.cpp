#include "BoxBlur.h"

#include <algorithm>
#include <cstring>

#include "zov/Lanes.h"
#include "zov/WorkerPool.h"

namespace {

// Up to this radius a column sum (at most 21 x 255) fits 16 bits and a window sum 17, as the lanes need.
constexpr int64_t kLaneRadius = 10;
// Zero columns either side of a row: the window's reach and a store's pixels past the last.
constexpr int64_t kPadPixels = kLaneRadius + 8 + 1;
// Pixels past the row an edge table covers: a store's worth.
constexpr int64_t kTablePixels = 8;

// Samples of the window around position p along a line of n, clipped to the line.
int64_t clippedSpan(int64_t p, int64_t radius, int64_t n) {
  return std::min(p + radius, n - 1) - std::max<int64_t>(p - radius, 0) + 1;
}

#define ZOV_LANE_KERNELS "BlurLanes.inc"
#include "zov/LaneKernels.h"

}  // namespace

BoxBlur::BoxBlur(uint32_t width, uint32_t height) : width_(width), height_(height) {}

void BoxBlur::run(uint8_t* to, const uint8_t* from, int64_t radius) {
  // A band at least a window tall, so refilling its sums stays a small part of its rows.
  const int threads = workerThreadCount();
  const int64_t most = threads == 1 ? 1 : 3 * threads;
  const int bands = static_cast<int>(std::clamp<int64_t>(height_ / (2 * radius + 1), 1, most));
  if (bands_.size() < size_t(bands)) bands_.resize(size_t(bands));
  if (radius <= kLaneRadius) {
    for (Band& band : bands_) {
      if (band.columns) continue;
      band.columns = std::make_unique<uint16_t[]>(4 * (size_t{width_} + 2 * kPadPixels));
      band.edgeInverses = std::make_unique<float[]>(4 * (size_t{width_} + kTablePixels));
    }
  }
  forEachRowBand(static_cast<int>(height_), bands, [&](int band, int firstRow, int endRow) {
    if (radius <= kLaneRadius)
      narrowBand(bands_[size_t(band)], to, from, static_cast<int>(radius), firstRow, endRow);
    else
      wideBand(bands_[size_t(band)], to, from, radius, firstRow, endRow);
  });
}

void BoxBlur::narrowBand(Band& band, uint8_t* to, const uint8_t* from, int radius, int firstRow, int endRow) const {
  const int64_t w = width_;
  const int64_t h = height_;
  const size_t rowBytes = 4 * size_t{width_};
  std::fill_n(band.columns.get(), 4 * (w + 2 * kPadPixels), 0);
  uint16_t* columns = band.columns.get() + 4 * kPadPixels;
  for (int64_t y = std::max<int64_t>(firstRow - radius, 0); y <= std::min<int64_t>(firstRow + radius, h - 1); ++y)
    ZOV_ON_LANES(updateColumns(columns, from + y * rowBytes, nullptr, rowBytes));
  float* inverses = band.edgeInverses.get();
  int64_t tableRows = 0;
  for (int64_t y = firstRow; y < endRow; ++y) {
    const int64_t rows = clippedSpan(y, radius, h);
    if (rows != tableRows) {
      const auto fill = [&](int64_t first, int64_t end) {
        for (int64_t x = std::max<int64_t>(first, 0); x < end; ++x)
          std::fill_n(inverses + 4 * x, 4, x < w ? 1.0f / static_cast<float>(rows * clippedSpan(x, radius, w)) : 0.0f);
      };
      fill(0, std::min(radius + kTablePixels, w + kTablePixels));
      fill(w - radius - kTablePixels, w + kTablePixels);
      tableRows = rows;
    }
    ZOV_ON_LANES(averageRow(to + y * rowBytes, columns, w, radius, inverses,
                            1.0f / static_cast<float>(rows * (2 * radius + 1))));
    if (y + 1 == endRow) break;
    const uint8_t* entering = y + radius + 1 < h ? from + (y + radius + 1) * rowBytes : nullptr;
    const uint8_t* leaving = y - radius >= 0 ? from + (y - radius) * rowBytes : nullptr;
    ZOV_ON_LANES(updateColumns(columns, entering, leaving, rowBytes));
  }
}

// Any radius: 64-bit column sums over the window's rows, then a running sum along each row.
void BoxBlur::wideBand(Band& band, uint8_t* to, const uint8_t* from, int64_t radius, int firstRow, int endRow) const {
  const int64_t w = width_;
  const int64_t h = height_;
  const size_t rowBytes = 4 * size_t{width_};
  if (!band.wideColumns) band.wideColumns = std::make_unique<uint64_t[]>(rowBytes);
  uint64_t* columns = band.wideColumns.get();
  std::fill_n(columns, rowBytes, 0);
  const auto addRow = [&](int64_t y) {
    for (size_t i = 0; i < rowBytes; ++i) columns[i] += from[size_t(y) * rowBytes + i];
  };
  for (int64_t y = std::max<int64_t>(firstRow - radius, 0); y <= std::min<int64_t>(firstRow + radius, h - 1); ++y)
    addRow(y);
  for (int64_t y = firstRow; y < endRow; ++y) {
    uint8_t* row = to + y * rowBytes;
    const uint64_t rows = static_cast<uint64_t>(clippedSpan(y, radius, h));
    uint64_t sum[4] = {0, 0, 0, 0};
    for (int64_t x = 0; x < std::min(radius, w - 1) + 1; ++x)
      for (int c = 0; c < 4; ++c) sum[c] += columns[4 * x + c];
    for (int64_t x = 0; x < w; ++x) {
      const uint64_t count = rows * static_cast<uint64_t>(clippedSpan(x, radius, w));
      for (int c = 0; c < 4; ++c) row[4 * x + c] = static_cast<uint8_t>(sum[c] / count);
      if (x + radius + 1 < w)
        for (int c = 0; c < 4; ++c) sum[c] += columns[4 * (x + radius + 1) + c];
      if (x - radius >= 0)
        for (int c = 0; c < 4; ++c) sum[c] -= columns[4 * (x - radius) + c];
    }
    if (y + 1 == endRow) break;
    if (y + radius + 1 < h) addRow(y + radius + 1);
    if (y - radius >= 0) {
      const uint8_t* leaving = from + size_t(y - radius) * rowBytes;
      for (size_t i = 0; i < rowBytes; ++i) columns[i] -= leaving[i];
    }
  }
}
