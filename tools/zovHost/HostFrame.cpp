/*
 * Converts whole pictures between 32-bit pixels and the packed bytes of one depth, fixed at
 * construction: load fills the buffer, data lends it out and store reads it back.
 */
#include "HostFrame.h"

#include <stdexcept>

#include "zov/PixelFormat.h"

namespace zov::tool {

namespace {

size_t bytesPerPixel(uint32_t depthCode) {
  size_t bytes = 0;
  // Throwing here stops construction for an unknown code, so load and store can ignore
  // withFormat's answer.
  if (!pixel_format::withFormat(depthCode, [&](auto format) { bytes = decltype(format)::kBytes; }))
    throw std::invalid_argument("no frame format for depth code " + std::to_string(depthCode));
  return bytes;
}

}  // namespace

HostFrame::HostFrame(Size size, uint32_t depthCode)
    : depthCode_(depthCode), bytes_(size_t{size.width} * size.height * bytesPerPixel(depthCode)) {}

void HostFrame::load(const Image& picture) {
  pixel_format::withFormat(depthCode_, [&](auto format) {
    using Format = decltype(format);
    uint8_t* out = bytes_.data();
    // The picture's pixel count alone ends this loop, so it must match the constructor's size.
    for (const ffPixel& p : picture.pixels) {
      Format::write(out, p);
      out += Format::kBytes;
    }
  });
}

void HostFrame::store(Image& picture) const {
  pixel_format::withFormat(depthCode_, [&](auto format) {
    using Format = decltype(format);
    const uint8_t* in = bytes_.data();
    for (ffPixel& p : picture.pixels) {
      p = Format::read(in);
      in += Format::kBytes;
    }
  });
}

}  // namespace zov::tool
