// The frame-owning instance bases: working frames of the instance's format, processFrameCopy served as a
// copy and then in place, and frames without pixels refused for every plug-in.
#include <gtest/gtest.h>

#include <vector>

#include "zov/FrameInstance.h"
#include "zov/test/PluginModule.h"

using namespace zov::test;

namespace {

// C++ has no arrays of length zero, so one unused element exists and the span below is given
// length 0.
const ParameterInfo kNoParameters[1] = {};
// Built on first use and kept until the process ends, so it outlives the instances that the tests
// create from it.
const FreeFramePlugin& plugin() {
  static const FreeFramePlugin p(std::span<const ParameterInfo>(kNoParameters, 0), {"ZV98", "test", 1, 0, "", ""});
  return p;
}

// Adds one to every byte in place, so a copy call shows both the copy and the processing.
class AddOne final : public InPlaceInstance {
 public:
  using InPlaceInstance::InPlaceInstance;
  uint32_t processFrame(void* frame) override {
    auto* bytes = static_cast<uint8_t*>(frame);
    // Counts bytes, not pixels, so alpha is raised too and a byte of 255 would wrap to 0.
    for (size_t i = 0; i < frameBytes(); ++i) ++bytes[i];
    ++calls;
    return FF_SUCCESS;
  }
  // Lets a test show that a refused copy call never got as far as processFrame.
  int calls = 0;
};

TEST(FrameInstance, WorkingFramesHaveTheInstanceFormat) {
  for (const auto& [depth, bytes] : {std::pair{FF_DEPTH_16, 2u}, {FF_DEPTH_24, 3u}, {FF_DEPTH_32, 4u}}) {
    FrameInstance instance(plugin(), {5, 3, depth, 0}, 2);
    EXPECT_EQ(instance.pixelCount(), 15u);
    EXPECT_EQ(instance.frameBytes(), 15u * bytes);
    EXPECT_EQ(instance.frameAccess().depthCode(), depth);
    // Working frames lie back to back: at depth 24 they are 15 x 3 = 45 bytes apart. The next
    // check relies on this when it reads both frames as one zero-filled range.
    EXPECT_EQ(instance.workingFrame(1) - instance.workingFrame(0), long(15 * bytes));
    EXPECT_EQ(std::vector<uint8_t>(instance.workingFrame(0), instance.workingFrame(0) + 2 * 15 * bytes),
              std::vector<uint8_t>(2 * 15 * bytes, 0));
  }
  // Depth 7 has no pixel format, and the constructor reports that with the same exception as
  // memory that ran out.
  EXPECT_THROW(FrameInstance(plugin(), {5, 3, 7, 0}), std::bad_alloc);
}

TEST(InPlaceInstance, CopyCallCopiesInputZeroThenProcessesInPlace) {
  AddOne instance(plugin(), {4, 2, FF_DEPTH_24, 0});
  // 4 x 2 pixels of three bytes make 24. The two inputs differ so that the result tells them
  // apart: 10 + 1 = 11 comes from input 0, while input 1 would give 51.
  std::vector<uint8_t> in(24, 10), other(24, 50), out(24, 0);
  void* inputs[] = {in.data(), other.data()};
  EXPECT_EQ(instance.processFrameCopy({2, inputs, out.data()}), FF_SUCCESS);
  EXPECT_EQ(out, std::vector<uint8_t>(24, 11));
  EXPECT_EQ(in, std::vector<uint8_t>(24, 10));

  // The copy step must cope with source and destination being one buffer. Its bytes go from 11 to
  // 12, so the frame is processed once and not reset first.
  void* same[] = {out.data()};  // the output frame is the input
  EXPECT_EQ(instance.processFrameCopy({1, same, out.data()}), FF_SUCCESS);
  EXPECT_EQ(out, std::vector<uint8_t>(24, 12));
}

TEST(InPlaceInstance, CopyCallWithoutFramesFailsAndTouchesNothing) {
  AddOne instance(plugin(), {4, 2, FF_DEPTH_32, 0});
  std::vector<uint8_t> in(32, 10), out(32, 0);
  void* inputs[] = {in.data()};
  void* nullInput[] = {nullptr};
  // The rows break one thing at a time: no inputs, no input list, a null input 0, and no output
  // frame.
  const ProcessFrameCopyStruct refused[] = {
      {0, inputs, out.data()}, {1, nullptr, out.data()}, {1, nullInput, out.data()}, {1, inputs, nullptr}};
  for (const ProcessFrameCopyStruct& frames : refused) EXPECT_EQ(instance.processFrameCopy(frames), FF_FAIL);
  EXPECT_EQ(instance.calls, 0);
  EXPECT_EQ(out, std::vector<uint8_t>(32, 0));
  EXPECT_EQ(in, std::vector<uint8_t>(32, 10));
}

TEST(Instantiate, FramesWithoutPixelsAreRefusedForEveryPlugin) {
  const PluginModule& module = PluginModule::load(ZOV_MODULE_zovTestAllTypes);
  // The depths are ones an instance accepts, so the zero dimension alone causes the refusal.
  for (VideoInfoStruct video : {VideoInfoStruct{0, 480, FF_DEPTH_32, 0}, VideoInfoStruct{640, 0, FF_DEPTH_16, 0},
                                VideoInfoStruct{0, 0, FF_DEPTH_24, 0}})
    EXPECT_TRUE(isFail(module.call(FF_INSTANTIATE, hostPointer(&video), hostNumber(0))))
        << video.frameWidth << "x" << video.frameHeight;
  // One pixel is the smallest frame accepted. No wrapper owns this instance, so the test has to
  // release it itself.
  VideoInfoStruct one{1, 1, FF_DEPTH_32, 0};
  const FFMixed created = module.call(FF_INSTANTIATE, hostPointer(&one), hostNumber(0));
  ASSERT_FALSE(isFail(created));
  EXPECT_EQ(ffNumber(module.call(FF_DEINSTANTIATE, hostNumber(0), created)), FF_SUCCESS);
}

}  // namespace
