// The network receivers' cost per 1024 x 768 x 32 frame, each beside a memcpy of the frame: datagram
// reassembly, UDP at 60 frames per second in bursts, TCP raw in lock-step and pipelined, TCP + zlib
// against inflating and converting the same frame (with zlib's uncompress and with ours), the sender's
// compression, and idle receivers.
// Rows whose time is the receive thread's processor time say so ("cpu"): on a shared machine that is
// steadier than the wall clock, and it is what a receiver costs the host.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zov/recorder/FrameConverter.h"
#include "zov/recorder/FrameInflate.h"
#include "zov/recorder/StreamDecoderTCP.h"
#include "zov/recorder/StreamDecoderUDP.h"
#include "zov/test/NetworkSender.h"

namespace {

using Clock = std::chrono::steady_clock;
using zov::test::Bytes;
using zov::test::Frame;

constexpr VideoInfoStruct kFormat{1024, 768, 2, 0};
constexpr uint32_t kRowsPerDatagram = 15;  // 61,452-byte datagrams, the most whole rows that fit

// Noise: the worst case for zlib (larger than the frame at level 1) and for every cache.
const Frame& picture() {
  static const Frame frame = Frame::random(1024, 768, 2, 1);
  return frame;
}

// Soft ramps with a little grain, compressing as camera pictures do (about a third at level 6).
const Frame& photo() {
  static const Frame frame = [] {
    Frame made(1024, 768, 2);
    uint32_t seed = 7;
    for (uint32_t y = 0; y < 768; ++y)
      for (uint32_t x = 0; x < 1024; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const auto grain = static_cast<uint8_t>(seed >> 29);
        uint8_t* pixel = made.data() + (size_t{y} * 1024 + x) * 4;
        pixel[0] = static_cast<uint8_t>(x / 4 + grain);
        pixel[1] = static_cast<uint8_t>(y / 3 + grain);
        pixel[2] = static_cast<uint8_t>((x + y) / 8);
        pixel[3] = 255;
      }
    return made;
  }();
  return frame;
}

double seconds(std::chrono::nanoseconds time) { return std::chrono::duration<double>(time).count(); }

// Processor time of the calling thread.
double threadCpuSeconds() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

// Waits for the receiver to publish up to count frames without spinning: on two cores a spinning
// waiter takes the core the sender or the receiver needs, and halves the rate it measures.
void awaitPublished(const StreamDecoder& decoder, uint64_t count, std::chrono::microseconds pause) {
  while (decoder.counters().published < count) std::this_thread::sleep_for(pause);
}

template <typename Decoder>
uint16_t lock(Decoder& decoder, bool stream) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const uint16_t port = zov::test::freePort(stream);
    decoder.setPort(channelOfPort(port));
    if (decoder.transportState().open) return port;
  }
  return 0;
}

// Datagrams the system dropped at a local UDP port for want of room in its receive buffer.
uint64_t udpDrops(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);
  char local[16];
  std::snprintf(local, sizeof local, ":%04X", port);
  uint64_t drops = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, field;
    fields >> slot >> address;
    if (address.size() < 5 || address.compare(address.size() - 5, 5, local) != 0) continue;
    while (fields >> field) {
    }
    drops += std::stoull(field);  // the last column
  }
  return drops;
}

