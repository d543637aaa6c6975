/*
 * Converts the 12-byte little-endian message header to and from StreamHeader, and works out which
 * whole rows a datagram carries. Decoding rejects nothing: the receivers judge the fields
 * afterwards.
 */
#include "zov/recorder/StreamMessage.h"

#include <algorithm>
#include <iterator>

namespace {

uint16_t little16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t little32(const uint8_t* bytes) {
  // Each byte is widened first: as a plain int, a top byte of 0x80 or more would overflow when
  // shifted by 24.
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace

// Takes no length, so the caller must already hold 12 bytes. A body size with its top bit set
// comes out negative, which the TCP receiver refuses.
StreamHeader decodeStreamHeader(const uint8_t* bytes) {
  return {bytes[0],
          bytes[1],
          little16(bytes + 2),
          little16(bytes + 4),
          little16(bytes + 6),
          static_cast<int32_t>(little32(bytes + 8))};
}

void encodeStreamHeader(const StreamHeader& header, uint8_t* bytes) {
  const auto body = static_cast<uint32_t>(header.bodySize);
  const uint8_t encoded[kStreamHeaderBytes] = {header.frameNumber,
                                               header.depthCode,
                                               static_cast<uint8_t>(header.firstRow),
                                               static_cast<uint8_t>(header.firstRow >> 8),
                                               static_cast<uint8_t>(header.width),
                                               static_cast<uint8_t>(header.width >> 8),
                                               static_cast<uint8_t>(header.height),
                                               static_cast<uint8_t>(header.height >> 8),
                                               static_cast<uint8_t>(body),
                                               static_cast<uint8_t>(body >> 8),
                                               static_cast<uint8_t>(body >> 16),
                                               static_cast<uint8_t>(body >> 24)};
  std::copy(std::begin(encoded), std::end(encoded), bytes);
}

uint64_t bytesPerPixel(uint32_t depthCode) {
  constexpr uint64_t kBytes[] = {2, 3, 4, 1};
  // An unknown code gives 0 instead of indexing past the table.
  return depthCode < std::size(kBytes) ? kBytes[depthCode] : 0;
}

DatagramRows datagramRows(const StreamHeader& header, size_t length) {
  const uint64_t row = rowBytes(header);
  // These checks keep the subtractions below from wrapping and the division from dividing by zero.
  if (length < kLeadInBytes || row == 0 || header.firstRow >= header.height) return {header.firstRow, 0};
  const uint64_t carried = (length - kLeadInBytes) / row;
  // A trailing partial row is dropped and rows past the frame's end are cut: 1000 bytes after the
  // lead-in at 300 per row make 3, but from row 98 of 100 only 2 count.
  return {header.firstRow, static_cast<uint32_t>(std::min<uint64_t>(carried, header.height - header.firstRow))};
}
