// zovTintShift through plugMain: it describes itself like the column bend and leaves every frame alone.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"

using namespace zov::test;

namespace {

const PluginModule& module() { return PluginModule::load(ZOV_MODULE_zovTintShift); }

TEST(TintShift, DescribesItself) {
  // Unlike zovTintMatte, this plugin answers 1 for all three depths, so codes 0 and 1 appear in
  // the list. Luma End's default 1.0 scales to 255.
  expectDescribes(module(), {"ZV00",
                             "zovTintShift",
                             1,
                             0,
                             "TintShift",
                             {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {10, 2}, {11, 2}, {15, 2}},
                             {{"Use Mask Alpha", FF_TYPE_BOOLEAN, 0.0f, "Off", "On"},
                              {"Use Whole Frame", FF_TYPE_BOOLEAN, 1.0f, "On", "On"},
                              {"Draw Zero Luma", FF_TYPE_BOOLEAN, 1.0f, "On", "On"},
                              {"Luma Start", FF_TYPE_STANDARD, 0.0f, "0", "255"},
                              {"Luma End", FF_TYPE_STANDARD, 1.0f, "255", "255"}}});
}

// Any depth, any settings, any number of inputs: the copy call succeeds and no frame changes.
TEST(TintShift, LeavesEveryFrameAsHandedOver) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The last set holds values outside 0..1 and a NaN, which setParameter must still accept.
  const std::vector<float> settings[] = {
      {0.0f, 1.0f, 1.0f, 0.0f, 1.0f},
      {1.0f, 0.0f, 0.0f, 0.3f, 0.2f},
      {-4.0f, 9.0f, nan, -1.0f, 7.0f},
  };
  for (uint32_t depth : {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32})
    for (const auto& values : settings) {
      const Frame in0 = Frame::random(7, 5, depth, 1);
      const Frame in1 = Frame::random(7, 5, depth, 2);
      struct Case {
        const char* what;
        std::vector<const void*> inputs;
      };
      // The plugin announces exactly two inputs, yet the copy call must succeed with fewer, more
      // or null ones, because it never looks at them.
      const Case cases[] = {
          {"two inputs", {in0.data(), in1.data()}},
          {"three inputs", {in0.data(), in1.data(), in0.data()}},
          {"one input", {in0.data()}},
          {"no input", {}},
          {"a null input", {in0.data(), nullptr}},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", depth code " + std::to_string(depth));
        // A new instance for each case keeps settings and earlier calls from carrying over.
        PluginInstance instance(module(), 7, 5, depth);
        ASSERT_TRUE(instance.valid());
        for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(instance.setParameter(i, values[i]), FF_SUCCESS);
        Frame out = Frame::random(7, 5, depth, 3);
        // The comparison copy has to be taken before the first call, while the random content is
        // still as generated.
        const Frame before = out;
        EXPECT_EQ(instance.processFrameCopy(c.inputs, out.data()), FF_SUCCESS);
        // A null output is accepted for the same reason: nothing is written through it.
        EXPECT_EQ(instance.processFrameCopy(c.inputs, nullptr), FF_SUCCESS);
        EXPECT_TRUE(framesEqual(before, out));
        // The same seeds rebuild the inputs' original content, so a write through the raw pointers
        // handed over would be noticed.
        EXPECT_TRUE(framesEqual(Frame::random(7, 5, depth, 1), in0));
        EXPECT_TRUE(framesEqual(Frame::random(7, 5, depth, 2), in1));

        // Only the copy call is served; the in-place call must report failure and still leave the
        // frame's bytes alone.
        EXPECT_EQ(instance.processFrame(out.data()), FF_FAIL);
        EXPECT_TRUE(framesEqual(before, out));
      }
    }
}

}  // namespace
