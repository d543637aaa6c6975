// The message header and which rows a datagram carries, straight from bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "zov/recorder/StreamMessage.h"

namespace {

TEST(StreamMessage, HeaderFieldsAreLittleEndianAndTheBodySizeSigned) {
  const uint8_t bytes[12] = {0xFE, 2, 0x34, 0x12, 0x40, 0x01, 0xF0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  const StreamHeader header = decodeStreamHeader(bytes);
  EXPECT_EQ(header.frameNumber, 0xFE);
  EXPECT_EQ(header.depthCode, 2);
  EXPECT_EQ(header.firstRow, 0x1234);
  EXPECT_EQ(header.width, 320);
  EXPECT_EQ(header.height, 240);
  EXPECT_EQ(header.bodySize, -1);
  EXPECT_EQ(rawFrameBytes(header), 307200u);
  const VideoInfoStruct format = announcedFormat(header);
  EXPECT_EQ(format.frameWidth, 320u);
  EXPECT_EQ(format.bitDepth, 2u);
  EXPECT_EQ(format.orientation, 0u);

  const uint8_t largest[12] = {0, 2, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80};
  EXPECT_EQ(rawFrameBytes(decodeStreamHeader(largest)), 65535ull * 65535 * 4) << "no 32-bit overflow";
  EXPECT_EQ(decodeStreamHeader(largest).bodySize, INT32_MIN);

  // What the senders write is these bytes again.
  for (const uint8_t* original : {bytes, largest}) {
    uint8_t encoded[12] = {};
    encodeStreamHeader(decodeStreamHeader(original), encoded);
    EXPECT_TRUE(std::equal(encoded, encoded + 12, original));
  }
}

TEST(StreamMessage, BytesPerPixelOfEachDepthCodeAndNoneForOthers) {
  const uint64_t expected[] = {2, 3, 4, 1, 0, 0};
  for (uint32_t depth = 0; depth < 6; ++depth) EXPECT_EQ(bytesPerPixel(depth), expected[depth]) << depth;
  EXPECT_EQ(bytesPerPixel(0xFFFFFFFF), 0u);
}

TEST(StreamMessage, DatagramRowsAreWholeRowsClippedToTheFrame) {
  struct Case {
    uint16_t width, height, depth, firstRow;
    size_t length;
    uint32_t rows;
  };
  // 320 x 240 x 24: a row is 960 bytes.
  const Case cases[] = {
      {320, 240, 1, 0, 15, 0},         // header and three bytes: no row
      {320, 240, 1, 0, 14, 0},         // too short to be taken at all
      {320, 240, 1, 0, 15 + 959, 0},   // less than one row
      {320, 240, 1, 10, 2895, 3},      // 15 + 3 x 960
      {320, 240, 1, 10, 2894, 2},      // one byte short of the third
      {320, 240, 1, 238, 2895, 2},     // runs past the last row: clipped
      {320, 240, 1, 240, 2895, 0},     // starts at the height
      {320, 240, 1, 65535, 65536, 0},  // far past it
      {0, 240, 1, 0, 65536, 0},        // width 0: no rows, nothing divided by 0
      {320, 240, 7, 0, 65536, 0},      // depth code without pixels
      {1, 65535, 3, 0, 65536, 65521},  // one-byte rows, as many as fit
  };
  for (const Case& c : cases) {
    const StreamHeader header{0, static_cast<uint8_t>(c.depth), c.firstRow, c.width, c.height, 0};
    const DatagramRows rows = datagramRows(header, c.length);
    EXPECT_EQ(rows.count, c.rows) << c.width << "x" << c.height << " depth " << c.depth << " from row " << c.firstRow
                                  << ", " << c.length << " bytes";
    if (rows.count) {
      EXPECT_EQ(rows.first, c.firstRow);
    }
  }
}

}  // namespace
