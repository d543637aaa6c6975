// zovFrameLoop through plugMain while it records and while it plays back, which the settings lines
// of bench/plugins cannot show (play-back needs a take first), beside a memcpy of the same frame.
// Takes are 100 frames: at 1920x1080x32 that is 830 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zov/test/Frame.h"
#include "zov/test/PluginModule.h"

using zov::test::Frame;
using zov::test::PluginInstance;
using zov::test::PluginModule;

namespace {

constexpr uint32_t kTakeFrames = 100;

enum Parameter : uint32_t { kSample, kPlay, kShuttle, kMaxFrames, kPositioning, kPosition };

struct FrameSize {
  uint32_t width;
  uint32_t height;
  uint32_t depth;
};
constexpr FrameSize kSizes[] = {{1920, 1080, FF_DEPTH_32}, {1920, 1080, FF_DEPTH_24}};

// "/1920x1080x32": the end of a row's name, which scripts/bench pairs with the memcpy row.
std::string label(FrameSize size) {
  char text[40];
  std::snprintf(text, sizeof text, "/%ux%ux%d", size.width, size.height, size.depth == FF_DEPTH_32 ? 32 : 24);
  return text;
}

const PluginModule& module() { return PluginModule::load(ZOV_MODULE_zovFrameLoop); }

// Starts a new take of up to kTakeFrames frames: a frame with "Sample" off, then the take's first.
void newTake(PluginInstance& instance, Frame& frame) {
  instance.setParameter(kSample, 0.0f);
  instance.processFrame(frame.data());
  instance.setParameter(kSample, 1.0f);
  instance.processFrame(frame.data());
}

// Every frame timed is copied into a block of a take; takes of kTakeFrames restart untimed. A new
// take reuses the blocks of the one it replaces; on fresh memory each take has a new instance.
void record(benchmark::State& state, FrameSize size, bool freshMemory) {
  std::optional<PluginInstance> instance;
  Frame frame = Frame::random(size.width, size.height, size.depth, 3);
  const auto startTake = [&] {
    if (freshMemory || !instance) {
      instance.reset();
      instance.emplace(module(), size.width, size.height, size.depth);
      instance->setParameter(kMaxFrames, 1.0f);
    }
    newTake(*instance, frame);
  };
  startTake();
  if (!freshMemory) {  // a first take to reuse
    for (uint32_t f = 1; f < kTakeFrames; ++f) instance->processFrame(frame.data());
    startTake();
  }
  uint32_t taken = 1;
  uint32_t result = FF_SUCCESS;
  for (auto _ : state) {
    if (taken == kTakeFrames) {
      state.PauseTiming();
      startTake();
      taken = 1;
      state.ResumeTiming();
    }
    result |= instance->processFrame(frame.data());
    ++taken;
    benchmark::DoNotOptimize(frame.data());
  }
  if (result != FF_SUCCESS) state.SkipWithError("processing answered FF_FAIL");
}

// A take of kTakeFrames distinct frames, then play-back in shuttle mode at a speed, or at random positions.
void play(benchmark::State& state, FrameSize size, float shuttle, bool positions) {
  PluginInstance instance(module(), size.width, size.height, size.depth);
  instance.setParameter(kSample, 1.0f);
  Frame picture = Frame::random(size.width, size.height, size.depth, 5);
  for (uint32_t f = 0; f < kTakeFrames; ++f) {
    std::memcpy(picture.data(), &f, sizeof f);  // distinct frames, without making 100 random ones
    instance.processFrame(picture.data());
  }
  instance.setParameter(kSample, 0.0f);
  instance.setParameter(kPlay, 1.0f);
  instance.setParameter(kShuttle, shuttle);
  instance.setParameter(kPositioning, positions ? 1.0f : 0.0f);
  Frame frame(size.width, size.height, size.depth);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> anywhere(0.0f, 1.0f);
  uint32_t result = FF_SUCCESS;
  for (auto _ : state) {
    if (positions) instance.setParameter(kPosition, anywhere(rng));
    result |= instance.processFrame(frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  if (result != FF_SUCCESS) state.SkipWithError("processing answered FF_FAIL");
}

void copyFrame(benchmark::State& state, FrameSize size) {
  Frame from = Frame::random(size.width, size.height, size.depth, 1);
  Frame to(size.width, size.height, size.depth);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

// The same copies by plain memcpy between a frame and a take-sized ring of blocks, out of the cache
// as a take is: the floor for recording and play-back.
void copyWithTake(benchmark::State& state, FrameSize size, bool intoTake) {
  Frame frame = Frame::random(size.width, size.height, size.depth, 1);
  std::vector<std::vector<uint8_t>> take(kTakeFrames, std::vector<uint8_t>(frame.size(), 1));
  uint32_t at = 0;
  for (auto _ : state) {
    uint8_t* block = take[at].data();
    at = (at + 1) % kTakeFrames;
    if (intoTake)
      std::memcpy(block, frame.data(), frame.size());
    else
      std::memcpy(frame.data(), block, frame.size());
    benchmark::DoNotOptimize(block);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
}

void registerAll() {
  for (FrameSize size : kSizes) {
    const std::string at = label(size);
    const auto timed = [](benchmark::internal::Benchmark* b) {
      return b->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    // One take per repetition: fresh memory costs this machine tens of milliseconds a frame.
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/record, fresh memory" + at).c_str(), record, size, true))
        ->Iterations(kTakeFrames - 1);
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/record, later takes" + at).c_str(), record, size, false));
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/play forwards" + at).c_str(), play, size, 0.5625f, false));
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/play backwards" + at).c_str(), play, size, 0.4375f, false));
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/play at speed 8" + at).c_str(), play, size, 1.0f, false));
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/random positions" + at).c_str(), play, size, 0.5f, true));
    timed(benchmark::RegisterBenchmark(("take memcpy, into a take" + at).c_str(), copyWithTake, size, true));
    timed(benchmark::RegisterBenchmark(("take memcpy, out of a take" + at).c_str(), copyWithTake, size, false));
    timed(benchmark::RegisterBenchmark(("memcpy" + at).c_str(), copyFrame, size));
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
