// A connection's bytes in pieces, each led by its 16-bit little-endian length, with disconnects
// between them, fed to the TCP message reader.
#include <cstddef>
#include <cstdint>

#include "FuzzInputs.h"
#include "zov/recorder/StreamDecoderTCP.h"

using namespace zov::recorder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No port: the harness is the only reader. Frames and compressed bodies stay small enough to explore.
  StreamDecoderTCP decoder(VideoInfoStruct{16, 8, 2, 0});
  decoder.setMaxSourceFrameBytes(zov::fuzz::kMaxSourceFrameBytes);
  zov::fuzz::Reader input(data, size);
  while (input.left() >= 2) {
    const uint16_t length = input.word16();
    if (length == zov::fuzz::kTcpDisconnect) {
      decoder.takeDisconnect();
      continue;
    }
    size_t taken = 0;
    const uint8_t* piece = input.take(length, taken);
    decoder.takeBytes(piece, taken);
  }
  return 0;
}
