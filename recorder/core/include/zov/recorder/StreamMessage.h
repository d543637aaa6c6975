// The message the network senders write: a 12-byte little-endian header, then rows (a datagram) or a
// raw or zlib-compressed frame body (a stream message). The first 15 bytes are the lead-in. Receivers,
// senders, tests and fuzzing all write and read it here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zov/VideoInfo.h"

namespace zov::recorder {

constexpr size_t kStreamHeaderBytes = 12;
constexpr size_t kLeadInBytes = 15;
// The largest datagram a receiver reads whole.
constexpr size_t kLargestDatagram = 65536;

struct StreamHeader {
  uint8_t frameNumber = 0;
  uint8_t depthCode = 0;
  uint16_t firstRow = 0;  // datagrams only
  uint16_t width = 0;
  uint16_t height = 0;
  int32_t bodySize = 0;  // stream messages only: bytes after the lead-in
};

// Reads the header from its 12 bytes.
StreamHeader decodeStreamHeader(const uint8_t* bytes);
// Writes the header's 12 bytes.
void encodeStreamHeader(const StreamHeader& header, uint8_t* bytes);

// The source format a header announces.
inline VideoInfoStruct announcedFormat(const StreamHeader& header) {
  return {header.width, header.height, header.depthCode, 0};
}

// Bytes of one pixel for a depth code that has a frame format, 0 for any other.
uint64_t bytesPerPixel(uint32_t depthCode);
inline uint64_t rowBytes(const StreamHeader& header) { return header.width * bytesPerPixel(header.depthCode); }
inline uint64_t rawFrameBytes(const StreamHeader& header) { return header.height * rowBytes(header); }

// The frame rows a datagram of `length` bytes carries that lie inside the frame: whole rows from
// offset 12, clipped to the height; none when the rows are empty or start past the last one.
struct DatagramRows {
  uint32_t first = 0;
  uint32_t count = 0;
};
DatagramRows datagramRows(const StreamHeader& header, size_t length);
// Whole rows of rowBytes that one datagram carries after its header and before its 3 trailing bytes.
inline size_t rowsPerDatagram(uint64_t rowBytes) {
  return rowBytes ? static_cast<size_t>((kLargestDatagram - kLeadInBytes) / rowBytes) : 0;
}

}  // namespace zov::recorder
