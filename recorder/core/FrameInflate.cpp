#include "zov/recorder/FrameInflate.h"

#include <zlib.h>

#include <climits>

#include "zov/Lanes.h"

namespace {

constexpr size_t kZlibHeaderBytes = 2;
constexpr size_t kChecksumBytes = 4;

// The two header bytes: deflate, a window zlib can take, the check bits right, no preset dictionary.
bool acceptedHeader(const uint8_t* header) {
  const unsigned method = header[0] & 0x0F, window = header[0] >> 4;
  const bool presetDictionary = header[1] & 0x20;
  return method == Z_DEFLATED && window <= 7 && (header[0] << 8 | header[1]) % 31 == 0 && !presetDictionary;
}

uint32_t big32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

}  // namespace

bool inflateFrame(const uint8_t* stream, size_t streamBytes, uint8_t* frame, size_t frameBytes) {
  if (streamBytes < kZlibHeaderBytes + kChecksumBytes || streamBytes > UINT_MAX || frameBytes > UINT_MAX) return false;
  if (!acceptedHeader(stream)) return false;
  // zlib takes its checksum a byte at a time, which on frames that do not compress costs many times the
  // inflating itself: the deflate data is inflated raw here and the checksum taken in lanes.
  z_stream inflater{};
  if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return false;
  inflater.next_in = const_cast<Bytef*>(stream + kZlibHeaderBytes);
  inflater.avail_in = static_cast<uInt>(streamBytes - kZlibHeaderBytes);
  inflater.next_out = frame;
  inflater.avail_out = static_cast<uInt>(frameBytes);
  const int result = inflate(&inflater, Z_FINISH);
  const bool whole = result == Z_STREAM_END && inflater.avail_out == 0 && inflater.avail_in >= kChecksumBytes;
  const uint8_t* checksum = inflater.next_in;
  inflateEnd(&inflater);
  return whole && big32(checksum) == ZOV_ON_SHARED_LANES(adler32(1, frame, frameBytes));
}
