// How many 1024x768 32-bit frames per second AviWriter::writeFrame takes with each compressor,
// writing to a file on tmpfs so the disk does not set the pace.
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

using namespace zov::avifile;

namespace {

// Registers its rows while static objects are initialised: a memcpy, a plain write(2) and one
// writeFrame row for each entry of knownCompressors(). All of them cycle through the same
// pictures, which frames() builds on its first call, ahead of that row's timed loop. The two kinds
// of row that write put the process id in the file name, start over after every kFramesPerFile
// frames with the clock paused, and remove the file once their loop ends.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr const char* kLabel = "1024x768x32";
constexpr int kFrameCount = 8;
// Files are closed and begun again outside the timing, so tmpfs never fills.
constexpr int kFramesPerFile = 100;

// Frames that ask of a compressor what camera pictures do: smooth gradients, a moving disc with a
// hard edge, and a little noise.
const std::vector<std::vector<uint8_t>>& frames() {
  static const std::vector<std::vector<uint8_t>> made = [] {
    std::vector<std::vector<uint8_t>> list(kFrameCount, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4));
    // Xorshift state: it must not start at zero, which the shifts would keep at zero. It runs on
    // from frame to frame, so the grain differs between pictures.
    uint32_t noise = 12345;
    for (int f = 0; f < kFrameCount; ++f) {
      // The centre moves on an ellipse around (512, 384), starting at (812, 384) for f = 0. With a
      // radius of 120 the disc stays inside the picture at any angle.
      const double discX = kWidth / 2 + 300 * std::cos(f * 0.4), discY = kHeight / 2 + 200 * std::sin(f * 0.4);
      uint8_t* p = list[f].data();
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x, p += 4) {
          noise ^= noise << 13;
          noise ^= noise >> 17;
          noise ^= noise << 5;
          const int jitter = static_cast<int>(noise % 7) - 3;
          const bool inDisc = std::hypot(x - discX, y - discY) < 120;
          // The clamp has to come before the cast: at x = 1023 the ramp gives 254, and a jitter of
          // 3 makes 257, which as a byte would wrap to 1.
          p[0] = static_cast<uint8_t>(std::clamp(x * 255 / kWidth + jitter, 0, 255));
          p[1] = static_cast<uint8_t>(std::clamp(y * 255 / kHeight + jitter, 0, 255));
          // Each frame raises this ramp by 16 / 8 = 2 levels. Disc pixels get no jitter, so the
          // disc is flat.
          p[2] = static_cast<uint8_t>(inDisc ? 240 : std::clamp((x + y + f * 16) / 8 % 256 + jitter, 0, 255));
          p[3] = 255;
        }
      }
    }
    return list;
  }();
  return made;
}

BITMAPINFOHEADER frameHeader() {
  return {40, kWidth, kHeight, 1, 32, BI_RGB, uint32_t{kWidth} * kHeight * 4, 0, 0, 0, 0};
}

// On failure the row is already marked as skipped with the writer's message, so callers only have
// to stop.
bool openOnTmpfs(AviWriter& writer, const std::string& path, benchmark::State& state) {
  writer.setBitmapInfo(frameHeader());
  writer.setFileName(std::wstring(path.begin(), path.end()));
  writer.setRate(50);
  if (writer.open() == 0) return true;
  const std::wstring& message = writer.getMessage();
  state.SkipWithError(std::string(message.begin(), message.end()).c_str());
  return false;
}

void writeFrames(benchmark::State& state, const std::string& compressor) {
  setCompressorSetting(compressor);
  const auto& pictures = frames();
  const std::string path = "/dev/shm/zov-bench-" + std::to_string(getpid()) + "-" + compressor + ".avi";
  AviWriter writer;
  if (!openOnTmpfs(writer, path, state)) return;
  int written = 0;
  for (auto _ : state) {
    if (writer.writeFrame(pictures[written % kFrameCount].data()) != 0) {
      state.SkipWithError("writeFrame failed");
      break;
    }
    if (++written % kFramesPerFile == 0) {
      state.PauseTiming();
      writer.close();
      const bool reopened = openOnTmpfs(writer, path, state);
      state.ResumeTiming();
      if (!reopened) break;
    }
  }
  writer.close();
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations());
}

void copyFrames(benchmark::State& state) {
  const auto& pictures = frames();
  std::vector<uint8_t> target(pictures[0].size());
  int copied = 0;
  for (auto _ : state) {
    std::memcpy(target.data(), pictures[copied++ % kFrameCount].data(), target.size());
    // Without these two the compiler could drop a copy whose result is never read.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The same frames written with plain write(2) to a new file on the same tmpfs: the most any writer
// can reach there.
void writeToTmpfs(benchmark::State& state) {
  const auto& pictures = frames();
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
      // ftruncate leaves the file offset where it was. Without the lseek the next picture would
      // land at byte 314,572,800, behind a hole.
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
  // Wall-clock time sets the frame rate, so waiting and work done on other threads count too.
  benchmark::RegisterBenchmark((std::string("memcpy/") + kLabel).c_str(), copyFrames)->UseRealTime();
  benchmark::RegisterBenchmark((std::string("tmpfsWrite/") + kLabel).c_str(), writeToTmpfs)->UseRealTime();
  for (const Compressor& compressor : knownCompressors()) {
    benchmark::RegisterBenchmark(("writeFrame/" + compressor.name + "/" + kLabel).c_str(), writeFrames, compressor.name)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
