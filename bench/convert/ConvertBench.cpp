// Frame conversion of the recorder beside libswscale's bilinear scaler on the same conversion and
// beside a memcpy of the output frame.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zov/recorder/FrameConverter.h"

using namespace zov::recorder;

namespace {

// Measures what one frame costs in each conversion of a fixed table, with rows for FrameConverter,
// for libswscale and for a plain copy. Static initialisation walks the table and registers the
// rows, so they exist before main starts. Each row gets its table entry by value, fills a source
// with the same pseudo-random bytes, and prepares its buffers and converter before the timed loop,
// so the loop holds only the conversion or copy. Row names end in the output's size and depth,
// which ties a conversion to the memcpy row of the same output.
struct Conversion {
  const char* name;
  VideoInfoStruct source;
  VideoInfoStruct output;
};

// The resizing entries keep the 4:3 shape: 640x480 grows by 1.6 in both directions, and 1024x768
// shrinks by 3.2.
const Conversion kConversions[] = {
    {"32to32", {1024, 768, FF_DEPTH_32, 0}, {1024, 768, FF_DEPTH_32, 0}},
    {"24to32", {1024, 768, FF_DEPTH_24, 0}, {1024, 768, FF_DEPTH_32, 0}},
    {"16to24", {1024, 768, FF_DEPTH_16, 0}, {1024, 768, FF_DEPTH_24, 0}},
    {"32to16", {1024, 768, FF_DEPTH_32, 0}, {1024, 768, FF_DEPTH_16, 0}},
    {"640x480to1024x768", {640, 480, FF_DEPTH_32, 0}, {1024, 768, FF_DEPTH_32, 0}},
    {"1024x768to320x240", {1024, 768, FF_DEPTH_32, 0}, {320, 240, FF_DEPTH_32, 0}},
    // Narrower sources of another size are widened to 32 bits before resampling.
    {"24bit640x480to1024x768", {640, 480, FF_DEPTH_24, 0}, {1024, 768, FF_DEPTH_32, 0}},
    {"16bit1024x768to320x240", {1024, 768, FF_DEPTH_16, 0}, {320, 240, FF_DEPTH_16, 0}},
};

// Any depth other than 16 or 24 bits counts as four bytes; avFormat falls back the same way, so
// strides and pixel formats agree.
uint32_t bytesPerPixel(uint32_t depth) { return depth == FF_DEPTH_16 ? 2 : depth == FF_DEPTH_24 ? 3 : 4; }
// Rows are packed without padding: 1024x768 at 32 bits gives 1024 * 768 * 4 = 3,145,728 bytes.
// Widening the first factor makes the whole product size_t.
size_t frameBytes(const VideoInfoStruct& f) { return size_t{f.frameWidth} * f.frameHeight * bytesPerPixel(f.bitDepth); }

// Our byte orders in libswscale's names: 16-bit words are little-endian 5-6-5 with red on top.
AVPixelFormat avFormat(uint32_t depth) {
  return depth == FF_DEPTH_16 ? AV_PIX_FMT_RGB565LE : depth == FF_DEPTH_24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
}

std::string label(const VideoInfoStruct& f) {
  return std::to_string(f.frameWidth) + "x" + std::to_string(f.frameHeight) + "x" +
         std::to_string(8 * bytesPerPixel(f.bitDepth));
}

std::vector<uint8_t> randomFrame(const VideoInfoStruct& f) {
  std::vector<uint8_t> bytes(frameBytes(f));
  // The fixed seed gives both converters identical input for the same conversion, and repeated
  // runs the same bytes.
  std::mt19937 generator(1);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

void ours(benchmark::State& state, Conversion c) {
  const std::vector<uint8_t> source = randomFrame(c.source);
  std::vector<uint8_t> output(frameBytes(c.output));
  auto converter = FrameConverter::create(c.source, c.output);
  // Returning here leaves the timed loop unentered, so the row reports an error instead of a time.
  if (!converter) return state.SkipWithError("no converter");
  for (auto _ : state) {
    converter->convert(source.data(), output.data());
    benchmark::DoNotOptimize(output.data());
    // Together with DoNotOptimize this makes the compiler treat the output as read, so it cannot
    // drop the writes of an iteration.
    benchmark::ClobberMemory();
  }
}

void swscale(benchmark::State& state, Conversion c) {
  const std::vector<uint8_t> source = randomFrame(c.source);
  std::vector<uint8_t> output(frameBytes(c.output));
  SwsContext* context = sws_getContext(static_cast<int>(c.source.frameWidth), static_cast<int>(c.source.frameHeight),
                                       avFormat(c.source.bitDepth), static_cast<int>(c.output.frameWidth),
                                       static_cast<int>(c.output.frameHeight), avFormat(c.output.bitDepth),
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!context) return state.SkipWithError("no swscale context");
  const uint8_t* sourcePlanes[] = {source.data()};
  const int sourceStrides[] = {static_cast<int>(c.source.frameWidth * bytesPerPixel(c.source.bitDepth))};
  uint8_t* outputPlanes[] = {output.data()};
  const int outputStrides[] = {static_cast<int>(c.output.frameWidth * bytesPerPixel(c.output.bitDepth))};
  for (auto _ : state) {
    sws_scale(context, sourcePlanes, sourceStrides, 0, static_cast<int>(c.source.frameHeight), outputPlanes,
              outputStrides);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  // The context is a C object with no destructor, so it must be freed by hand once the loop ends;
  // the early return above has none to free.
  sws_freeContext(context);
}

void copy(benchmark::State& state, VideoInfoStruct f) {
  const std::vector<uint8_t> source = randomFrame(f);
  std::vector<uint8_t> output(source.size());
  for (auto _ : state) {
    std::memcpy(output.data(), source.data(), source.size());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
}

const int kRegistered = [] {
  av_log_set_level(AV_LOG_ERROR);  // libswscale's notes about its own choices would drown the table
  std::vector<std::string> copied;
  for (const Conversion& c : kConversions) {
    const std::string out = label(c.output);
    // Several conversions share an output format, and one memcpy row serves them all: the eight
    // entries yield five such rows, with 1024x768x32 registered once for its four entries.
    if (std::find(copied.begin(), copied.end(), out) == copied.end()) {
      benchmark::RegisterBenchmark(("memcpy/" + out).c_str(), copy, c.output)->Unit(benchmark::kMillisecond);
      copied.push_back(out);
    }
    benchmark::RegisterBenchmark(("convert/" + std::string(c.name) + "/" + out).c_str(), ours, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("swscale/" + std::string(c.name) + "/" + out).c_str(), swscale, c)
        ->Unit(benchmark::kMillisecond);
  }
  // The value itself carries nothing; initialising the constant is what runs the registration.
  return 0;
}();

}  // namespace
