// The colour effects where the generic plug-in bench cannot show them: zovMixModes on a source that
// changes every frame (a blend, a queue push and a cross-fade each time) in every mode, and zovHeatMap
// beside FFmpeg's pseudocolor and boxblur=10 (one thread) on the same frames, all beside a memcpy of
// the frame; zovMixModes also at 3840x2160 on one thread and on the worker pool. The one-thread rows
// time only their call in the calling thread's CPU time (on a shared machine the wall clock also counts
// the time other programs run); the pool's rows take the wall clock, as the call spans its threads.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <time.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>

#include "OneThreadModules.h"
#include "zov/WorkerPool.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginModule.h"

using zov::test::Frame;
using zov::test::PluginInstance;
using zov::test::PluginModule;

namespace {

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// Runs work once per iteration and reports its CPU time as the iteration's time.
template <class Work>
void timeEach(benchmark::State& state, Work&& work) {
  for (auto _ : state) {
    const double start = threadSeconds();
    work();
    state.SetIterationTime(threadSeconds() - start);
  }
}

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
const std::string kLabel = "1920x1080x32";
constexpr uint32_t kLargestWidth = 3840;
constexpr uint32_t kLargestHeight = 2160;
const std::string kLargestLabel = "3840x2160x32";

OneThreadCopies& copies() {
  static OneThreadCopies folder;
  return folder;
}

// The module's copy whose worker pool runs on one thread, or (pool) the module itself.
const PluginModule& plugin(const char* name, bool pool = false) {
  const std::string path = std::string(ZOV_MODULE_DIR "/") + name + ".so";
  return pool ? PluginModule::load(path) : copies().load(path);
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Two pictures in turn, each handed over fresh as a host does. Only the call is timed: pausing the
// benchmark clock costs more than a frame here.
void mixModes(benchmark::State& state, float advanced, float mode, uint32_t width, uint32_t height, bool pool) {
  const ThreadSetting oneThread(pool ? nullptr : "1");
  const auto now = pool ? wallSeconds : threadSeconds;
  PluginInstance instance(plugin("zovMixModes", pool), width, height, FF_DEPTH_32);
  instance.setParameter(0u, advanced);
  instance.setParameter(1u, mode);
  const Frame pictures[] = {Frame::random(width, height, FF_DEPTH_32, 1), Frame::random(width, height, FF_DEPTH_32, 2)};
  Frame frame(width, height, FF_DEPTH_32);
  uint32_t result = FF_SUCCESS;
  size_t turn = 0;
  // A running instance: the queue has grown to its steady length and its blocks are faulted in.
  for (; turn < 60; ++turn) {
    std::memcpy(frame.data(), pictures[turn % 2].data(), frame.size());
    result |= instance.processFrame(frame.data());
  }
  for (auto _ : state) {
    std::memcpy(frame.data(), pictures[turn++ % 2].data(), frame.size());
    const double start = now();
    result |= instance.processFrame(frame.data());
    benchmark::DoNotOptimize(frame.data());
    state.SetIterationTime(now() - start);
  }
  if (result != FF_SUCCESS) state.SkipWithError("processing answered FF_FAIL");
}

void heatMap(benchmark::State& state, float blur) {
  const ThreadSetting oneThread("1");
  PluginInstance instance(plugin("zovHeatMap"), kWidth, kHeight, FF_DEPTH_32);
  instance.setParameter(2u, blur);
  const Frame picture = Frame::random(kWidth, kHeight, FF_DEPTH_32, 1);
  Frame frame(kWidth, kHeight, FF_DEPTH_32);
  uint32_t result = FF_SUCCESS;
  for (auto _ : state) {
    std::memcpy(frame.data(), picture.data(), frame.size());
    const double start = threadSeconds();
    result |= instance.processFrame(frame.data());
    benchmark::DoNotOptimize(frame.data());
    state.SetIterationTime(threadSeconds() - start);
  }
  if (result != FF_SUCCESS) state.SkipWithError("processing answered FF_FAIL");
}

// One FFmpeg filter chain on planar GBRA frames, its own format: the conversion is not measured.
void ffmpegFilter(benchmark::State& state, const char* chain) {
  av_log_set_level(AV_LOG_ERROR);
  AVFilterGraph* graph = avfilter_graph_alloc();
  graph->nb_threads = 1;  // the plug-ins run on one thread
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  const std::string args = "video_size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                           ":pix_fmt=" + std::to_string(AV_PIX_FMT_GBRAP) + ":time_base=1/25:pixel_aspect=1/1";
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  const auto release = [&] {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    av_frame_free(&in);
    av_frame_free(&out);
    avfilter_graph_free(&graph);
  };
  if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0) {
    release();
    return state.SkipWithError("no buffer filters");
  }
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  if (avfilter_graph_parse_ptr(graph, chain, &inputs, &outputs, nullptr) < 0 ||
      avfilter_graph_config(graph, nullptr) < 0) {
    release();
    return state.SkipWithError("filter chain refused");
  }
  in->format = AV_PIX_FMT_GBRAP;
  in->width = kWidth;
  in->height = kHeight;
  if (av_frame_get_buffer(in, 0) < 0) {
    release();
    return state.SkipWithError("no frame");
  }
  uint32_t seed = 1;
  for (int plane = 0; plane < 4; ++plane)
    for (int y = 0; y < in->height; ++y)
      for (int x = 0; x < in->width; ++x)
        in->data[plane][y * in->linesize[plane] + x] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  int64_t pts = 0;
  bool failed = false;
  // Timed like the plug-in rows: without a time per iteration the library would run this row forever.
  timeEach(state, [&] {
    if (failed) return;
    in->pts = pts++;
    if (av_buffersrc_add_frame_flags(source, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersink_get_frame(sink, out) < 0) {
      failed = true;
      return;
    }
    benchmark::DoNotOptimize(out->data[0]);
    av_frame_unref(out);
  });
  if (failed) state.SkipWithError("filtering failed");
  release();
}

void copyFrame(benchmark::State& state, uint32_t width, uint32_t height) {
  const Frame from = Frame::random(width, height, FF_DEPTH_32, 1);
  Frame to(width, height, FF_DEPTH_32);
  timeEach(state, [&] {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  });
}

void registerAll() {
  const auto add = [](const std::string& name, auto&&... args) {
    return benchmark::RegisterBenchmark((name + "/" + kLabel).c_str(), args...)->Unit(benchmark::kMillisecond);
  };
  add("zovMixModes/changing/normal", mixModes, 0.0f, 0.0f, kWidth, kHeight, false)->UseManualTime();
  for (int mode = 0; mode <= 8; ++mode)
    add("zovMixModes/changing/mode " + std::to_string(mode), mixModes, 1.0f, (mode + 0.5f) / 8.0f, kWidth, kHeight,
        false)
        ->UseManualTime();
  add("zovHeatMap/default", heatMap, 0.0f)->UseManualTime();
  add("zovHeatMap/blur radius 10", heatMap, 1.0f)->UseManualTime();
  add("ffmpeg/pseudocolor", ffmpegFilter, "pseudocolor=preset=turbo")->UseManualTime();
  add("ffmpeg/boxblur=10", ffmpegFilter, "boxblur=10")->UseManualTime();
  add("ffmpeg/pseudocolor,boxblur=10", ffmpegFilter, "pseudocolor=preset=turbo,boxblur=10")->UseManualTime();
  add("memcpy", copyFrame, kWidth, kHeight)->UseManualTime();

  const int threads =
      chooseThreadCount(std::getenv("ZOV_THREADS"), static_cast<int>(std::thread::hardware_concurrency()));
  const std::string onPool = std::to_string(threads) + (threads == 1 ? " thread/" : " threads/");
  const auto largest = [](const std::string& name, auto&&... args) {
    return benchmark::RegisterBenchmark((name + kLargestLabel).c_str(), args...)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MinTime(0.25);
  };
  for (const auto& [label, advanced, mode] : {std::tuple{"normal", 0.0f, 0.0f}, std::tuple{"mode 8", 1.0f, 1.0f}}) {
    const std::string row = std::string("zovMixModes/changing/") + label + "/";
    largest(row + "1 thread/", mixModes, advanced, mode, kLargestWidth, kLargestHeight, false);
    largest(row + onPool, mixModes, advanced, mode, kLargestWidth, kLargestHeight, true);
  }
  largest("memcpy/", copyFrame, kLargestWidth, kLargestHeight);
}

// Registered before the library's main runs, as static rows are.
const bool rowsRegistered = (registerAll(), true);

}  // namespace