void memcpyFrame(benchmark::State& state) {
  std::vector<uint8_t> to(picture().size());
  for (auto _ : state) {
    std::memcpy(to.data(), picture().data(), to.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(memcpyFrame)->Name("memcpy/1024x768x32");

// Assembly and conversion of every datagram of a frame; the first datagram of the next publishes it.
void udpReassembly(benchmark::State& state) {
  StreamDecoderUDP decoder(kFormat);
  std::vector<Bytes> frames[2] = {zov::test::frameDatagrams(picture(), 0, kRowsPerDatagram),
                                  zov::test::frameDatagrams(picture(), 1, kRowsPerDatagram)};
  int which = 0;
  for (auto _ : state) {
    for (const Bytes& datagram : frames[which]) decoder.takeDatagram(datagram.data(), datagram.size());
    which ^= 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(udpReassembly)->Name("udpReassembly/1024x768x32")->Unit(benchmark::kMillisecond);

// 60 frames a second for 10 s, each frame's datagrams sent in one burst over loopback. The time is the
// receive thread's processor time per frame; cpu_share is that time over the wall clock.
void udpAt60(benchmark::State& state) {
  constexpr int kFrames = 600;
  for (auto _ : state) {
    StreamDecoderUDP decoder(kFormat);
    const uint16_t port = lock(decoder, false);
    if (!port) {
      state.SkipWithError("no loopback port");
      return;
    }
    zov::test::UdpSender sender(port);
    std::vector<Bytes> frame = zov::test::frameDatagrams(picture(), 0, kRowsPerDatagram);
    const uint64_t dropsBefore = udpDrops(port);
    const auto cpuBefore = decoder.receiveThreadCpuTime();
    const auto start = Clock::now();
    for (int n = 0; n < kFrames; ++n) {
      std::this_thread::sleep_until(start + n * std::chrono::microseconds(16667));
      for (Bytes& datagram : frame) {
        datagram[0] = static_cast<uint8_t>(n);
        sender.send(datagram);
      }
    }
    // The last frame waits for a next one that never comes; the one before it must be in.
    zov::test::eventually([&] { return decoder.counters().published >= kFrames - 1; });
    const auto wall = Clock::now() - start;
    const auto cpu = decoder.receiveThreadCpuTime() - cpuBefore;
    const DecoderCounters counters = decoder.counters();
    state.SetIterationTime(seconds(cpu) / kFrames);
    state.counters["published"] = static_cast<double>(counters.published);
    state.counters["expected"] = kFrames - 1;
    state.counters["incomplete"] = static_cast<double>(counters.incomplete);
    state.counters["datagrams_dropped"] = static_cast<double>(udpDrops(port) - dropsBefore);
    state.counters["cpu_share_pct"] = 100 * seconds(cpu) / seconds(wall);
  }
}
BENCHMARK(udpAt60)->Name("udp60fps10s_cpu/1024x768x32")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// TCP senders over loopback. Lock-step awaits each frame's publication before sending the next; the
// pipelined sender writes back to back, as a real sender does, and TCP's window paces it.
struct TcpLink {
  StreamDecoderTCP decoder{kFormat};
  zov::test::TcpSender sender;
  bool open() {
    const uint16_t port = lock(decoder, true);
    return port && sender.connect(port);
  }
};

void tcpRawLockStep(benchmark::State& state) {
  TcpLink link;
  if (!link.open()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  Bytes message = zov::test::rawMessage(picture(), 0);
  uint8_t number = 0;
  for (auto _ : state) {
    message[0] = number++;
    const uint64_t before = link.decoder.counters().published;
    link.sender.send(message);
    awaitPublished(link.decoder, before + 1, std::chrono::microseconds(50));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(tcpRawLockStep)->Name("tcpRawLockStep/1024x768x32")->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames per iteration; the time per frame is the wall clock from the first byte to the last frame's
// publication (receive_cpu_ms and send_cpu_ms: the receive and the sending thread's processor time).
constexpr int kBatch = 60;
// The library's minimum time counts the time per frame reported, not the batch's: scaled down, a row
// still runs for about half a second of frames instead of 60 times that.
constexpr double kPipelinedMinSeconds = 0.5 / kBatch;

void runPipelined(benchmark::State& state, Bytes message) {
  TcpLink link;
  if (!link.open()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  double cpu = 0, sendCpu = 0;
  for (auto _ : state) {
    const uint64_t before = link.decoder.counters().published;
    const auto cpuBefore = link.decoder.receiveThreadCpuTime();
    const auto start = Clock::now();
    std::thread writer([&] {
      const double writerStart = threadCpuSeconds();
      for (int n = 0; n < kBatch; ++n) {
        ++message[0];
        link.sender.send(message);
      }
      sendCpu += threadCpuSeconds() - writerStart;
    });
    // Each message carries a new number, so each is published at its last byte.
    // A batch takes over 100 ms: waking each millisecond costs it nothing, and the waiter no processor.
    awaitPublished(link.decoder, before + kBatch, std::chrono::microseconds(1000));
    const auto wall = Clock::now() - start;
    writer.join();
    cpu += seconds(link.decoder.receiveThreadCpuTime() - cpuBefore);
    state.SetIterationTime(seconds(wall) / kBatch);
  }
  state.counters["receive_cpu_ms"] = 1000 * cpu / (static_cast<double>(state.iterations()) * kBatch);
  state.counters["send_cpu_ms"] = 1000 * sendCpu / (static_cast<double>(state.iterations()) * kBatch);
  state.counters["dropped"] = static_cast<double>(link.decoder.counters().discarded);
}

void tcpRawPipelined(benchmark::State& state) { runPipelined(state, zov::test::rawMessage(picture(), 0)); }
BENCHMARK(tcpRawPipelined)
    ->Name("tcpRawPipelined/1024x768x32")
    ->UseManualTime()
    ->MinTime(kPipelinedMinSeconds)
    ->Unit(benchmark::kMillisecond);

const Frame& zlibPicture(int which) { return which ? photo() : picture(); }
const char* zlibPictureName(int which) { return which ? "photo" : "noise"; }

void tcpZlib(benchmark::State& state, int level, int which) {
  const Frame& frame = zlibPicture(which);
  runPipelined(state, zov::test::zlibMessage(frame, 0, level));
}

// What a receiver cannot avoid for a compressed frame: inflating it and converting it once, through
// zlib's one-shot uncompress or (ours) through inflateFrame, which the receiver uses (libdeflate's zlib
// decompression, its checksum included).
void inflateConvert(benchmark::State& state, int level, int which, bool ours) {
  const Frame& frame = zlibPicture(which);
  std::vector<uint8_t> packed(compressBound(frame.size()));
  uLongf size = packed.size();
  compress2(packed.data(), &size, frame.data(), frame.size(), level);
  auto converter = FrameConverter::create(kFormat, kFormat);
  std::vector<uint8_t> staging(frame.size()), output(frame.size());
  for (auto _ : state) {
    if (ours) {
      inflateFrame(packed.data(), size, staging.data(), staging.size());
    } else {
      uLongf out = staging.size();
      uncompress(staging.data(), &out, packed.data(), size);
    }
    converter->convert(staging.data(), output.data());
    benchmark::DoNotOptimize(output.data());
  }
  state.SetLabel(std::to_string(size * 100 / frame.size()) + "% of raw");
}

void zlibCompress(benchmark::State& state, int level, int which) {
  const Frame& frame = zlibPicture(which);
  std::vector<uint8_t> packed(compressBound(frame.size()));
  for (auto _ : state) {
    uLongf size = packed.size();
    compress2(packed.data(), &size, frame.data(), frame.size(), level);
    benchmark::DoNotOptimize(packed.data());
  }
}

// The zlib rows for levels 1 and 6 and both pictures, named so the frame label comes last.
const bool zlibRowsRegistered = [] {
  for (int which : {0, 1})
    for (int level : {1, 6}) {
      const std::string tail =
          std::string("/level") + std::to_string(level) + "/" + zlibPictureName(which) + "/1024x768x32";
      benchmark::RegisterBenchmark(("tcpZlibPipelined" + tail).c_str(), tcpZlib, level, which)
          ->UseManualTime()
          ->MinTime(kPipelinedMinSeconds)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("inflateConvert" + tail).c_str(), inflateConvert, level, which, false)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("inflateFrameConvert" + tail).c_str(), inflateConvert, level, which, true)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("senderCompress" + tail).c_str(), zlibCompress, level, which)
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

// A receiver locked on a port that no sender uses, for 2 s: the time is its receive thread's processor
// time per second (cpu_share_pct: the same as a share of one core).
template <typename Decoder>
void idleReceiver(benchmark::State& state) {
  for (auto _ : state) {
    Decoder decoder(kFormat);
    if (!lock(decoder, std::is_same_v<Decoder, StreamDecoderTCP>)) {
      state.SkipWithError("no loopback port");
      return;
    }
    const auto cpuBefore = decoder.receiveThreadCpuTime();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double share = seconds(decoder.receiveThreadCpuTime() - cpuBefore) / seconds(Clock::now() - start);
    state.SetIterationTime(share);
    state.counters["cpu_share_pct"] = 100 * share;
  }
}
BENCHMARK(idleReceiver<StreamDecoderUDP>)
    ->Name("idleUdpReceiver_cpuPerSecond/1024x768x32")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(idleReceiver<StreamDecoderTCP>)
    ->Name("idleTcpReceiver_cpuPerSecond/1024x768x32")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
