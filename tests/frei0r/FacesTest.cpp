// Each built plug-in gives the same bytes through its frei0r module as through its FreeFrame
// module, for the same parameter values over the same frames, on every target we build; only the
// alpha differs where it is incidental, as frei0r hosts keep input 0's.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "zov/test/Frei0rModule.h"
#include "zov/test/PluginModule.h"

namespace {

namespace fs = std::filesystem;
using zov::test::Frei0rModule;

// Small frames with odd-looking sides (frei0r hosts use multiples of 8, the adapter needs none).
constexpr uint32_t kWidth = 24, kHeight = 10, kFrames = 3;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

// The plug-ins whose modules are built here, but for those that talk to devices (MIDI, sound):
// a test cannot give both faces the same device, so real programs compare those.
std::vector<std::string> pixelPlugins() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(ZOV_MODULE_DIR) / "frei0r-1")) {
    const std::string name = entry.path().stem().string();
    if (name.starts_with("zovTest") || name == "zovCueSender" || name == "zovWaveTrace") continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint32_t> randomFrame(std::mt19937& random) {
  std::vector<uint32_t> pixels(kPixels);
  for (uint32_t& p : pixels) p = static_cast<uint32_t>(random());
  return pixels;
}

class Faces : public testing::TestWithParam<std::string> {};

TEST_P(Faces, GiveTheSameBytes) {
  const std::string name = GetParam();
  const auto& freeFrame =
      zov::test::PluginModule::load((fs::path(ZOV_MODULE_DIR) / "freeframe" / (name + ZOV_MODULE_SUFFIX)).string());
  const Frei0rModule& frei0r =
      Frei0rModule::load((fs::path(ZOV_MODULE_DIR) / "frei0r-1" / (name + ZOV_MODULE_SUFFIX)).string());
  const bool mixer = freeFrame.caps(FF_CAP_MINIMUMINPUTFRAMES) >= 2;
  f0r_plugin_info_t info{};
  frei0r.getPluginInfo(&info);
  ASSERT_EQ(info.plugin_type, mixer ? F0R_PLUGIN_TYPE_MIXER2 : F0R_PLUGIN_TYPE_FILTER);
  ASSERT_EQ(static_cast<uint32_t>(info.num_params), freeFrame.parameterCount());

  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    freeFrame.call(FF_INITIALISE);
    zov::host::Instance host(freeFrame, kWidth, kHeight, FF_DEPTH_32, 1);
    ASSERT_TRUE(host.valid());
    f0r_instance_t instance = frei0r.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);

    // Every parameter at a value of its own; a switch is given as frei0r passes one.
    std::uniform_real_distribution<double> value(0.0, 1.0);
    for (uint32_t i = 0; i < freeFrame.parameterCount(); ++i) {
      double v = value(random);
      if (freeFrame.parameterType(i) == FF_TYPE_BOOLEAN) v = v >= 0.5 ? 1.0 : 0.0;
      host.setParameter(i, static_cast<float>(v));
      frei0r.setParamValue(instance, &v, static_cast<int>(i));
    }

    for (uint32_t n = 0; n < kFrames; ++n) {
      const std::vector<uint32_t> in0 = randomFrame(random), in1 = randomFrame(random);
      std::vector<uint32_t> expected(kPixels, 0), actual(kPixels, 0);
      uint32_t answer;
      if (mixer) {
        const void* inputs[2] = {in0.data(), in1.data()};
        answer = host.processFrameCopy(inputs, expected.data());
        frei0r.update2(instance, n * 0.04, in0.data(), in1.data(), nullptr, actual.data());
      } else {
        expected = in0;
        answer = host.processFrame(expected.data());
        frei0r.update(instance, n * 0.04, in0.data(), actual.data());
      }
      if (answer == FF_FAIL) expected = in0;  // what a frei0r host gets for a failed frame
      if (!zov::test::frei0rKeepsAlpha(name))
        for (size_t i = 0; i < kPixels; ++i) expected[i] = (expected[i] & 0xFFFFFFu) | (in0[i] & 0xFF000000u);
      ASSERT_EQ(std::memcmp(expected.data(), actual.data(), kPixels * 4), 0) << "frame " << n;
    }
    frei0r.destruct(instance);
    freeFrame.call(FF_DEINITIALISE);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPixelPlugin, Faces, testing::ValuesIn(pixelPlugins()),
                         [](const auto& info) { return info.param; });

}  // namespace
