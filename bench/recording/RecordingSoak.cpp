// Does recording keep time under load? zovSend sends 1024x768 frames at 60 fps over UDP while a
// Recording writes them at 50 fps for a minute, with each compressor; the frames written must be 50
// per second of the recording's wall-clock time (+-1) and no slot may be missed.
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "zov/AviFile.h"
#include "zov/AviWriter.h"
#include "zov/platform/Timer.h"
#include "zov/recorder/Recording.h"
#include "zov/test/NetworkSender.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zov::recorder;

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768, kFps = 50, kSenderFps = 60;

pid_t startSender(uint16_t port, int seconds) {
  const std::string target = "udp:" + std::to_string(port), duration = std::to_string(seconds);
  const pid_t pid = fork();
  if (pid == 0) {
    execl(ZOV_SEND, ZOV_SEND, target.c_str(), "--size", "1024x768", "--depth", "32", "--fps",
          std::to_string(kSenderFps).c_str(), "--seconds", duration.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

uint64_t framesInFile(const fs::path& file) {
  const std::string command =
      "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
      "stream=nb_read_packets -of csv=p=0 '" +
      file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  unsigned long long count = 0;
  if (pipe) {
    if (std::fscanf(pipe, "%llu", &count) != 1) count = 0;
    pclose(pipe);
  }
  return count;
}

// One minute (or the seconds given) with one compressor; false when the figures are off.
bool soak(const std::string& compressor, int seconds, const fs::path& folder) {
  Recording recording;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 20 && !recording.isLocked(); ++attempt) {
    port = zov::test::freePort(false);
    recording.lock(RecordingFormat{kWidth, kHeight, 2, kFps}, kDecoderUdp, port);
  }
  if (!recording.isLocked()) {
    std::fprintf(stderr, "soak: no UDP port to receive on\n");
    return false;
  }
  const pid_t sender = startSender(port, seconds + 10);
  for (int i = 0; i < 10000 && recording.framesSeen() == 0; ++i) std::this_thread::sleep_for(1ms);
  if (recording.framesSeen() == 0) {
    std::fprintf(stderr, "soak: no frame from zovSend\n");
    kill(sender, SIGKILL);
    waitpid(sender, nullptr, 0);
    return false;
  }

  zov::avifile::setCompressorSetting(compressor);
  // The frames go through a writer of our own, the same class, so each write can be timed: the
  // longest write and the longest time between two writes tell a slow file from a starved tick.
  AviWriter timed;
  timed.setBitmapInfo({40, kWidth, kHeight, 1, 32, zov::avifile::BI_RGB, uint32_t{kWidth} * kHeight * 4, 0, 0, 0, 0});
  timed.setFileName((folder / ("timed-" + compressor + ".avi")).wstring());
  timed.setRate(kFps);
  if (timed.open() != 0) {
    std::fprintf(stderr, "soak: the timed file did not open\n");
    kill(sender, SIGKILL);
    waitpid(sender, nullptr, 0);
    return false;
  }
  uint64_t longestWrite = 0, longestGap = 0, lastWrite = 0;
  recording.setFrameWriter([&](const uint8_t* pixels) {
    const uint64_t begin = zov::platform::monotonicMilliseconds();
    if (lastWrite) longestGap = std::max(longestGap, begin - lastWrite);
    const int32_t result = timed.writeFrame(pixels);
    lastWrite = zov::platform::monotonicMilliseconds();
    longestWrite = std::max(longestWrite, lastWrite - begin);
    return result;
  });
  const fs::path file = folder / ("soak-" + compressor + ".avi");
  if (recording.startRecording(file.wstring()) != 0) {
    std::fprintf(stderr, "soak: the recording did not start\n");
    kill(sender, SIGKILL);
    waitpid(sender, nullptr, 0);
    return false;
  }
  const uint64_t start = zov::platform::monotonicMilliseconds();
  recording.takeFramesReceived();
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
  const uint64_t received = recording.takeFramesReceived();
  const uint64_t stopAsked = zov::platform::monotonicMilliseconds();
  // The stop waits for a tick's writes in progress; the recording's time ends when it takes over.
  const RecordingTotals totals = recording.stopRecording();
  const uint64_t stop = zov::platform::monotonicMilliseconds();
  recording.unlock();
  timed.close();
  kill(sender, SIGTERM);
  waitpid(sender, nullptr, 0);

  // Slots at 0, 20, 40 ... ms of the recording: how many fall within its wall-clock time.
  const uint64_t elapsed = stop - start;
  const uint64_t expected = elapsed * kFps / 1000 + 1;
  const fs::path timedFile = folder / ("timed-" + compressor + ".avi");
  const uint64_t inFile = framesInFile(timedFile);
  const long long difference = static_cast<long long>(totals.framesWritten) - static_cast<long long>(expected);
  std::printf(
      "%-12s %7.3f s  %5llu expected  %5llu written (%+lld)  %5llu in file  %4llu missed  %llu failed  "
      "%5.1f fps received  %3llu incomplete  stop waited %llu ms  longest write %llu ms, between writes %llu ms\n",
      compressor.c_str(), elapsed / 1000.0, static_cast<unsigned long long>(expected),
      static_cast<unsigned long long>(totals.framesWritten), difference, static_cast<unsigned long long>(inFile),
      static_cast<unsigned long long>(totals.slotsMissed), static_cast<unsigned long long>(totals.writeFailures),
      received * 1000.0 / (stopAsked - start), static_cast<unsigned long long>(totals.incompleteFrames),
      static_cast<unsigned long long>(stop - stopAsked), static_cast<unsigned long long>(longestWrite),
      static_cast<unsigned long long>(longestGap));
  std::fflush(stdout);
  fs::remove(file);
  if (!std::getenv("ZOV_SOAK_KEEP")) fs::remove(timedFile);
  return totals.slotsMissed == 0 && totals.writeFailures == 0 && difference >= -1 && difference <= 1 &&
         inFile == totals.framesWritten;
}

// tmpfs, where it holds a minute of full frames, so the disk does not set the pace; a full frame
// stream of 1024x768 at 50 fps asks 157 MB/s of a disk.
fs::path scratchFolder(int seconds) {
  const uint64_t needed = uint64_t{kWidth} * kHeight * 4 * kFps * static_cast<uint64_t>(seconds) * 5 / 4;
  struct statvfs space {};
  if (statvfs("/dev/shm", &space) == 0 && uint64_t{space.f_bavail} * space.f_frsize > needed) return "/dev/shm";
  return fs::temp_directory_path();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds < 1 || argc > 3) {
    std::fprintf(stderr,
                 "usage: corvid_record_soak [SECONDS [FOLDER]]   (default 60 s, on /dev/shm when it has room)\n");
    return 2;
  }
  std::string pattern = ((argc > 2 ? fs::path(argv[2]) : scratchFolder(seconds)) / "zov-soak-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "soak: no folder %s\n", pattern.c_str());
    return 2;
  }
  const fs::path folder = pattern;
  std::printf("recording 1024x768x32 at %d fps from a %d fps UDP sender for %d s per compressor, into %s\n", kFps,
              kSenderFps, seconds, folder.parent_path().c_str());
  bool good = true;
  for (const char* compressor : {"uncompressed", "huffyuv"}) good = soak(compressor, seconds, folder) && good;
  if (!std::getenv("ZOV_SOAK_KEEP")) fs::remove_all(folder);
  std::printf("%s\n", good ? "soak: every slot written, the count within 1 of 50 per second"
                           : "soak: slots missed or the count is off");
  return good ? 0 : 1;
}
