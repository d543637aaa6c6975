// Does a recording at HD keep every frame it promises? A sender at 60 fps numbers its 1920x1080x32
// frames in a band of black and white blocks; a Recording writes them at 50 fps over each transport
// with each lossless compressor, and the file is read back by ffmpeg to count the distinct frames it
// holds, in order. With a new frame waiting at every slot, at least 98% of the slots must hold a new
// frame and the receiver must drop none while the encoder keeps up.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zov/AviFile.h"
#include "zov/recorder/Recording.h"
#include "zov/test/CameraFrames.h"
#include "zov/test/Frame.h"
#include "zov/test/NetworkSender.h"
#include "zov/test/SharedMemorySender.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zov::recorder;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kFps = 50, kSenderFps = 60;
constexpr uint32_t kBits = 32;                  // a frame number's bits, one block each
constexpr uint32_t kBlockWidth = 32;            // pixels across one bit
constexpr uint32_t kBandTop = kHeight / 2 - 8;  // rows of the band in memory; the picture's middle
constexpr uint32_t kBandRows = 16;              //   row lies inside it whichever way up it is read
constexpr uint32_t kRowsPerDatagram = 8;        // 61,440 bytes of pixels, under a datagram's limit
constexpr double kTarget = 0.98;                // of the slots, at least this share hold a new frame
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;
constexpr int kBackgrounds = 8;

std::vector<std::vector<uint8_t>> makeBackgrounds() {
  return zov::test::cameraLikeFrames(kWidth, kHeight, kBackgrounds, {500, 300, 0.8, 160});
}

// The frame number in the band: a white block for a 1 bit, a black one for a 0.
void stamp(uint8_t* frame, uint32_t number) {
  for (uint32_t row = kBandTop; row < kBandTop + kBandRows; ++row) {
    uint8_t* pixel = frame + size_t{row} * kWidth * 4;
    for (uint32_t bit = 0; bit < kBits; ++bit) {
      const uint8_t value = (number >> bit & 1) ? 255 : 0;
      std::fill_n(pixel + size_t{bit} * kBlockWidth * 4, kBlockWidth * 4, value);
    }
  }
}

// Sends numbered frames at the sender's rate over one transport until stopped.
class NumberedSender {
 public:
  virtual ~NumberedSender() { stop(); }
  void start(const std::vector<std::vector<uint8_t>>& backgrounds) {
    thread_ = std::thread([this, &backgrounds] {
      zov::test::Frame frame(kWidth, kHeight, 2);
      auto due = std::chrono::steady_clock::now();
      for (uint32_t number = 1; !stopping_; ++number) {
        std::copy(backgrounds[number % kBackgrounds].begin(), backgrounds[number % kBackgrounds].end(), frame.data());
        stamp(frame.data(), number);
        if (!send(frame, number)) ++unsent_;
        due += std::chrono::microseconds(1000000 / kSenderFps);
        std::this_thread::sleep_until(due);
      }
    });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Frames the sender could not hand over (a shared-memory ring still full, a refused datagram).
  uint64_t unsent() const { return unsent_; }
  virtual uint16_t port() const = 0;

 protected:
  virtual bool send(const zov::test::Frame& frame, uint32_t number) = 0;

 private:
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::atomic<uint64_t> unsent_ = 0;
};

class ShmNumberedSender final : public NumberedSender {
 public:
  ShmNumberedSender() : block_(VideoInfoStruct{kWidth, kHeight, 2, 0}, 4) {}
  ~ShmNumberedSender() override { stop(); }
  uint16_t port() const override { return channelOfPort(block_.channel()); }

 protected:
  bool send(const zov::test::Frame& frame, uint32_t) override { return block_.send(frame.data(), frame.size()); }

 private:
  zov::test::SharedMemorySender block_;
};

class UdpNumberedSender final : public NumberedSender {
 public:
  explicit UdpNumberedSender(uint16_t port) : port_(port), socket_(port) {}
  ~UdpNumberedSender() override { stop(); }
  uint16_t port() const override { return port_; }

