// zovWaveTrace through plugMain over the scripted capture (a sound card would make the figures
// depend on the room): full-scale noise, the worst case for every mode, and a half-scale sine, at
// 1920x1080, beside a memcpy of the same frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zov/platform/ScriptedCapture.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginModule.h"

using zov::test::Frame;
using zov::test::PluginInstance;
using zov::test::PluginModule;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

struct Setting {
  const char* label;
  std::vector<std::pair<const char*, float>> values;
  bool sine = false;  // a 441 Hz sine at half scale instead of the noise
};

// The rows of plugins/zovWaveTrace/bench-settings.txt, and host values far outside 0..1.
const Setting kSettings[] = {
    {"default", {}},
    {"default, sine", {}, true},
    {"fill to zero line, sine", {{"Fill Mode", 1.0f}}, true},
    {"points", {{"Draw Lines", 0.0f}}},
    {"thick bars", {{"Pixel Height", 1.0f}}},
    {"fill to last row", {{"Fill Mode", 0.34f}, {"Scale", 1.0f}}},
    {"fill to first row", {{"Fill Mode", 0.67f}, {"Scale", 1.0f}}},
    {"fill to zero line", {{"Fill Mode", 1.0f}, {"Scale", 1.0f}}},
    {"vertical fill", {{"Fill Mode", 1.0f}, {"Scale", 1.0f}, {"Vertical", 1.0f}}},
    {"vertical lines", {{"Scale", 1.0f}, {"Vertical", 1.0f}}},
    {"huge scale lines", {{"Scale", 1000.0f}}},
    {"huge thickness", {{"Pixel Height", 1e6f}}},
};

const PluginModule& module() {
  static const PluginModule& m = [&]() -> const PluginModule& {
    const PluginModule& loaded = PluginModule::load(ZOV_MODULE_zovTestWaveTrace);
    loaded.call(FF_INITIALISE);
    return loaded;
  }();
  return m;
}

// One second of the signal, filling the ring.
void play(bool sine) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> noise(-32768, 32767);
  std::vector<int16_t> samples;
  for (int i = 0; i < 44100; ++i) {
    const auto v = sine ? static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * M_PI * i / 100.0)))
                        : static_cast<int16_t>(noise(random));
    samples.insert(samples.end(), {v, v});
  }
  zov::platform::scripted::deliver(samples.data(), samples.size() / 2);
}

void runPlugin(benchmark::State& state, const Setting* setting, uint32_t depth) {
  PluginInstance instance(module(), kWidth, kHeight, depth);
  play(setting->sine);
  for (const auto& [name, value] : setting->values) instance.setParameter(name, value);
  const Frame source = Frame::random(kWidth, kHeight, depth, 11);
  Frame output = source;
  uint32_t result = FF_SUCCESS;
  // The trace's cost does not depend on the picture under it: no refill between frames.
  for (auto _ : state) {
    result |= instance.processFrame(output.data());
    benchmark::DoNotOptimize(output.data());
  }
  if (result != FF_SUCCESS) state.SkipWithError("processing answered FF_FAIL");
}

void runMemcpy(benchmark::State& state, uint32_t depth) {
  const Frame from = Frame::random(kWidth, kHeight, depth, 1);
  Frame to(kWidth, kHeight, depth);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

std::string label(uint32_t depth) { return depth == FF_DEPTH_32 ? "1920x1080x32" : "1920x1080x24"; }

}  // namespace

int main(int argc, char** argv) {
  for (uint32_t depth : {uint32_t{FF_DEPTH_32}, uint32_t{FF_DEPTH_24}}) {
    for (const Setting& s : kSettings)
      benchmark::RegisterBenchmark(("zovWaveTrace/" + std::string(s.label) + "/" + label(depth)).c_str(), runPlugin, &s,
                                   depth)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    benchmark::RegisterBenchmark(("memcpy/" + label(depth)).c_str(), runMemcpy, depth)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
