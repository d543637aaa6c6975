/*
 * Holds a test picture as one block of bytes whose size and pixel format come from the access
 * object made for its depth code. Single pixels go through that object, while random filling and
 * comparison work on the raw bytes. Construction throws for a depth code without an access object,
 * so the other methods use it unchecked.
 */
#include "zov/test/Frame.h"

#include <random>
#include <stdexcept>

namespace zov::test {

Frame::Frame(uint32_t width, uint32_t height, uint32_t depthCode)
    : width_(width), height_(height), depthCode_(depthCode) {
  access_ = createFrameBuffer(VideoInfoStruct{width, height, depthCode, 0});
  if (!access_) throw std::invalid_argument("no frame format for depth code " + std::to_string(depthCode));
  bytes_.assign(access_->frameBytes(), 0);
}

Frame Frame::random(uint32_t width, uint32_t height, uint32_t depthCode, uint32_t seed) {
  Frame frame(width, height, depthCode);
  std::mt19937 generator(seed);
  // Keeps the low 8 bits of each draw. The standard fixes the mt19937 sequence, so one seed gives
  // the same picture on each platform.
  for (uint8_t& b : frame.bytes_) b = static_cast<uint8_t>(generator());
  return frame;
}

Frame Frame::filled(uint32_t width, uint32_t height, uint32_t depthCode, const ffPixel& colour) {
  Frame frame(width, height, depthCode);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) frame.setPixel(x, y, colour);
  return frame;
}

ffPixel Frame::pixel(uint32_t x, uint32_t y) const {
  ffPixel p{};
  if (access_->getPixel(bytes_.data(), x, y, p) != 0) throw std::out_of_range("pixel outside the frame");
  return p;
}

void Frame::setPixel(uint32_t x, uint32_t y, const ffPixel& colour) {
  if (access_->setPixel(bytes_.data(), x, y, colour) != 0) throw std::out_of_range("pixel outside the frame");
}

::testing::AssertionResult framesEqual(const Frame& expected, const Frame& actual) {
  // Equal size and format come first, because the loop below takes its bound from one frame and
  // indexes both.
  if (expected.width() != actual.width() || expected.height() != actual.height() ||
      expected.depthCode() != actual.depthCode())
    return ::testing::AssertionFailure() << "frames differ in size or format";
  const size_t bytes = expected.access().bytesPerPixel();
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected.bytes()[i] == actual.bytes()[i]) continue;
    // Rows are taken as packed without padding: at 3 bytes per pixel and width 7, byte 37 is pixel
    // 12, so x is 5 and y is 1.
    const size_t index = i / bytes;
    const auto x = static_cast<uint32_t>(index % expected.width());
    const auto y = static_cast<uint32_t>(index / expected.width());
    return ::testing::AssertionFailure() << "first difference at pixel (" << x << ", " << y << "): expected "
                                         << expected.pixel(x, y) << ", got " << actual.pixel(x, y);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zov::test

std::ostream& operator<<(std::ostream& out, const ffPixel& p) {
  return out << "(blue " << int{p.blue} << ", green " << int{p.green} << ", red " << int{p.red} << ", alpha "
             << int{p.alpha} << ")";
}
