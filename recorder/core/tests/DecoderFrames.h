// What the recorder tests compare: the consumer's front frame and a source converted directly.
#pragma once

#include <cstring>

#include "zov/recorder/FrameConverter.h"
#include "zov/recorder/StreamDecoder.h"
#include "zov/test/Frame.h"

namespace zov::test {

using namespace ::zov::recorder;

inline constexpr VideoInfoStruct kDecoderOutput{8, 6, 2, 0};

// What the consumer sees at the front, as a frame of the output format.
inline Frame front(StreamDecoder& decoder) {
  Frame frame(kDecoderOutput.frameWidth, kDecoderOutput.frameHeight, kDecoderOutput.bitDepth);
  const uint8_t* bytes = decoder.getFrame(-1);
  if (bytes) std::memcpy(frame.data(), bytes, frame.size());
  decoder.releaseFrame();
  return frame;
}

// The source converted straight into the output format.
inline Frame converted(const Frame& source) {
  Frame output(kDecoderOutput.frameWidth, kDecoderOutput.frameHeight, kDecoderOutput.bitDepth);
  FrameConverter::create({source.width(), source.height(), source.depthCode(), 0}, kDecoderOutput)
      ->convert(source.data(), output.data());
  return output;
}

}  // namespace zov::test
