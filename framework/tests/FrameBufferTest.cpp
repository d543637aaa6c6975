// The four pixel formats: layouts, range tests and the factory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zov/FrameBuffer.h"
#include "zov/test/Frame.h"

namespace {

// Gives null for a depth code the factory doesn't know, so callers test the pointer before they
// use it. The default size suits tests that don't depend on the dimensions.
std::unique_ptr<ffFrameBuffer> make(uint32_t depth, uint32_t w = 4, uint32_t h = 3) {
  return createFrameBuffer(VideoInfoStruct{w, h, depth, 0});
}

TEST(FrameBuffer, FactoryAndSizes) {
  struct Case {
    uint32_t depth;
    uint32_t bytes;
    uint32_t bits;
  };
  for (const Case& c : {Case{0, 2, 16}, Case{1, 3, 24}, Case{2, 4, 32}, Case{3, 1, 8}}) {
    auto access = make(c.depth, 320, 240);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->depthCode(), c.depth);
    EXPECT_EQ(access->bytesPerPixel(), c.bytes);
    EXPECT_EQ(access->bitsPerPixel(), c.bits);
    // For example, 320 x 240 pixels of two bytes make 153600 bytes: rows follow one another
    // without padding.
    EXPECT_EQ(access->frameBytes(), 320u * 240u * c.bytes);
    uint8_t frame[1];
    EXPECT_EQ(access->pixelAddress(frame, 5), frame + 5 * c.bytes);
  }
  EXPECT_EQ(make(4), nullptr);
  EXPECT_EQ(make(0xFFFFFFFFu), nullptr);
}

TEST(FrameBuffer, PixelLayouts) {
  struct Case {
    const char* what;
    uint32_t depth;
    std::vector<uint8_t> stored;  // bytes of one pixel in memory
    ffPixel read;                 // what getPixel gives
  };
  // Pixel values are listed blue, green, red, alpha. A 16-bit pixel is stored low byte first: 00
  // F8 is the word 0xF800, whose top five bits hold red 31, read back as 31 x 8 = 248. Green has
  // six bits, so its full value reads as 63 x 4 = 252. Formats that store no alpha report 255.
  const Case reads[] = {
      {"16-bit white", 0, {0xFF, 0xFF}, {248, 252, 248, 255}},
      {"16-bit pure red", 0, {0x00, 0xF8}, {0, 0, 248, 255}},
      {"16-bit pure blue", 0, {0x1F, 0x00}, {248, 0, 0, 255}},
      {"24-bit", 1, {10, 20, 30}, {10, 20, 30, 255}},
      {"32-bit keeps alpha", 2, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"8-bit", 3, {77}, {77, 77, 77, 255}},
  };
  for (const Case& c : reads) {
    auto access = make(c.depth, 2, 1);
    std::vector<uint8_t> frame(access->frameBytes(), 0xEE);  // 0xEE after the pixel must not leak in
    std::memcpy(frame.data(), c.stored.data(), c.stored.size());
    ffPixel out{};
    EXPECT_EQ(access->getPixel(frame.data(), 0, 0, out), 0);
    EXPECT_EQ(out, c.read) << c.what;
  }

  struct Write {
    const char* what;
    uint32_t depth;
    ffPixel in;
    std::vector<uint8_t> stored;
  };
  // The 8-bit rows expect the mean of the largest and smallest channel, rounded down: (200 + 10) /
  // 2 = 105 and (255 + 0) / 2 = 127. In the 16-bit row 7 / 8 and 3 / 4 both drop to 0.
  const Write writes[] = {
      {"16-bit white", 0, {255, 255, 255, 0}, {0xFF, 0xFF}}, {"16-bit low bits dropped", 0, {7, 3, 7, 0}, {0x00, 0x00}},
      {"24-bit ignores alpha", 1, {1, 2, 3, 4}, {1, 2, 3}},  {"32-bit stores alpha", 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"8-bit lightness", 3, {10, 200, 90, 0}, {105}},       {"8-bit lightness rounds down", 3, {0, 0, 255, 0}, {127}},
  };
  for (const Write& w : writes) {
    auto access = make(w.depth, 1, 1);
    std::vector<uint8_t> frame(access->frameBytes(), 0xEE);
    EXPECT_EQ(access->setPixel(frame.data(), 0, 0, w.in), 0);
    EXPECT_EQ(frame, w.stored) << w.what;
  }
}

TEST(FrameBuffer, RowMajorAddressing) {
  for (uint32_t depth : {0u, 1u, 2u, 3u}) {
    auto access = make(depth, 5, 3);
    std::vector<uint8_t> frame(access->frameBytes(), 0);
    const ffPixel white{255, 255, 255, 255};
    access->setPixel(frame.data(), 3, 2, white);
    // At depth 1 the pixel (3, 2) starts at (2 x 5 + 3) x 3 = 39 and covers bytes 39 to 41. White
    // serves as the marker because it has no zero byte in any of the four formats, so a nonzero
    // byte means a written one.
    const size_t at = (2 * 5 + 3) * access->bytesPerPixel();
    for (size_t i = 0; i < frame.size(); ++i)
      EXPECT_EQ(frame[i] != 0, i >= at && i < at + access->bytesPerPixel()) << "depth " << depth << " byte " << i;
  }
}

TEST(FrameBuffer, OutsideTheFrameTouchesNothing) {
  for (uint32_t depth : {0u, 1u, 2u}) {
    auto access = make(depth, 4, 3);
    std::vector<uint8_t> frame(access->frameBytes(), 0x11);
    const std::vector<uint8_t> before = frame;
    const ffPixel sentinel{1, 2, 3, 4};
    // The first two pairs are one step past the right and bottom edges. The third catches index
    // arithmetic that wraps: 1 x 4 + 0xFFFFFFFF is 3 in 32 bits, a pixel inside the frame, so x
    // must be tested on its own and not through the computed index.
    for (auto [x, y] : {std::pair{4u, 0u}, std::pair{0u, 3u}, std::pair{0xFFFFFFFFu, 1u}}) {
      ffPixel out = sentinel;
      EXPECT_EQ(access->getPixel(frame.data(), x, y, out), -1);
      // On failure the caller's pixel keeps its old value, so a caller that ignores the -1 reads
      // its own data.
      EXPECT_EQ(out, sentinel);
      EXPECT_EQ(access->setPixel(frame.data(), x, y, ffPixel{9, 9, 9, 9}), -1);
    }
    EXPECT_EQ(frame, before) << "depth " << depth;
  }
}

TEST(FrameBuffer, RoundTrips) {
  // 24-bit get then set is exact; 16-bit keeps only the high 5-6-5 bits.
  zov::test::Frame frame24 = zov::test::Frame::random(7, 5, FF_DEPTH_24, 3);
  zov::test::Frame copy24(7, 5, FF_DEPTH_24);
  zov::test::Frame frame16(7, 5, FF_DEPTH_16);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 7; ++x) {
      copy24.setPixel(x, y, frame24.pixel(x, y));
      frame16.setPixel(x, y, frame24.pixel(x, y));
      const ffPixel p = frame24.pixel(x, y), q = frame16.pixel(x, y);
      // The masks are what five, six and five bits keep: blue 0xAB comes back as 0xA8 and green
      // 0xFF as 0xFC. Alpha is 255 because the 16-bit format has no room for it.
      EXPECT_EQ(q, (ffPixel{static_cast<uint8_t>(p.blue & 0xF8), static_cast<uint8_t>(p.green & 0xFC),
                            static_cast<uint8_t>(p.red & 0xF8), 255}));
    }
  EXPECT_TRUE(zov::test::framesEqual(frame24, copy24));
}

}  // namespace
