// The pieces every plug-in shares: which frames its instances serve and the two-input frames.
#include <gtest/gtest.h>

#include "zov/FreeFrameInstance.h"
#include "zov/FreeFramePlugin.h"

namespace {

// Pins down two checks made before any pixel is touched: servesFrame compares a frame's depth and
// size with a mask of served depths, and twoInputFrames turns a frame-copy request into typed
// pointers or an empty result.
TEST(PluginPattern, ServedFrames) {
  struct Case {
    VideoInfoStruct video;
    uint32_t served;
    bool expected;
  };
  // A full mask does not admit the unknown depth 31, and kServesAllDepths leaves out 8 bits. An
  // empty 0x0 frame is still served.
  const Case cases[] = {
      {{640, 480, FF_DEPTH_32, 0}, kServesAllDepths, true},
      {{640, 480, FF_DEPTH_16, 0}, kServesAllDepths, true},
      {{640, 480, FF_DEPTH_16, 0}, kServes32, false},
      {{640, 480, FF_DEPTH_24, 0}, kServes32, false},
      {{640, 480, FF_DEPTH_24, 0}, kServes24 | kServes32, true},
      {{640, 480, FF_DEPTH_8, 0}, kServesAllDepths, false},
      {{640, 480, 31, 0}, 0xFFFFFFFFu, false},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, FF_DEPTH_32, 0}, kServesAllDepths, false},  // bytes beyond any address space
      {{0, 0, FF_DEPTH_32, 0}, kServesAllDepths, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(servesFrame(c.video, c.served), c.expected)
        << c.video.frameWidth << "x" << c.video.frameHeight << " depth " << c.video.bitDepth;
}

TEST(PluginPattern, TwoInputFrames) {
  uint8_t a[4], b[4], out[4];
  void* both[] = {a, b};
  void* firstNull[] = {nullptr, b};
  EXPECT_FALSE(twoInputFrames({1, both, out}));
  EXPECT_FALSE(twoInputFrames({2, nullptr, out}));
  EXPECT_FALSE(twoInputFrames({2, firstNull, out}));
  EXPECT_FALSE(twoInputFrames({2, both, nullptr}));
  // The count says 3 but the array holds two pointers, so only the first two may be read.
  const auto frames = twoInputFrames({3, both, out});
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->input0, a);
  EXPECT_EQ(frames->input1, b);
  EXPECT_EQ(frames->output, out);
}

}  // namespace
