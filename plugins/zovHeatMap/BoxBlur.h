// The box blur of 32-bit frames: each byte becomes the mean of its window's bytes, the window clipped
// to the frame, truncated. Rows are spread over the worker pool in bands, each with its own sums.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class BoxBlur {
 public:
  BoxBlur(uint32_t width, uint32_t height);

  // Blurs from into to (another frame) with a window of radius pixels each way, radius above 0.
  void run(uint8_t* to, const uint8_t* from, int64_t radius);

 private:
  // What one band keeps while it walks down its rows.
  struct Band {
    std::unique_ptr<uint16_t[]> columns;      // per column and byte, over the window's rows; zero columns either side
    std::unique_ptr<float[]> edgeInverses;    // per column and byte near the edges, 1 / samples
    std::unique_ptr<uint64_t[]> wideColumns;  // the same sums for any radius, made on first use
  };

  void narrowBand(Band& band, uint8_t* to, const uint8_t* from, int radius, int firstRow, int endRow) const;
  void wideBand(Band& band, uint8_t* to, const uint8_t* from, int64_t radius, int firstRow, int endRow) const;

  uint32_t width_;
  uint32_t height_;
  std::vector<Band> bands_;
};
