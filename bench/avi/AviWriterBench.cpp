// How many 32-bit frames per second AviWriter::writeFrame takes with each compressor, writing to a
// file on tmpfs so the disk does not set the pace: every compressor at 1024x768, and the lossless ones
// at 1920x1080 with one, two and all threads (the encode rate a recording at HD can count on).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zov/AviWriter.h"
#include "zov/test/CameraFrames.h"

using namespace zov::avifile;

namespace {

struct Size {
  int width, height;
  std::string label() const { return std::to_string(width) + "x" + std::to_string(height) + "x32"; }
};
constexpr Size kSmall{1024, 768}, kHd{1920, 1080};
constexpr int kFrameCount = 8;
// Files are closed and begun again outside the timing, so tmpfs never fills.
constexpr int kFramesPerFile = 100;

std::vector<std::vector<uint8_t>> makeFrames(const Size size) {
  return zov::test::cameraLikeFrames(size.width, size.height, kFrameCount, {300, 200, 0.4, 120});
}

const std::vector<std::vector<uint8_t>>& frames(const Size size) {
  static const std::vector<std::vector<uint8_t>> small = makeFrames(kSmall);
  if (size.width == kSmall.width) return small;
  static const std::vector<std::vector<uint8_t>> hd = makeFrames(kHd);
  return hd;
}

BITMAPINFOHEADER frameHeader(const Size size) {
  return {40, size.width, size.height, 1, 32, BI_RGB, uint32_t(size.width * size.height * 4), 0, 0, 0, 0};
}

bool openOnTmpfs(AviWriter& writer, const std::string& path, const Size size, benchmark::State& state) {
  writer.setBitmapInfo(frameHeader(size));
  writer.setFileName(std::wstring(path.begin(), path.end()));
  writer.setRate(50);
  if (writer.open() == 0) return true;
  const std::wstring& message = writer.getMessage();
  state.SkipWithError(std::string(message.begin(), message.end()).c_str());
  return false;
}

// The file is closed inside the timing, so frames a threaded encoder still holds count; it is begun
// again outside it, so tmpfs never fills.
void writeFrames(benchmark::State& state, const std::string& compressor, const Size size, int threads) {
  setCompressorSetting(compressor);
  setEncoderThreads(threads);
  const auto& pictures = frames(size);
  const std::string path = "/dev/shm/zov-bench-" + std::to_string(getpid()) + "-" + compressor + ".avi";
  AviWriter writer;
  if (!openOnTmpfs(writer, path, size, state)) return;
  int written = 0;
  for (auto _ : state) {
    if (writer.writeFrame(pictures[written % kFrameCount].data()) != 0) {
      state.SkipWithError("writeFrame failed");
      break;
    }
    if (++written % kFramesPerFile == 0) {
      writer.close();
      state.PauseTiming();
      const bool reopened = openOnTmpfs(writer, path, size, state);
      state.ResumeTiming();
      if (!reopened) break;
    }
  }
  writer.close();
  setEncoderThreads(0);
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations());
}

void copyFrames(benchmark::State& state, const Size size) {
  const auto& pictures = frames(size);
  std::vector<uint8_t> target(pictures[0].size());
  int copied = 0;
  for (auto _ : state) {
    std::memcpy(target.data(), pictures[copied++ % kFrameCount].data(), target.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The same frames written with plain write(2) to a new file on the same tmpfs: the most any writer
// can reach there.
void writeToTmpfs(benchmark::State& state, const Size size) {
  const auto& pictures = frames(size);
  const std::string path = "/dev/shm/zov-bench-" + std::to_string(getpid()) + "-write";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    state.SkipWithError("cannot create a file on /dev/shm");
    return;
  }
  int written = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& picture = pictures[written % kFrameCount];
    if (write(fd, picture.data(), picture.size()) != static_cast<ssize_t>(picture.size())) {
      state.SkipWithError("write failed");
      break;
    }
    if (++written % kFramesPerFile == 0) {
      state.PauseTiming();
      const bool emptied = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
      state.ResumeTiming();
      if (!emptied) break;
    }
  }
  close(fd);
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations());
}

const bool registered = [] {
  for (const Size size : {kSmall, kHd}) {
    benchmark::RegisterBenchmark(("memcpy/" + size.label()).c_str(), copyFrames, size)->UseRealTime();
    benchmark::RegisterBenchmark(("tmpfsWrite/" + size.label()).c_str(), writeToTmpfs, size)->UseRealTime();
  }
  for (const Compressor& compressor : knownCompressors()) {
    benchmark::RegisterBenchmark(("writeFrame/" + compressor.name + "/" + kSmall.label()).c_str(), writeFrames,
                                 compressor.name, kSmall, 0)
        ->UseRealTime()
        ->Iterations(kFramesPerFile * 3)
        ->Unit(benchmark::kMillisecond);
  }
  // Whole files, so the frames a threaded encoder holds at the end are in the time.
  for (const Compressor& compressor : knownCompressors()) {
    if (!compressor.lossless) continue;
    // Full frames are copied, not encoded: one row shows what the file itself costs.
    const std::vector<int> threadCounts =
        compressor.handler != kFullFramesHandler ? std::vector<int>{1, 2, 0} : std::vector<int>{1};
    for (const int threads : threadCounts) {
      const std::string name = "writeFrame/" + compressor.name +
                               "/threads:" + (threads ? std::to_string(threads) : std::string("all")) + "/" +
                               kHd.label();
      benchmark::RegisterBenchmark(name.c_str(), writeFrames, compressor.name, kHd, threads)
          ->UseRealTime()
          ->Iterations(kFramesPerFile * 3)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
