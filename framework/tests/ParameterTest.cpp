// Parameter display texts (through plugMain) and the value accessors plug-ins use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "zov/FreeFrameInstance.h"
#include "zov/test/PluginModule.h"

using namespace zov::test;

namespace {

// Checks how a stored host value becomes a text or a number. The display tests load the
// zovTestAllTypes module and set values through PluginInstance, while the accessor tests build a
// FreeFramePlugin and FreeFrameInstance straight over a local table. Rows with a range are mapped
// as min + value * (max - min), so 0.5 on 0 to 255 is 127.5 before it is made whole. The last test
// takes truncateToInt on its own, at the edges of int.
TEST(ParameterDisplay, TextsByTypeAndRange) {
  struct Case {
    uint32_t row;
    float value;
    const char* text;
  };
  // Rows index the module's parameter table. Colours truncate (0.5 * 255 = 127.5 gives 127), but
  // standard rows round halves away from zero: row 8 turns 2.5 into 3 and row 11 turns -5 + 0.25 *
  // 10 = -2.5 into -3. Positions scale with the 320x240 frame here, not with their table range of
  // 0 to 1. Values outside 0 to 1 are not clamped.
  const Case cases[] = {
      {0, 0.0f, "Off"},   {0, 0.01f, "On"}, {0, -1.0f, "Off"}, {1, 1.0f, "On"},  {2, 0.5f, "127"}, {3, 1.0f, "255"},
      {4, -0.5f, "-127"}, {5, 0.5f, "160"}, {6, 0.5f, "120"},  {7, 0.5f, "180"}, {8, 0.25f, "3"},  {8, 0.125f, "1"},
      {11, 0.25f, "-3"},  {11, 0.75f, "3"}, {11, 0.5f, "0"},   {10, 1.0f, "1"},  {10, 0.0f, "0"},  {8, 2.0f, "20"},
  };
  PluginInstance instance(PluginModule::load(ZOV_MODULE_zovTestAllTypes), 320, 240, FF_DEPTH_32);
  for (const Case& c : cases) {
    instance.setParameter(c.row, c.value);
    EXPECT_EQ(instance.display(c.row), c.text) << "row " << c.row << " at " << c.value;
  }
}

TEST(ParameterDisplay, FieldIsSpacePaddedAfterTheTerminator) {
  PluginInstance instance(PluginModule::load(ZOV_MODULE_zovTestAllTypes), 320, 240, FF_DEPTH_32);
  instance.setParameter(0, 1.0f);
  const char* field = instance.displayPointer(0);
  // The explicit length 3 keeps the terminator in the expected string, which would otherwise end
  // before it; 3 + 13 covers all 16 bytes.
  EXPECT_EQ(std::string(field, 16), std::string("On\0", 3) + std::string(13, ' '));
  EXPECT_EQ(instance.displayPointer(0), field);  // one field per parameter, reused

  // Too long for the field: cut to 15 characters and the terminator.
  instance.setParameter(8, 1e30f);
  const char* cut = instance.displayPointer(8);
  EXPECT_EQ(std::strlen(cut), 15u);
  // 1e30 * 10 has 31 digits in single precision, and these are the first 15 of them.
  EXPECT_EQ(std::string(cut, 15), "999999984824320");
}

const ParameterInfo kTable[] = {
    {"Flag", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},     {"Steps", FF_TYPE_STANDARD, 0.5f, 0.0f, 10.0f},
    {"Red", FF_TYPE_RED, 0.5f, 0.0f, 255.0f},        {"Go", FF_TYPE_EVENT, 0.0f, 0.0f, 1.0f},
    {"Offset", FF_TYPE_STANDARD, 0.5f, -4.0f, 4.0f}, {"Where", FF_TYPE_XPOS, 0.5f, 0.0f, 640.0f},
};

TEST(ParameterAccessors, MapTruncateAndRefuseOtherTypes) {
  FreeFramePlugin plugin(kTable, 6);
  FreeFrameInstance instance(plugin, VideoInfoStruct{64, 48, FF_DEPTH_32, 0});
  // ASSERT_EQ needs a function that returns void, and a failure leaves only this lambda, so the
  // test itself goes on.
  auto set = [&](uint32_t index, float value) {
    SetParameterStruct record{};
    record.index = index;
    record.value.FloatValue = value;
    ASSERT_EQ(instance.setParameter(record), FF_SUCCESS);
  };

  EXPECT_EQ(instance.paramInt(1), 5);
  EXPECT_EQ(instance.paramFloat(1), 5.0f);
  set(1, 2.0f);
  EXPECT_EQ(instance.paramInt(1), 20);
  set(1, 0.99f);
  EXPECT_EQ(instance.paramInt(1), 9);  // truncated, not rounded
  set(4, 0.4f);
  // The row maps as -4 + 0.4 * 8, so the minimum is added before the fraction is cut.
  EXPECT_EQ(instance.paramInt(4), 0);  // -0.8 truncates toward zero
  set(4, 0.1f);
  EXPECT_EQ(instance.paramInt(4), -3);
  EXPECT_EQ(instance.paramInt(2), 127);  // colour types use the table's range
  // The frame is 64 pixels wide, so a result taken from it would be 32; 0.5 * 640 tells the two
  // apart.
  EXPECT_EQ(instance.paramInt(5), 320);  // and so do positions, not the frame size
  set(1, 1e20f);
  EXPECT_EQ(instance.paramInt(1), 2147483647);  // saturates instead of overflowing

  // Wrong types answer false, 0 and 0.0 whatever the value.
  set(1, 1.0f);
  EXPECT_FALSE(instance.paramBool(1));
  set(0, 1.0f);
  EXPECT_EQ(instance.paramInt(0), 0);
  EXPECT_EQ(instance.paramFloat(2), 0.0f);
  EXPECT_EQ(instance.paramFloat(0), 0.0f);

  // Booleans and events are on above 0.0.
  EXPECT_TRUE(instance.paramBool(0));
  set(0, 0.0f);
  EXPECT_FALSE(instance.paramBool(0));
  set(3, 0.01f);
  EXPECT_TRUE(instance.paramBool(3));
  set(3, -0.5f);
  EXPECT_FALSE(instance.paramBool(3));

  // Some plug-ins switch on from 0.5.
  set(0, 0.49f);
  EXPECT_TRUE(instance.paramBool(0));
  EXPECT_FALSE(instance.paramBoolFromHalf(0));
  set(0, 0.5f);
  EXPECT_TRUE(instance.paramBoolFromHalf(0));
  EXPECT_FALSE(instance.paramBoolFromHalf(1));  // a standard row, whatever its value

  // Out of range.
  EXPECT_FALSE(instance.paramBool(6));
  EXPECT_EQ(instance.paramInt(6), 0);
  EXPECT_EQ(instance.paramFloat(0xFFFFFFFFu), 0.0f);
}

TEST(ParameterAccessors, EmptyTableHoldsNoValues) {
  FreeFramePlugin plugin(nullptr, 0);
  FreeFrameInstance instance(plugin, VideoInfoStruct{1, 1, FF_DEPTH_16, 0});
  SetParameterStruct record{};
  EXPECT_EQ(instance.setParameter(record), FF_FAIL);
  EXPECT_FALSE(instance.paramBool(0));
  // EXPECT_STREQ fails on a null pointer here, so the answer must be a real empty string.
  EXPECT_STREQ(instance.getParameterDisplay(0), "");
  EXPECT_EQ(instance.width(), 1u);
  EXPECT_EQ(instance.bitDepth(), uint32_t{FF_DEPTH_16});
}

TEST(TruncateToInt, SaturatesInSingleAndDoublePrecision) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int expected;
  };
  const Case cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {2147483647.0, kMax},
      {2147483647.9, kMax},
      {2147483648.0, kMax},
      {1e300, kMax},
      {kInf, kMax},
      {-2147483648.0, kMin},
      {-2147483648.9, kMin},
      {-2147483649.0, kMin},
      {-kInf, kMin},
      {kNaN, 0},
      {-0.5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncateToInt(c.value), c.expected) << c.value;
    // The single-precision form saturates alike wherever the value is exact in single precision.
    const auto single = static_cast<float>(c.value);
    // NaN never equals itself, so it needs its own condition to reach the single-precision form.
    // 2147483647.0 becomes 2147483648 as a float and is skipped, while 2147483648.0 converts
    // exactly and is checked.
    if (static_cast<double>(single) == c.value || std::isnan(c.value)) {
      EXPECT_EQ(truncateToInt(single), c.expected) << c.value << " in single precision";
    }
  }
}

}  // namespace
