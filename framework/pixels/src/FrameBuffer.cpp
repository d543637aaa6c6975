/*
 * Makes the frame buffer class that matches a record's bit-depth code, in the record's size.
 */
#include "zov/FrameBuffer.h"

std::unique_ptr<ffFrameBuffer> createFrameBuffer(const VideoInfoStruct& video) {
  const uint32_t w = video.frameWidth;
  const uint32_t h = video.frameHeight;
  switch (video.bitDepth) {
    case FF_DEPTH_16: return std::make_unique<ffFrameBuffer16>(w, h);
    case FF_DEPTH_24: return std::make_unique<ffFrameBuffer24>(w, h);
    case FF_DEPTH_32: return std::make_unique<ffFrameBuffer32>(w, h);
    case FF_DEPTH_8: return std::make_unique<ffFrameBuffer8>(w, h);
    // A code outside FFDepth gives null, not an exception.
    default: return nullptr;
  }
}