 protected:
  bool send(const zov::test::Frame& frame, uint32_t number) override {
    bool all = true;
    for (const auto& datagram : zov::test::frameDatagrams(frame, static_cast<uint8_t>(number), kRowsPerDatagram))
      all = socket_.send(datagram) && all;
    return all;
  }

 private:
  uint16_t port_;
  zov::test::UdpSender socket_;
};

class TcpNumberedSender final : public NumberedSender {
 public:
  explicit TcpNumberedSender(uint16_t port) : port_(port) {}
  ~TcpNumberedSender() override { stop(); }
  uint16_t port() const override { return port_; }

 protected:
  bool send(const zov::test::Frame& frame, uint32_t number) override {
    if (!socket_.connected() && !socket_.connect(port_)) return false;
    if (socket_.send(zov::test::rawMessage(frame, static_cast<uint8_t>(number)))) return true;
    socket_.close();
    return false;
  }

 private:
  uint16_t port_;
  zov::test::TcpSender socket_;
};

// The frame number each sample of the file holds, read back by ffmpeg from the band's middle row.
std::vector<uint32_t> numbersInFile(const fs::path& file) {
  const std::string command = "ffmpeg -v error -nostdin -i '" + file.string() +
                              "' -map 0:v -fps_mode passthrough -vf crop=" + std::to_string(kBits * kBlockWidth) +
                              ":1:0:" + std::to_string(kHeight / 2) + " -f rawvideo -pix_fmt gray -";
  std::vector<uint32_t> numbers;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return numbers;
  std::vector<uint8_t> row(kBits * kBlockWidth);
  while (std::fread(row.data(), 1, row.size(), pipe) == row.size()) {
    uint32_t number = 0;
    for (uint32_t bit = 0; bit < kBits; ++bit)
      if (row[bit * kBlockWidth + kBlockWidth / 2] > 128) number |= 1u << bit;
    numbers.push_back(number);
  }
  pclose(pipe);
  return numbers;
}

struct Outcome {
  bool locked = false;
  bool good = false;
};

// One transport with one compressor for the seconds given.
Outcome soak(const std::string& transport, const std::string& compressor, double seconds, const fs::path& folder,
             const std::vector<std::vector<uint8_t>>& backgrounds) {
  Outcome outcome;
  Recording recording;
  std::unique_ptr<NumberedSender> sender;
  const RecordingFormat format{kWidth, kHeight, 2, kFps};
  if (transport == "shm") {
    sender = std::make_unique<ShmNumberedSender>();
    recording.lock(format, kDecoderMemory, sender->port());
  } else {
    const bool stream = transport == "tcp";
    // Another process may take a free port first: try another.
    for (int attempt = 0; attempt < 20 && !recording.isLocked(); ++attempt) {
      const uint16_t port = zov::test::freePort(stream);
      if (recording.lock(format, stream ? kDecoderTcp : kDecoderUdp, port)) {
        sender = stream ? std::unique_ptr<NumberedSender>(std::make_unique<TcpNumberedSender>(port))
                        : std::make_unique<UdpNumberedSender>(port);
      }
    }
  }
  if (!recording.isLocked() || !sender) {
    std::printf("%-4s %-12s  could not lock\n", transport.c_str(), compressor.c_str());
    return outcome;
  }
  outcome.locked = true;
  sender->start(backgrounds);
  for (int i = 0; i < 5000 && recording.framesSeen() == 0; ++i) std::this_thread::sleep_for(1ms);
  if (recording.framesSeen() == 0) {
    std::printf("%-4s %-12s  no frame from the sender\n", transport.c_str(), compressor.c_str());
    return outcome;
  }

  zov::avifile::setCompressorSetting(compressor);
  const fs::path file = folder / ("soak-" + transport + "-" + compressor + ".avi");
  if (recording.startRecording(file.wstring()) != 0) {
    std::printf("%-4s %-12s  the recording did not start\n", transport.c_str(), compressor.c_str());
    return outcome;
  }
  const uint64_t unsentBefore = sender->unsent();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const RecordingTotals totals = recording.stopRecording();
  const uint64_t unsent = sender->unsent() - unsentBefore;
  sender->stop();
  recording.unlock();

  const std::vector<uint32_t> numbers = numbersInFile(file);
  uint64_t fresh = numbers.empty() ? 0 : 1;
  bool inOrder = true;
  for (size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] != numbers[i - 1]) ++fresh;
    if (numbers[i] < numbers[i - 1]) inOrder = false;
  }
  const uint64_t slots = totals.framesWritten + totals.writeFailures + totals.slotsSkipped + totals.slotsMissed;
  const double share = slots ? static_cast<double>(fresh) / static_cast<double>(slots) : 0.0;
  const auto n = [](uint64_t value) { return static_cast<unsigned long long>(value); };
  std::printf(
      "%-4s %-12s %5llu slots %5llu new (%5.1f%%)%s | written %llu, repeated %llu, skipped %llu, missed %llu, "
      "failed %llu | received %llu, dropped %llu, incomplete %llu, discarded %llu, datagrams lost %llu | sender "
      "unsent %llu%s%s\n",
      transport.c_str(), compressor.c_str(), n(slots), n(fresh), share * 100, inOrder ? "" : " OUT OF ORDER",
      n(totals.framesWritten), n(totals.framesRepeated), n(totals.slotsSkipped), n(totals.slotsMissed),
      n(totals.writeFailures), n(totals.framesReceived), n(totals.framesDropped), n(totals.incompleteFrames),
      n(totals.bodiesDiscarded), n(totals.datagramsOverflowed), n(unsent), totals.transportWarning.empty() ? "" : " | ",
      totals.transportWarning.c_str());
  std::fflush(stdout);
  if (numbers.size() != totals.framesWritten)
    std::printf("     the file holds %zu samples, the recording wrote %llu\n", numbers.size(), n(totals.framesWritten));
  if (!std::getenv("ZOV_SOAK_KEEP")) fs::remove(file);
  outcome.good = inOrder && share >= kTarget && totals.framesDropped == 0 && numbers.size() == totals.framesWritten;
  return outcome;
}

