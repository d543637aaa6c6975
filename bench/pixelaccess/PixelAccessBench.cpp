// What reaching every pixel costs: a virtual getPixel and setPixel per pixel through the
// frame-access object, against the per-format templated reads and writes the hot loops use,
// beside a memcpy of the same frame. Each way inverts the colours of a whole frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zov/FrameBuffer.h"
#include "zov/PixelFormat.h"

namespace {

// A static initialiser walks the frame sizes and depths and registers three benchmarks for each
// pair, so no main here has to call it. The two pixel ways receive a video description, the memcpy
// way a byte count. All three fill their input from randomBytes and allocate before the timed
// loop, which leaves only the pixel work or the copy under measurement.
struct FrameSize {
  uint32_t width;
  uint32_t height;
};

constexpr FrameSize kSizes[] = {{640, 480}, {1920, 1080}};
constexpr uint32_t kDepths[] = {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32};

// The casts are needed because 255 minus a byte is an int, which the braces refuse to narrow.
// Alpha passes through unchanged; a blue of 200 becomes 55.
inline ffPixel invert(const ffPixel& p) {
  return {static_cast<uint8_t>(255 - p.blue), static_cast<uint8_t>(255 - p.green), static_cast<uint8_t>(255 - p.red),
          p.alpha};
}

std::vector<uint8_t> randomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  // The fixed seed repeats the same bytes for the same count, so the ways work on equal pictures.
  std::mt19937 generator(7);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

void virtualAccess(benchmark::State& state, VideoInfoStruct video) {
  // Made by the factory in another translation unit, so every call stays virtual.
  const std::unique_ptr<ffFrameBuffer> access = createFrameBuffer(video);
  const ffFrameBuffer& frame = *access;
  const std::vector<uint8_t> in = randomBytes(frame.frameBytes());
  std::vector<uint8_t> out(frame.frameBytes());
  for (auto _ : state) {
    ffPixel p;
    for (uint32_t y = 0; y < frame.height(); ++y)
      for (uint32_t x = 0; x < frame.width(); ++x) {
        frame.getPixel(in.data(), x, y, p);
        frame.setPixel(out.data(), x, y, invert(p));
      }
    // Without these two the compiler may see that out is never read and drop the writes being
    // timed.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void templatedAccess(benchmark::State& state, VideoInfoStruct video) {
  const size_t pixels = size_t{video.frameWidth} * video.frameHeight;
  // The lambda is instantiated per format type, so kBytes, read and write are fixed at compile
  // time and the depth is chosen once, outside the loop.
  pixel_format::withFormat(video.bitDepth, [&](auto format) {
    using Format = decltype(format);
    const std::vector<uint8_t> in = randomBytes(pixels * Format::kBytes);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
      // Both pointers start over each iteration and step kBytes per pixel, treating the rows as
      // packed without padding.
      const uint8_t* from = in.data();
      uint8_t* to = out.data();
      for (size_t i = 0; i < pixels; ++i, from += Format::kBytes, to += Format::kBytes)
        Format::write(to, invert(Format::read(from)));
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  });
}

void memcpyFrame(benchmark::State& state, size_t bytes) {
  const std::vector<uint8_t> in = randomBytes(bytes);
  std::vector<uint8_t> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), bytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

const bool registered = [] {
  for (const FrameSize& size : kSizes)
    for (uint32_t depth : kDepths) {
      const VideoInfoStruct video{size.width, size.height, depth, 0};
      const uint32_t bytesPerPixel = createFrameBuffer(video)->bytesPerPixel();
      // The depth in the name comes from the pixel size: 4 bytes give 640x480x32.
      const std::string label =
          std::to_string(size.width) + "x" + std::to_string(size.height) + "x" + std::to_string(bytesPerPixel * 8);
      benchmark::RegisterBenchmark(("pixel-virtual/" + label).c_str(), virtualAccess, video)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("pixel-templated/" + label).c_str(), templatedAccess, video)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("memcpy/" + label).c_str(), memcpyFrame,
                                   size_t{size.width} * size.height * bytesPerPixel)
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace
