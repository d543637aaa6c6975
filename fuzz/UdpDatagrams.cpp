// A sequence of datagrams, each led by its 16-bit little-endian length, fed to the UDP assembly.
#include <cstddef>
#include <cstdint>

#include "zov/recorder/StreamDecoderUDP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No socket: the harness is the only caller of the assembly. Frames stay small enough to explore.
  StreamDecoderUDP decoder(VideoInfoStruct{16, 8, 2, 0});
  decoder.setMaxSourceFrameBytes(size_t{1} << 22);
  while (size >= 2) {
    const size_t length = data[0] | size_t{data[1]} << 8;
    data += 2;
    size -= 2;
    const size_t taken = length < size ? length : size;
    decoder.takeDatagram(data, taken);
    data += taken;
    size -= taken;
  }
  return 0;
}