// tmpfs, where the full frames of a case fit, so the disk does not set the pace (415 MB/s at HD).
fs::path scratchFolder(double seconds) {
  const auto needed = static_cast<uint64_t>(kFrameBytes * kFps * seconds * 1.25);
  struct statvfs space {};
  if (statvfs("/dev/shm", &space) == 0 && uint64_t{space.f_bavail} * space.f_frsize > needed) return "/dev/shm";
  return fs::temp_directory_path();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  if (!(seconds > 0) || argc > 4) {
    std::fprintf(stderr,
                 "usage: corvid_record_soak [SECONDS [FOLDER [TRANSPORTS]]]   (default 4 s a case, on /dev/shm when it "
                 "has room; TRANSPORTS such as shm,udp,tcp)\n");
    return 2;
  }
  std::string pattern = ((argc > 2 ? fs::path(argv[2]) : scratchFolder(seconds)) / "zov-soak-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "soak: no folder %s\n", pattern.c_str());
    return 2;
  }
  const std::string transports = argc > 3 ? argv[3] : "shm,udp,tcp";
  const fs::path folder = pattern;
  std::printf(
      "recording %dx%dx32 at %d fps from a %d fps sender of numbered frames for %.1f s a case into %s, on %u cores; "
      "target: %.0f%% of slots hold a new frame, in order, none dropped by the receiver\n",
      kWidth, kHeight, kFps, kSenderFps, seconds, folder.parent_path().c_str(), std::thread::hardware_concurrency(),
      kTarget * 100);
  std::fflush(stdout);
  const std::vector<std::vector<uint8_t>> backgrounds = makeBackgrounds();
  bool good = true;
  for (const char* transport : {"shm", "udp", "tcp"}) {
    if (transports.find(transport) == std::string::npos) continue;
    for (const char* compressor : {"uncompressed", "huffyuv", "utvideo", "ffv1"})
      good = soak(transport, compressor, seconds, folder, backgrounds).good && good;
  }
  zov::avifile::setCompressorSetting("");
  if (!std::getenv("ZOV_SOAK_KEEP")) fs::remove_all(folder);
  std::printf("%s\n", good ? "soak: every case met the target" : "soak: some cases missed the target (rows above)");
  return good ? 0 : 1;
}
