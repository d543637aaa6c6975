// A sequence of datagrams, each led by its 16-bit little-endian length, fed to the UDP assembly.
#include <cstddef>
#include <cstdint>

#include "FuzzInputs.h"
#include "zov/recorder/StreamDecoderUDP.h"

using namespace zov::recorder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No socket: the harness is the only caller of the assembly. Frames stay small enough to explore.
  StreamDecoderUDP decoder(VideoInfoStruct{16, 8, 2, 0});
  decoder.setMaxSourceFrameBytes(zov::fuzz::kMaxSourceFrameBytes);
  zov::fuzz::Reader input(data, size);
  while (input.left() >= 2) {
    const uint16_t length = input.word16();
    size_t taken = 0;
    const uint8_t* datagram = input.take(length, taken);
    decoder.takeDatagram(datagram, taken);
  }
  return 0;
}
