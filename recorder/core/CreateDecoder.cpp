/*
 * Makes the decoder for a transport kind, or answers null for an output format no converter can
 * produce and for an unknown kind.
 */
#include "zov/recorder/StreamDecoder.h"
#include "zov/recorder/StreamDecoderMemory.h"
#include "zov/recorder/StreamDecoderTCP.h"
#include "zov/recorder/StreamDecoderUDP.h"

std::unique_ptr<StreamDecoder> createDecoder(const VideoInfoStruct& outputFormat, uint32_t kind,
                                             const std::string& bindHost) {
  // A decoder built with such a format would have no frame buffers.
  if (!isConvertibleFormat(outputFormat)) return nullptr;
  switch (kind) {
    case kDecoderUdp: return std::make_unique<StreamDecoderUDP>(outputFormat, bindHost);
    case kDecoderTcp: return std::make_unique<StreamDecoderTCP>(outputFormat, bindHost);
    case kDecoderMemory: return std::make_unique<StreamDecoderMemory>(outputFormat);
    default: return nullptr;
  }
}
