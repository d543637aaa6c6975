// Every built plug-in, present and future, over frames that start at each byte offset 0 to 7: hosts
// hand over any address, so the bytes must be those of an aligned frame, and the sanitizer build
// sees any misaligned access or any byte touched past the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zov/test/BuiltModules.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginModule.h"
#include "zov/test/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using zov::test::Frame;
using zov::test::PluginModule;

// Plug-ins whose pixels may come from a device (a sound input): only run, not compared.
const std::set<std::string> kDeviceOutput = {"zovWaveTrace"};

constexpr size_t kLargestOffset = 7;

struct Size {
  uint32_t width;
  uint32_t height;
};
// One pixel, a width under every vector's step, one over two steps with a tail, and one of two bands of
// 256 columns and one column more, whose loads near the right edge must stop short of the frame's end.
constexpr Size kSizes[] = {{1, 1}, {7, 3}, {37, 4}, {513, 2}};

// A frame's bytes placed at an offset in a block of exactly that much, so the sanitizers see the end.
class PlacedFrame {
 public:
  PlacedFrame(const Frame& frame, size_t offset) : offset_(offset), block_(offset + frame.size()) {
    std::memcpy(data(), frame.data(), frame.size());
  }
  uint8_t* data() { return block_.data() + offset_; }
  std::vector<uint8_t> bytes() const { return {block_.begin() + static_cast<ptrdiff_t>(offset_), block_.end()}; }

 private:
  size_t offset_;
  std::vector<uint8_t> block_;
};

// What one instance gives for two frames in place and then one copy, its inputs at one offset and
// its output at another; answers and bytes, in order.
struct Outcome {
  bool valid = false;
  std::vector<uint32_t> answers;
  std::vector<std::vector<uint8_t>> frames;
  bool operator==(const Outcome&) const = default;
};

Outcome runAt(const PluginModule& module, Size size, uint32_t depth, size_t offset, uint32_t seed) {
  Outcome outcome;
  zov::test::PluginInstance instance(module, size.width, size.height, depth);
  outcome.valid = instance.valid();
  if (!outcome.valid) return outcome;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (uint32_t i = 0; i < module.parameterCount(); ++i) instance.setParameter(i, value(random));
  if (module.caps(FF_CAP_MINIMUMINPUTFRAMES) < 2) {
    for (uint32_t n = 0; n < 2; ++n) {
      PlacedFrame frame(Frame::random(size.width, size.height, depth, seed + n), offset);
      outcome.answers.push_back(instance.processFrame(frame.data()));
      outcome.frames.push_back(frame.bytes());
    }
  }
  if (module.caps(FF_CAP_PROCESSFRAMECOPY) != 0) {
    const uint32_t inputCount = std::max<uint32_t>(1, module.caps(FF_CAP_MINIMUMINPUTFRAMES));
    std::vector<PlacedFrame> inputs;
    std::vector<const void*> pointers;
    for (uint32_t n = 0; n < inputCount; ++n)
      inputs.emplace_back(Frame::random(size.width, size.height, depth, seed + 10 + n), offset);
    for (PlacedFrame& input : inputs) pointers.push_back(input.data());
    PlacedFrame output(Frame::random(size.width, size.height, depth, seed + 20), (offset + 3) % (kLargestOffset + 1));
    outcome.answers.push_back(instance.processFrameCopy(pointers, output.data()));
    outcome.frames.push_back(output.bytes());
  }
  return outcome;
}

class EveryPlugin : public testing::TestWithParam<std::string> {
  zov::test::InTemporaryFolder folder_{"zovFrameOffsets-"};
};

TEST_P(EveryPlugin, GivesTheSameBytesAtEveryFrameOffset) {
  const std::string name = GetParam();
  const PluginModule& module = PluginModule::load((fs::path(ZOV_MODULE_DIR) / (name + ZOV_MODULE_SUFFIX)).string());
  module.call(FF_INITIALISE);
  const bool compared = !kDeviceOutput.contains(name);
  bool anyInstance = false;
  for (uint32_t depth : {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32}) {
    if (module.caps(depth) == 0) continue;  // the capability codes for depths are the depth codes
    for (const Size size : kSizes) {
      const uint32_t seed = depth * 100 + size.width;
      const Outcome aligned = runAt(module, size, depth, 0, seed);
      anyInstance = anyInstance || aligned.valid;
      for (size_t offset = 1; offset <= kLargestOffset; ++offset) {
        SCOPED_TRACE(testing::Message() << "depth code " << depth << ", " << size.width << "x" << size.height
                                        << ", offset " << offset);
        const Outcome placed = runAt(module, size, depth, offset, seed);
        if (compared) {
          EXPECT_TRUE(placed == aligned) << "differs from the frame at offset 0";
        }
      }
    }
  }
  EXPECT_TRUE(anyInstance) << "no instance at any size or depth: nothing was checked";
}

INSTANTIATE_TEST_SUITE_P(Modules, EveryPlugin,
                         testing::ValuesIn(zov::test::modulesIn(ZOV_MODULE_DIR, ZOV_MODULE_SUFFIX)),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
