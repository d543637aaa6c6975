// Frames for tests: owned pixels in one of the four formats, random fills and a comparison that
// names the first differing pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "zov/FrameBuffer.h"

namespace zov::test {

class Frame {
 public:
  Frame(uint32_t width, uint32_t height, uint32_t depthCode);
  // Every byte from a generator seeded with seed.
  static Frame random(uint32_t width, uint32_t height, uint32_t depthCode, uint32_t seed);
  // Every pixel the same colour.
  static Frame filled(uint32_t width, uint32_t height, uint32_t depthCode, const ffPixel& colour);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t depthCode() const { return depthCode_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  ffPixel pixel(uint32_t x, uint32_t y) const;
  void setPixel(uint32_t x, uint32_t y, const ffPixel& colour);
  const ffFrameBuffer& access() const { return *access_; }

 private:
  uint32_t width_;
  uint32_t height_;
  uint32_t depthCode_;
  std::shared_ptr<ffFrameBuffer> access_;
  std::vector<uint8_t> bytes_;
};

// Byte-for-byte equality of two frames of one format; on failure names the first differing pixel.
::testing::AssertionResult framesEqual(const Frame& expected, const Frame& actual);

}  // namespace zov::test

std::ostream& operator<<(std::ostream& out, const ffPixel& p);
