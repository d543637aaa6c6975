// Every built plug-in called as 32-bit Windows hosts may call it: that system promises a program's
// functions only 4-byte stack alignment, so plugMain must give the same bytes, and not crash, when
// entered with the stack 4, 8 or 12 bytes off the 16 that the compiler's own calls keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "zov/FreeFrame.h"
#include "zov/platform/Library.h"
#include "zov/test/BuiltModules.h"
#include "zov/test/Frame.h"
#include "zov/test/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using zov::test::Frame;
using Entry = FFMixed(ZOV_FF_CALL*)(uint32_t, FFMixed, FFMixed);

// Calls entry with the stack pointer at 16n - (skew + 12) at the call: skew 0, 12 and 8 leave it 4, 8
// and 12 bytes off alignment.
FFMixed callSkewed(Entry entry, uint32_t skew, uint32_t code, FFMixed param, FFMixed instance) {
  const uint32_t arguments[3] = {code, param, instance};
  FFMixed result;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl %[skew], %%esp\n\t"
      "pushl 8(%[arguments])\n\t"
      "pushl 4(%[arguments])\n\t"
      "pushl 0(%[arguments])\n\t"
      "call *%[entry]\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result)
      : [entry] "r"(entry), [arguments] "r"(arguments), [skew] "r"(skew)
      : "esi", "ecx", "edx", "memory", "cc");
  return result;
}

// What a run of three frames gives through entry, called skewed (or aligned for a skew of none).
struct Outcome {
  uint32_t instantiated;
  std::vector<uint32_t> answers;
  std::vector<Frame> frames;
};

Outcome run(Entry entry, const uint32_t* skew) {
  const auto call = [&](uint32_t code, FFMixed param, FFMixed instance) {
    return skew ? callSkewed(entry, *skew, code, param, instance) : entry(code, param, instance);
  };
  Outcome outcome{};
  call(FF_INITIALISE, ffFromNumber(0), ffFromNumber(0));
  uint32_t depth = FF_DEPTH_32;  // the capability codes for depths are the depth codes
  for (uint32_t candidate : {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32})
    if (ffNumber(call(FF_GETPLUGINCAPS, ffFromNumber(candidate), ffFromNumber(0))) == 1) depth = candidate;
  VideoInfoStruct video{64, 48, depth, 0};
  const FFMixed instance = call(FF_INSTANTIATE, ffFromPointer(&video), ffFromNumber(0));
  outcome.instantiated = ffNumber(instance);
  if (outcome.instantiated == FF_FAIL) return outcome;
  for (uint32_t i = 0; i < 3; ++i) {
    Frame frame = Frame::random(64, 48, depth, 40 + i);
    outcome.answers.push_back(ffNumber(call(FF_PROCESSFRAME, ffFromPointer(frame.data()), instance)));
    outcome.frames.push_back(std::move(frame));
  }
  call(FF_DEINSTANTIATE, ffFromNumber(0), instance);
  return outcome;
}

class EveryPlugin : public testing::TestWithParam<std::string> {
  zov::test::InTemporaryFolder folder_{"zovStackAlignment-"};
};

TEST_P(EveryPlugin, GivesTheSameBytesWithTheStackOffAlignment) {
  const std::string name = GetParam();
  std::string error;
  zov::platform::LibraryHandle library =
      zov::platform::loadLibrary((fs::path(ZOV_MODULE_DIR) / (name + ZOV_MODULE_SUFFIX)).string(), error);
  ASSERT_NE(library, nullptr) << error;
  const auto entry = reinterpret_cast<Entry>(zov::platform::librarySymbol(library, "plugMain"));
  ASSERT_NE(entry, nullptr);
  const Outcome aligned = run(entry, nullptr);
  EXPECT_NE(aligned.instantiated, FF_FAIL);
  // The sound a device gives is not the same twice: its frames are only run.
  const bool compared = name != "zovWaveTrace";
  for (const uint32_t skew : {0u, 12u, 8u}) {
    SCOPED_TRACE(testing::Message() << "skew " << skew);
    const Outcome skewed = run(entry, &skew);
    EXPECT_NE(skewed.instantiated, FF_FAIL);
    EXPECT_EQ(skewed.answers, aligned.answers);
    if (!compared) continue;
    ASSERT_EQ(skewed.frames.size(), aligned.frames.size());
    for (size_t i = 0; i < aligned.frames.size(); ++i)
      EXPECT_TRUE(skewed.frames[i].bytes() == aligned.frames[i].bytes()) << "frame " << i;
  }
  // Left loaded, as hosts keep their plug-ins.
}

INSTANTIATE_TEST_SUITE_P(Modules, EveryPlugin,
                         testing::ValuesIn(zov::test::modulesIn(ZOV_MODULE_DIR, ZOV_MODULE_SUFFIX)),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
