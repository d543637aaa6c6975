#include "zov/recorder/StreamDecoder.h"
#include "zov/recorder/StreamDecoderMemory.h"

std::unique_ptr<StreamDecoder> createDecoder(const VideoInfoStruct& outputFormat, uint32_t kind) {
  if (!isConvertibleFormat(outputFormat)) return nullptr;
  switch (kind) {
    case kDecoderMemory: return std::make_unique<StreamDecoderMemory>(outputFormat);
    default: return nullptr;  // the network transports come later
  }
}
