// zovCueSender's cost per frame through plugMain, without the refill the generic plug-in bench
// pauses the clock for: it never touches the picture, so a frame costs well under a microsecond.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "zov/test/Frame.h"
#include "zov/test/PluginModule.h"

using zov::test::Frame;
using zov::test::PluginInstance;
using zov::test::PluginModule;

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// changing: the number of controls and triggers that change on every frame.
void cueSender(benchmark::State& state, int changing) {
  PluginInstance instance(PluginModule::load(ZOV_MODULE_zovCueSender), kWidth, kHeight, FF_DEPTH_32);
  Frame frame = Frame::random(kWidth, kHeight, FF_DEPTH_32, 3);
  instance.setParameter("Control 01", 0.3f);
  instance.setParameter("Trigger 02", 1.0f);
  uint32_t result = instance.processFrame(frame.data());
  float value = 0.0f;
  for (auto _ : state) {
    value = 1.0f - value;
    for (int i = 1; i <= changing; ++i) {
      instance.setParameter("Control 0" + std::to_string(i), value);
      instance.setParameter("Trigger 0" + std::to_string(i), value);
    }
    result |= instance.processFrame(frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  if (result != FF_SUCCESS) state.SkipWithError("processing answered FF_FAIL");
}

void copyFrame(benchmark::State& state) {
  Frame from = Frame::random(kWidth, kHeight, FF_DEPTH_32, 1);
  Frame to(kWidth, kHeight, FF_DEPTH_32);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Where a device exists the plug-in may write its device file: keep that out of the caller's folder.
  std::string folder = (std::filesystem::temp_directory_path() / "zovCueSender-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  std::filesystem::current_path(folder);

  benchmark::RegisterBenchmark("zovCueSender/nothing changed/1920x1080x32", cueSender, 0)
      ->Unit(benchmark::kMicrosecond);
  // Setting the sixteen parameters through plugMain is part of these rows.
  benchmark::RegisterBenchmark("zovCueSender/all change/1920x1080x32", cueSender, 8)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("memcpy/1920x1080x32", copyFrame)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
