/*
 * Checks that plug-in modules share, written as googletest expectations. One compares a module's
 * descriptions, capabilities and parameters with an expected table and ends by running the check
 * on numeric result words; another feeds incomplete inputs to a two-input plug-in. The two
 * remaining helpers supply random parameter values and a processed frame to other tests. Instances
 * are created per check, so settings made in one do not carry over.
 */
#include "zov/test/PluginChecks.h"

#include <gtest/gtest.h>

#include "zov/test/Frame.h"

namespace zov::test {

void expectDescribes(const PluginModule& module, const ExpectedPlugin& expected) {
  const PluginInfoStruct& info = module.info();
  EXPECT_EQ(info.APIMajorVersion, 1u);
  EXPECT_EQ(info.APIMinorVersion, 0u);
  // The ID and the name are read as fixed-width fields, so the length is given rather than relying
  // on a terminator.
  EXPECT_EQ(std::string(info.uniqueID, 4), expected.uniqueID);
  std::string nameField = expected.name;
  // Pads with zero bytes, so a 4-letter name must be followed by 12 of them and stray bytes after
  // the name are caught.
  nameField.resize(16, '\0');
  EXPECT_EQ(std::string(info.pluginName, 16), nameField);
  EXPECT_EQ(info.pluginType, 0u);

  const PluginExtendedInfoStruct& extended = module.extendedInfo();
  EXPECT_EQ(extended.pluginMajorVersion, expected.majorVersion);
  EXPECT_EQ(extended.pluginMinorVersion, expected.minorVersion);
  ASSERT_NE(extended.description, nullptr);
  EXPECT_EQ(std::string(extended.description), expected.description);
  ASSERT_NE(extended.about, nullptr);
  EXPECT_NE(std::string(extended.about), "");
  EXPECT_EQ(extended.freeFrameExtendedDataSize, 0u);
  EXPECT_EQ(extended.freeFrameExtendedDataBlock, nullptr);

  for (uint32_t code = 0; code <= 16; ++code) {
    // A code absent from the expected list must answer 0, so an unlisted capability fails too.
    uint32_t answer = 0;
    for (const CapabilityAnswer& c : expected.capabilities)
      if (c.code == code) answer = c.answer;
    EXPECT_EQ(module.caps(code), answer) << "capability " << code;
  }

  // Takes the first depth the module answers 1 for, trying 32 bits before 24 and 16, since not
  // each plug-in need support all three.
  uint32_t depth = FF_DEPTH_32;
  for (uint32_t candidate : {FF_DEPTH_32, FF_DEPTH_24, FF_DEPTH_16}) {
    if (module.caps(candidate) == 1) {
      depth = candidate;
      break;
    }
  }
  PluginInstance instance(module, 640, 480, depth);
  ASSERT_TRUE(instance.valid());
  // Must hold before the loop, which indexes the module's parameters by the expected rows.
  ASSERT_EQ(module.parameterCount(), expected.parameters.size());
  for (uint32_t i = 0; i < expected.parameters.size(); ++i) {
    const ExpectedParameter& row = expected.parameters[i];
    EXPECT_EQ(module.parameterName(i), row.name) << "parameter " << i;
    EXPECT_EQ(module.parameterType(i), row.type) << row.name;
    EXPECT_EQ(module.parameterDefault(i), row.defaultValue) << row.name;
    EXPECT_EQ(instance.getParameter(i), row.defaultValue) << row.name;
    EXPECT_EQ(instance.display(i), row.defaultText) << row.name;
    // Comes after the checks on the default value and text, because it overwrites the instance's
    // value.
    ASSERT_EQ(instance.setParameter(i, 1.0f), FF_SUCCESS);
    EXPECT_EQ(instance.display(i), row.fullText) << row.name << " at 1.0";
  }
  EXPECT_EQ(module.parameterName(module.parameterCount()), "INVALID");
  expectCleanFloatResults(module);
}

// On 64-bit builds, checks that numeric results leave the upper 32 bits of the result word zero,
// before and after a value is set.
void expectCleanFloatResults(const PluginModule& module) {
#ifdef ZOV_FF_32BIT
  (void)module;  // a 32-bit result has no upper bits
#else
  const auto upper = [](FFMixed word) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(word.PointerValue)) >> 32;
  };
  uint32_t depth = FF_DEPTH_32;
  for (uint32_t candidate : {FF_DEPTH_32, FF_DEPTH_24, FF_DEPTH_16})
    if (module.caps(candidate) == 1) {
      depth = candidate;
      break;
    }
  PluginInstance instance(module, 16, 8, depth);
  ASSERT_TRUE(instance.valid());
  // At the index one past the end, no value is set and the result must read as 0.0.
  for (uint32_t i = 0; i <= module.parameterCount(); ++i) {  // one past the rows answers too
    const bool text = i < module.parameterCount() && module.parameterType(i) == FF_TYPE_TEXT;
    EXPECT_EQ(upper(module.call(FF_GETPARAMETERDEFAULT, hostNumber(i), hostNumber(0))), 0u) << "default of " << i;
    if (text) continue;  // a text parameter's value is a pointer
    EXPECT_EQ(upper(instance.getParameterWord(i)), 0u) << "value of " << i << " before any setting";
    if (i < module.parameterCount()) instance.setParameter(i, 0.75f);  // the test host leaves garbage above it
    EXPECT_EQ(upper(instance.getParameterWord(i)), 0u) << "value of " << i << " after a setting";
    EXPECT_EQ(ffFloat(instance.getParameterWord(i)), i < module.parameterCount() ? 0.75f : 0.0f) << i;
  }
#endif
}

// About one draw in three uses the wide range, of which 1.2 out of 2.2 lies outside 0 to 1, so
// roughly 18 percent of the values are out of range.
float randomHostValue(std::mt19937& random) {
  std::uniform_real_distribution<float> wide(-0.6f, 1.6f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  return random() % 3 == 0 ? wide(random) : unit(random);
}

Frame processedCopy(PluginInstance& instance, const Frame& in0, const Frame& in1) {
  // Starts as noise, so pixels the plug-in fails to write are likely to show in a comparison.
  Frame out = Frame::random(in0.width(), in0.height(), in0.depthCode(), 99);
  EXPECT_EQ(instance.processFrameCopy({in0.data(), in1.data()}, out.data()), FF_SUCCESS);
  return out;
}

void expectNeedsTwoInputs(const PluginModule& module, uint32_t depth) {
  const Frame in0 = Frame::random(6, 4, depth, 1);
  const Frame in1 = Frame::random(6, 4, depth, 2);
  struct Case {
    const char* what;
    std::vector<const void*> inputs;
    bool inPlace;
  };
  const Case cases[] = {
      {"in place", {}, true},
      {"no input", {}, false},
      {"one input", {in0.data()}, false},
      {"second input missing", {in0.data(), nullptr}, false},
      {"first input missing", {nullptr, in1.data()}, false},
  };
  for (const Case& c : cases) {
    // A fresh instance for each case keeps one failed call from affecting the next.
    PluginInstance instance(module, 6, 4, depth);
    ASSERT_TRUE(instance.valid());
    Frame out = Frame::random(6, 4, depth, 3);
    const Frame before = out;
    const uint32_t result =
        c.inPlace ? instance.processFrame(out.data()) : instance.processFrameCopy(c.inputs, out.data());
    EXPECT_EQ(result, FF_FAIL) << c.what;
    // Failing is not enough: the output must also keep the bytes it had before the call.
    EXPECT_TRUE(framesEqual(before, out)) << c.what;
  }
}

}  // namespace zov::test
