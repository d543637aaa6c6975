// The entry point as a host sees it: every function code through plugMain of a loaded module.
#include <gtest/gtest.h>

#include <cstring>

#include "zov/test/Frame.h"
#include "zov/test/PluginModule.h"

using namespace zov::test;

namespace {

// The helpers return by reference what load hands out, so table rows and locals can hold the
// module without owning or closing it.
const PluginModule& allTypes() { return PluginModule::load(ZOV_MODULE_zovTestAllTypes); }
const PluginModule& empty() { return PluginModule::load(ZOV_MODULE_zovTestEmpty); }

TEST(Dispatch, FailedCreationAtLoadAnswersFailToEveryCode) {
  const PluginModule& broken = PluginModule::load(ZOV_MODULE_zovTestBroken);
  VideoInfoStruct video{4, 4, FF_DEPTH_32, 0};
  // Codes run one past 16, the last one a working module answers without failing (code 17 is
  // refused even there). With no plug-in object, code 16 must fail too. The argument points at a
  // real video record, so a code that reads its input as a structure finds readable memory.
  for (uint32_t code = 0; code <= 17; ++code) {
    EXPECT_TRUE(isFail(broken.call(code, hostPointer(&video), hostNumber(0)))) << "code " << code;
  }
}

TEST(Dispatch, InformationRecords) {
  const PluginModule& m = allTypes();
  const PluginInfoStruct& info = m.info();
  EXPECT_EQ(info.APIMajorVersion, 1u);
  EXPECT_EQ(info.APIMinorVersion, 0u);
  // An explicit length of four keeps the check from depending on a terminator after the
  // characters.
  EXPECT_EQ(std::string(info.uniqueID, 4), "ZV90");
  EXPECT_EQ(m.name(), "zovTestAllTypes");
  // The name above has 15 characters, so index 15 is the first byte after it and must hold the
  // terminator. The 16-character name at the end of this test is the opposite case, where no byte
  // is left for one.
  EXPECT_EQ(info.pluginName[15], '\0');
  EXPECT_EQ(info.pluginType, 0u);

  // Same pointers on every call, extended information 32 bytes after the information.
  EXPECT_EQ(ffPointer(m.call(FF_GETINFO)), ffPointer(m.call(FF_GETINFO)));
  // The casts to const char* make + 32 count bytes instead of whole records.
  EXPECT_EQ(static_cast<const char*>(ffPointer(m.call(FF_GETEXTENDEDINFO))),
            static_cast<const char*>(ffPointer(m.call(FF_GETINFO))) + 32);
  const PluginExtendedInfoStruct& extended = m.extendedInfo();
  EXPECT_EQ(extended.pluginMajorVersion, 1u);
  EXPECT_EQ(extended.pluginMinorVersion, 2u);
  EXPECT_STREQ(extended.description, "every parameter type");
  EXPECT_EQ(extended.freeFrameExtendedDataSize, 0u);
  EXPECT_EQ(extended.freeFrameExtendedDataBlock, nullptr);

  // A 16-character name fills the field with no terminator.
  EXPECT_EQ(std::string(empty().info().pluginName, 16), "zovTestEmptyName");
}

TEST(Dispatch, PluginWideCodes) {
  struct Case {
    const char* what;
    const PluginModule& module;
    uint32_t code;
    uint32_t param;
    uint32_t expected;
  };
  const PluginModule& a = allTypes();
  const PluginModule& e = empty();
  // Rows run in order against modules that stay loaded, so the initialise, deInitialise,
  // initialise rows form a sequence that ends with the plug-in initialised. Index rows probe the
  // count itself (12 is the first invalid index of a 12-row table) and the largest 32-bit value,
  // where a signed comparison would see -1 and let it through.
  const Case cases[] = {
      {"code 16", a, 16, 0, 1},
      {"code 16 with any argument", e, 16, 0x12345678, 1},
      {"code 17", a, 17, 0, FF_FAIL},
      {"code 0xFFFFFFFF", a, 0xFFFFFFFFu, 0, FF_FAIL},
      {"initialise", a, FF_INITIALISE, 0, 0},
      {"deInitialise", a, FF_DEINITIALISE, 0, 0},
      {"initialise again", a, FF_INITIALISE, 0, 0},
      {"parameter count", a, FF_GETNUMPARAMETERS, 0, 12},
      {"empty parameter count", e, FF_GETNUMPARAMETERS, 0, 0},
      {"type of a text row", a, FF_GETPARAMETERTYPE, 9, FF_TYPE_TEXT},
      {"type at the count", a, FF_GETPARAMETERTYPE, 12, FF_TYPE_STANDARD},
      {"type far past the count", a, FF_GETPARAMETERTYPE, 0xFFFFFFFFu, FF_TYPE_STANDARD},
      {"type in an empty table", e, FF_GETPARAMETERTYPE, 0, FF_TYPE_STANDARD},
      {"default at the count", a, FF_GETPARAMETERDEFAULT, 12, 0},
      {"capability 2", a, FF_GETPLUGINCAPS, FF_CAP_32BITVIDEO, 1},
      {"capability 15", a, FF_GETPLUGINCAPS, FF_CAP_COPYORINPLACE, 3},
      {"capability not listed", a, FF_GETPLUGINCAPS, 4, 0},
      {"default capabilities", e, FF_GETPLUGINCAPS, FF_CAP_32BITVIDEO, 0},
  };
  for (const Case& c : cases) {
    const FFMixed result = c.module.call(c.code, c.param);
    EXPECT_EQ(ffNumber(result), c.expected) << c.what;
#ifndef ZOV_FF_32BIT
    // In a 64-bit build the answer is as wide as a pointer while a number fills 32 bits of it.
    // Reading the whole as a pointer shows whether the other half was cleared: the count 12 must
    // read as 0x000000000000000C. The check is left out of 32-bit builds, where a shift by 32
    // would be as wide as the type itself.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ffPointer(result)) >> 32, 0u) << c.what << ": upper bytes not zero";
#endif
  }
}

TEST(Dispatch, ParameterNamesAndDefaults) {
  const PluginModule& a = allTypes();
  EXPECT_EQ(a.parameterName(0), "Switch");
  // This name is 15 characters long, so the comparison shows that its last character survives the
  // trip.
  EXPECT_EQ(a.parameterName(11), "Fifteen Chars A");
  EXPECT_EQ(a.parameterName(12), "INVALID");
  EXPECT_EQ(a.parameterName(0xFFFFFFFFu), "INVALID");
  EXPECT_EQ(empty().parameterName(0), "INVALID");
  EXPECT_EQ(a.parameterDefault(2), 0.5f);
  EXPECT_EQ(a.parameterDefault(3), 1.0f);
  // Compared as a raw word, because a float comparison would also accept -0.0. All bits zero is
  // exactly 0.0f.
  EXPECT_EQ(ffNumber(a.call(FF_GETPARAMETERDEFAULT, 12)), 0u);
}

TEST(Dispatch, InstantiateByDepthCode) {
  const uint32_t results[] = {0, 1, 2};
  for (uint32_t depth : results) {
    PluginInstance instance(allTypes(), 8, 4, depth);
    EXPECT_TRUE(instance.valid()) << "depth " << depth;
    EXPECT_NE(ffPointer(instance.id()), nullptr);
  }
  // Code 3 is refused here although createFrameBuffer knows it as the 8-bit format, so having a
  // pixel format is not enough for a depth to be accepted for an instance.
  for (uint32_t depth : {3u, 4u, 0xFFFFFFFFu}) {
    PluginInstance refused(allTypes(), 8, 4, depth);
    EXPECT_FALSE(refused.valid()) << "depth " << depth;
  }
  PluginInstance plain(empty(), 8, 4, FF_DEPTH_32);
  EXPECT_TRUE(plain.valid());
}

TEST(Dispatch, InstantiateAllocationFailureAnswersFail) {
  // The width 0xBAD is what triggers the failure: the same plug-in accepts this depth at other
  // sizes. The failure has to arrive as an answer the wrapper sees as invalid, not as an exception
  // leaving the module.
  PluginInstance failing(allTypes(), 0xBAD, 4, FF_DEPTH_32);
  EXPECT_FALSE(failing.valid());
}

TEST(Dispatch, NullInstanceIsAHostMistakeNotACrash) {
  const PluginModule& a = allTypes();
  uint8_t frame[16] = {};
  SetParameterStruct set{};
  ProcessFrameCopyStruct copy{};
  const FFMixed none = ffFromPointer(nullptr);
  EXPECT_TRUE(isFail(a.call(FF_PROCESSFRAME, hostPointer(frame), none)));
  EXPECT_TRUE(isFail(a.call(FF_SETPARAMETER, hostPointer(&set), none)));
  EXPECT_TRUE(isFail(a.call(FF_GETPARAMETER, hostNumber(0), none)));
  EXPECT_TRUE(isFail(a.call(FF_PROCESSFRAMECOPY, hostPointer(&copy), none)));
  // This code answers a string pointer, so its refusal is an empty string that a host can print,
  // where the codes above answer FF_FAIL.
  EXPECT_STREQ(static_cast<const char*>(ffPointer(a.call(FF_GETPARAMETERDISPLAY, hostNumber(0), none))), "");
  // Releasing nothing counts as success, much as free accepts a null pointer.
  EXPECT_EQ(ffNumber(a.call(FF_DEINSTANTIATE, hostNumber(0), none)), FF_SUCCESS);
}

TEST(Dispatch, InstanceParameterCodes) {
  PluginInstance instance(allTypes(), 320, 240, FF_DEPTH_32);
  ASSERT_TRUE(instance.valid());
  for (uint32_t i = 0; i < 12; ++i) {
    // Row 9 is left out because its word is an address, and comparing that as a float would mean
    // nothing.
    if (i == 9) continue;  // the text row holds a pointer
    EXPECT_EQ(instance.getParameter(i), allTypes().parameterDefault(i)) << "row " << i;
  }

  // Values are stored unchanged, outside 0..1 too.
  EXPECT_EQ(instance.setParameter(8, 2.0f), FF_SUCCESS);
  EXPECT_EQ(instance.getParameter(8), 2.0f);
  EXPECT_EQ(instance.setParameter(8, -0.125f), FF_SUCCESS);
  EXPECT_EQ(instance.getParameter(8), -0.125f);

  // At or past the count: FF_FAIL, 0.0, an empty text; nothing changes.
  EXPECT_EQ(instance.setParameter(12, 0.75f), FF_FAIL);
  EXPECT_EQ(instance.setParameter(0xFFFFFFFFu, 0.75f), FF_FAIL);
  EXPECT_EQ(ffNumber(instance.getParameterWord(12)), 0u);
  EXPECT_EQ(instance.display(12), "");
  // Looks at the other rows again after the refused writes, in case an index past the count landed
  // in one of them. Row 8 is left out as well, since it was changed on purpose above.
  for (uint32_t i = 0; i < 12; ++i) {
    if (i == 8 || i == 9) continue;
    EXPECT_EQ(instance.getParameter(i), allTypes().parameterDefault(i)) << "row " << i;
  }

  // A text parameter keeps the very pointer the host passed.
  static const char label[] = "hello";
  EXPECT_EQ(instance.setText(9, label), FF_SUCCESS);
  // This compares addresses, not characters. The instance holds no copy here, so a host must keep
  // the text alive while the parameter refers to it; label is static for that reason.
  EXPECT_EQ(ffPointer(instance.getParameterWord(9)), label);
  EXPECT_EQ(instance.displayPointer(9), label);

  // With an empty table index 0 is already at the count, so the smallest index must be refused
  // like any other.
  PluginInstance none(empty(), 4, 4, FF_DEPTH_32);
  EXPECT_EQ(none.setParameter(0, 1.0f), FF_FAIL);
  EXPECT_EQ(ffNumber(none.getParameterWord(0)), 0u);
  EXPECT_EQ(none.display(0), "");
}

TEST(Dispatch, ProcessingReachesTheInstance) {
  for (uint32_t depth : {0u, 1u, 2u}) {
    PluginInstance instance(allTypes(), 5, 3, depth);
    Frame in = Frame::random(5, 3, depth, 7);
    Frame out(5, 3, depth);
    // The copy is made before either call, so both calls start from the same pixels and their
    // results can be compared byte for byte.
    Frame inPlace = in;
    EXPECT_EQ(instance.processFrameCopy({in.data()}, out.data()), FF_SUCCESS);
    EXPECT_EQ(instance.processFrame(inPlace.data()), FF_SUCCESS);
    EXPECT_TRUE(framesEqual(out, inPlace)) << "depth " << depth;
    // (4, 2) is the last pixel of a 5 by 3 frame, so processing that stops short shows here.
    const ffPixel before = in.pixel(4, 2);
    const ffPixel after = out.pixel(4, 2);
    // The plug-in inverts. At depth 0 red is stored in five bits, so the low three bits of the
    // result are lost: red 200 gives 255 - 200 = 55, which is stored and read back as 48. The
    // other depths keep 55.
    EXPECT_EQ(after.red, depth == 0 ? (255 - before.red) & 0xF8 : 255 - before.red);
  }

  // The framework's defaults do not serve processing and touch nothing.
  PluginInstance plain(empty(), 2, 2, FF_DEPTH_32);
  Frame frame = Frame::random(2, 2, FF_DEPTH_32, 1);
  const Frame untouched = frame;
  EXPECT_EQ(plain.processFrame(frame.data()), FF_FAIL);
  EXPECT_EQ(plain.processFrameCopy({untouched.data()}, frame.data()), FF_FAIL);
  EXPECT_TRUE(framesEqual(untouched, frame));
}

}  // namespace
