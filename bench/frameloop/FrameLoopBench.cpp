// zovFrameLoop through plugMain while it records and while it plays back, which the settings lines
// of bench/plugins cannot show (play-back needs a take first), beside a memcpy of the same frame.
// Takes are 100 frames: at 1920x1080x32 that is 830 MB, and as much again for the memcpy rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zov/test/Frame.h"
#include "zov/test/PluginModule.h"

using zov::test::Frame;
using zov::test::PluginInstance;
using zov::test::PluginModule;

namespace {

constexpr uint32_t kTakeFrames = 100;
constexpr uint32_t kFreshFrames = 30;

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

// Starts a new take: a frame with "Sample" off, then the take's first.
void newTake(PluginInstance& instance, Frame& frame) {
  instance.setParameter(kSample, 0.0f);
  instance.processFrame(frame.data());
  instance.setParameter(kSample, 1.0f);
  instance.processFrame(frame.data());
}

// What the rows of one frame size share, made once: fresh memory costs this machine seconds a take.
struct Workbench {
  FrameSize size;
  PluginInstance instance;                 // holds a take of kTakeFrames distinct frames
  std::vector<std::vector<uint8_t>> ring;  // kTakeFrames blocks for plain memcpy
  Frame frame;

  explicit Workbench(FrameSize s)
      : size(s), instance(module(), s.width, s.height, s.depth), frame(Frame::random(s.width, s.height, s.depth, 5)) {
    instance.setParameter(kMaxFrames, 1.0f);
    instance.setParameter(kSample, 1.0f);
    for (uint32_t f = 0; f < kTakeFrames; ++f) {
      std::memcpy(frame.data(), &f, sizeof f);  // distinct frames, without making 100 random ones
      instance.processFrame(frame.data());
    }
    instance.setParameter(kSample, 0.0f);
    ring.assign(kTakeFrames, std::vector<uint8_t>(frame.size(), 1));
  }
};

// The rows run size by size, so one workbench at a time is enough.
Workbench& workbench(FrameSize size) {
  static std::unique_ptr<Workbench> bench;
  if (!bench || bench->size.width != size.width || bench->size.height != size.height ||
      bench->size.depth != size.depth) {
    bench.reset();
    bench = std::make_unique<Workbench>(size);
  }
  return *bench;
}

// Every frame timed is copied into a fresh block: each take of kFreshFrames has a new instance. Paced,
// the frames come as a host's at 60 per second (the wait untimed); unpaced, back to back, faster than
// the kernel hands out fresh memory.
void recordFresh(benchmark::State& state, FrameSize size, bool paced) {
  Frame frame = Frame::random(size.width, size.height, size.depth, 3);
  std::optional<PluginInstance> instance;
  uint32_t taken = kFreshFrames;
  uint32_t result = FF_SUCCESS;
  for (auto _ : state) {
    if (taken == kFreshFrames) {
      state.PauseTiming();
      instance.reset();
      instance.emplace(module(), size.width, size.height, size.depth);
      instance->setParameter(kSample, 1.0f);
      taken = 0;
      state.ResumeTiming();
    }
    if (paced) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
      state.ResumeTiming();
    }
    result |= instance->processFrame(frame.data());
    ++taken;
    benchmark::DoNotOptimize(frame.data());
  }
  if (result != FF_SUCCESS) state.SkipWithError("processing answered FF_FAIL");
}

// Every frame timed is copied into a reused block of a take; takes of kTakeFrames restart untimed,
// and the last is completed so that the play-back rows find a full take.
void recordAgain(benchmark::State& state, FrameSize size) {
  Workbench& bench = workbench(size);
  newTake(bench.instance, bench.frame);
  uint32_t taken = 1;
  uint32_t result = FF_SUCCESS;
  for (auto _ : state) {
    if (taken == kTakeFrames) {
      state.PauseTiming();
      newTake(bench.instance, bench.frame);
      taken = 1;
      state.ResumeTiming();
    }
    result |= bench.instance.processFrame(bench.frame.data());
    ++taken;
    benchmark::DoNotOptimize(bench.frame.data());
  }
  for (; taken < kTakeFrames; ++taken) bench.instance.processFrame(bench.frame.data());
  bench.instance.setParameter(kSample, 0.0f);
  if (result != FF_SUCCESS) state.SkipWithError("processing answered FF_FAIL");
}

// Play-back of the take in shuttle mode at a speed, or at random positions.
void play(benchmark::State& state, FrameSize size, float shuttle, bool positions) {
  Workbench& bench = workbench(size);
  PluginInstance& instance = bench.instance;
  instance.setParameter(kSample, 0.0f);
  instance.setParameter(kPlay, 1.0f);
  instance.setParameter(kShuttle, shuttle);
  instance.setParameter(kPositioning, positions ? 1.0f : 0.0f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> anywhere(0.0f, 1.0f);
  uint32_t result = FF_SUCCESS;
  for (auto _ : state) {
    if (positions) instance.setParameter(kPosition, anywhere(rng));
    result |= instance.processFrame(bench.frame.data());
    benchmark::DoNotOptimize(bench.frame.data());
  }
  instance.setParameter(kPlay, 0.0f);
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
  Workbench& bench = workbench(size);
  Frame& frame = bench.frame;
  uint32_t at = 0;
  for (auto _ : state) {
    uint8_t* block = bench.ring[at].data();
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
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/record, fresh memory" + at).c_str(), recordFresh, size, false))
        ->Iterations(kFreshFrames);
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/record, fresh memory, 60 fps" + at).c_str(), recordFresh, size,
                                       true))
        ->Iterations(kFreshFrames);
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/record, later takes" + at).c_str(), recordAgain, size));
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/play forwards" + at).c_str(), play, size, 0.5625f, false));
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/play backwards" + at).c_str(), play, size, 0.4375f, false));
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/play at speed 8" + at).c_str(), play, size, 1.0f, false));
    timed(benchmark::RegisterBenchmark(("zovFrameLoop/random positions" + at).c_str(), play, size, 0.5f, true));
    timed(benchmark::RegisterBenchmark(("take memcpy, into a take" + at).c_str(), copyWithTake, size, true));
    timed(benchmark::RegisterBenchmark(("take memcpy, out of a take" + at).c_str(), copyWithTake, size, false));
    timed(benchmark::RegisterBenchmark(("memcpy" + at).c_str(), copyFrame, size));
  }
}

// Registered before the library's main runs, as static rows are.
const bool rowsRegistered = (registerAll(), true);

}  // namespace
