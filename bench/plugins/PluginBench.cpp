// Every built plug-in module through plugMain, as a host drives it: default parameters and the
// heavy settings a plug-in lists in plugins/<name>/bench-settings.txt, at 640x480 and 1920x1080,
// 32-bit and (where the plug-in declares it) 24-bit, and at 3840x2160x32 both on one thread and on
// the worker pool's threads (ZOV_THREADS, or every core), beside a memcpy of the same frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OneThreadModules.h"
#include "zov/WorkerPool.h"
#include "zov/host/SettingsFile.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginModule.h"

namespace fs = std::filesystem;
using zov::test::Frame;
using zov::test::PluginInstance;
using zov::test::PluginModule;

namespace {

// main has registerAll scan the module folder, load the plug-ins and register rows for their
// settings, depths and frame sizes, and only then lets the library run them. Settings files are
// read during registration, so a bad one ends the program before anything is timed. runPlugin
// later builds an instance, applies one Setting to it and times the processing. Rows keep a
// pointer to their module, which must therefore stay loaded until the run is over.
struct Setting {
  std::string label;
  std::vector<std::pair<std::string, float>> values;  // parameter name, host value
};

// A host value from a settings file: a number, on or off, or a bare name for on.
float hostValue(const zov::host::SettingsItem& item) {
  if (!item.value || *item.value == "on") return 1.0f;
  if (*item.value == "off") return 0.0f;
  float value = 0;
  const std::string& text = *item.value;
  // The number must use up the whole text: "0.5x" parses as 0.5 but stops at the x, so it is
  // refused, as is an empty value. The exception travels through readSettings and registerAll to
  // main.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw std::invalid_argument("\"" + item.text() + "\": a benchmark takes one number, on or off");
  return value;
}

// The default row, then one per line of the plug-in's bench-settings.txt, if it has one.
std::vector<Setting> readSettings(const fs::path& file) {
  // The default row carries no values, so runPlugin leaves the instance's parameters as they were
  // created.
  std::vector<Setting> settings{{"default", {}}};
  if (!fs::exists(file)) return settings;
  for (const zov::host::SettingsLine& line : zov::host::readSettingsFile(file.string())) {
    Setting setting{line.label, {}};
    for (const zov::host::SettingsItem& item : line.items) setting.values.emplace_back(item.name, hostValue(item));
    settings.push_back(std::move(setting));
  }
  return settings;
}

struct FrameSize {
  uint32_t width;
  uint32_t height;
};
constexpr FrameSize kSizes[] = {{640, 480}, {1920, 1080}};
constexpr FrameSize kLargest = {3840, 2160};
// A 4K frame takes long enough that a shorter measuring time still gives many frames.
constexpr double kLargestMinSeconds = 0.25;

std::string label(FrameSize size, uint32_t depth) {
  // The depth constant is the index, so it must be below 4; a depth of 2 at 640x480 gives
  // "640x480x32".
  const int bits[] = {16, 24, 32, 8};
  return std::to_string(size.width) + "x" + std::to_string(size.height) + "x" + std::to_string(bits[depth]);
}

void runPlugin(benchmark::State& state, const PluginModule* module, Setting setting, FrameSize size, uint32_t depth,
               const char* threads) {
  const ThreadSetting threadSetting(threads);
  PluginInstance instance(*module, size.width, size.height, depth);
  if (!instance.valid()) {
    state.SkipWithError("instantiate refused");
    return;
  }
  for (const auto& [name, value] : setting.values) {
    try {
      instance.setParameter(name, value);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  const uint32_t inputs = std::max<uint32_t>(1, module->caps(FF_CAP_MINIMUMINPUTFRAMES));
  const bool copy =
      module->caps(FF_CAP_PROCESSFRAMECOPY) == 1 && (module->caps(FF_CAP_COPYORINPLACE) == 2 || inputs > 1);
  std::vector<Frame> sources;
  for (uint32_t i = 0; i < inputs; ++i) sources.push_back(Frame::random(size.width, size.height, depth, 11 + i));
  std::vector<const void*> pointers;
  for (const Frame& f : sources) pointers.push_back(f.data());
  Frame output(size.width, size.height, depth);
  uint32_t result = FF_SUCCESS;
  // A host hands over a fresh picture each time; the refill is not what we measure. A plug-in that
  // leaves the frame alone takes so little time that the library would run millions of untimed
  // refills to fill its measuring time: past kRefillBudget of them it gets its own output again.
  constexpr auto kRefillBudget = std::chrono::seconds(2);
  std::chrono::steady_clock::duration refilling{};
  for (auto _ : state) {
    if (copy) {
      result |= instance.processFrameCopy(pointers, output.data());
    } else {
      if (refilling < kRefillBudget) {
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(output.data(), sources[0].data(), output.size());
        refilling += std::chrono::steady_clock::now() - start;
        state.ResumeTiming();
      }
      result |= instance.processFrame(output.data());
    }
    benchmark::DoNotOptimize(output.data());
  }
  if (result != FF_SUCCESS) state.SkipWithError("processing answered FF_FAIL");
}

void runMemcpy(benchmark::State& state, FrameSize size, uint32_t depth) {
  Frame from = Frame::random(size.width, size.height, depth, 1);
  Frame to(size.width, size.height, depth);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void registerAll(OneThreadCopies& copies) {
  std::vector<fs::path> modules;
  for (const auto& entry : fs::directory_iterator(ZOV_MODULE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".so" && name.rfind("zov", 0) == 0 && name.rfind("zovTest", 0) != 0)
      modules.push_back(entry.path());
  }
  std::sort(modules.begin(), modules.end());

  // What the original modules' pools start with: the environment's count, or every core.
  const int poolThreads =
      chooseThreadCount(std::getenv("ZOV_THREADS"), static_cast<int>(std::thread::hardware_concurrency()));
  bool used24 = false;
  for (const fs::path& path : modules) {
    const PluginModule& module = PluginModule::load(path.string());
    const std::string name = path.stem().string();
    const std::vector<Setting> settings = readSettings(fs::path(ZOV_PLUGIN_SOURCE_DIR) / name / "bench-settings.txt");
    std::vector<uint32_t> depths;
    if (module.caps(FF_CAP_32BITVIDEO)) depths.push_back(FF_DEPTH_32);
    if (module.caps(FF_CAP_24BITVIDEO)) depths.push_back(FF_DEPTH_24), used24 = true;
    for (uint32_t depth : depths)
      for (FrameSize size : kSizes)
        for (const Setting& setting : settings)
          benchmark::RegisterBenchmark((name + "/" + setting.label + "/" + label(size, depth)).c_str(), runPlugin,
                                       &module, setting, size, depth, nullptr)
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
    if (!module.caps(FF_CAP_32BITVIDEO)) continue;
    const PluginModule& oneThread = copies.load(path);
    const std::string threads = std::to_string(poolThreads) + (poolThreads == 1 ? " thread/" : " threads/");
    for (const Setting& setting : settings) {
      const std::string row = name + "/" + setting.label + "/";
      benchmark::RegisterBenchmark((row + "1 thread/" + label(kLargest, FF_DEPTH_32)).c_str(), runPlugin, &oneThread,
                                   setting, kLargest, uint32_t{FF_DEPTH_32}, "1")
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(kLargestMinSeconds);
      benchmark::RegisterBenchmark((row + threads + label(kLargest, FF_DEPTH_32)).c_str(), runPlugin, &module, setting,
                                   kLargest, uint32_t{FF_DEPTH_32}, nullptr)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(kLargestMinSeconds);
    }
  }
  for (uint32_t depth : {uint32_t{FF_DEPTH_32}, uint32_t{FF_DEPTH_24}}) {
    if (depth == FF_DEPTH_24 && !used24) continue;
    for (FrameSize size : kSizes)
      benchmark::RegisterBenchmark(("memcpy/" + label(size, depth)).c_str(), runMemcpy, size, depth)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  benchmark::RegisterBenchmark(("memcpy/" + label(kLargest, FF_DEPTH_32)).c_str(), runMemcpy, kLargest,
                               uint32_t{FF_DEPTH_32})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<OneThreadCopies> copies;
  try {
    copies.emplace();
    registerAll(*copies);
  } catch (const std::exception& error) {  // a settings file that is not one, a module that does not load
    std::cerr << "bench_plugins: " << error.what() << "\n";
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
