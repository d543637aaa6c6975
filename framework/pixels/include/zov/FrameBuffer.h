// Frame-access objects: a frame size and one pixel format, reading and writing single pixels of
// frames they do not own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zov/VideoInfo.h"
#include "zov/PixelFormat.h"

class ffFrameBuffer {
 public:
  ffFrameBuffer(uint32_t width, uint32_t height) : width_(width), height_(height) {}
  virtual ~ffFrameBuffer() = default;

  // 0 on success, -1 when (x, y) lies outside the frame.
  virtual int getPixel(const void* frame, uint32_t x, uint32_t y, ffPixel& out) const = 0;
  virtual int setPixel(void* frame, uint32_t x, uint32_t y, const ffPixel& in) const = 0;
  virtual uint8_t* pixelAddress(void* frame, uint32_t index) const = 0;
  virtual uint32_t bytesPerPixel() const = 0;
  virtual uint32_t bitsPerPixel() const = 0;
  virtual uint32_t depthCode() const = 0;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  size_t frameBytes() const { return size_t{width_} * height_ * bytesPerPixel(); }

 protected:
  bool inside(uint32_t x, uint32_t y) const { return x < width_ && y < height_; }
  size_t offset(uint32_t x, uint32_t y, unsigned bytes) const { return (size_t{y} * width_ + x) * bytes; }

 private:
  uint32_t width_;
  uint32_t height_;
};

// One class per format, all alike: the format's layout decides everything.
template <class Format, bool kRangeTested>
class ffFrameBufferOf : public ffFrameBuffer {
 public:
  using ffFrameBuffer::ffFrameBuffer;

  int getPixel(const void* frame, uint32_t x, uint32_t y, ffPixel& out) const override {
    if (kRangeTested && !inside(x, y)) return -1;
    out = Format::read(static_cast<const uint8_t*>(frame) + offset(x, y, Format::kBytes));
    return 0;
  }
  int setPixel(void* frame, uint32_t x, uint32_t y, const ffPixel& in) const override {
    if (kRangeTested && !inside(x, y)) return -1;
    Format::write(static_cast<uint8_t*>(frame) + offset(x, y, Format::kBytes), in);
    return 0;
  }
  uint8_t* pixelAddress(void* frame, uint32_t index) const override {
    return static_cast<uint8_t*>(frame) + size_t{index} * Format::kBytes;
  }
  uint32_t bytesPerPixel() const override { return Format::kBytes; }
  uint32_t bitsPerPixel() const override { return Format::kBytes * 8; }
  uint32_t depthCode() const override { return Format::kDepthCode; }
};

// The grey format makes no range test: its callers pass coordinates inside the frame.
class ffFrameBuffer8 final : public ffFrameBufferOf<pixel_format::Grey8, false> {
  using ffFrameBufferOf::ffFrameBufferOf;
};
class ffFrameBuffer16 final : public ffFrameBufferOf<pixel_format::Rgb565, true> {
  using ffFrameBufferOf::ffFrameBufferOf;
};
class ffFrameBuffer24 final : public ffFrameBufferOf<pixel_format::Bgr24, true> {
  using ffFrameBufferOf::ffFrameBufferOf;
};
class ffFrameBuffer32 final : public ffFrameBufferOf<pixel_format::Bgra32, true> {
  using ffFrameBufferOf::ffFrameBufferOf;
};

// The frame-access object for a record's bit-depth code; null for an unknown code.
std::unique_ptr<ffFrameBuffer> createFrameBuffer(const VideoInfoStruct& video);
