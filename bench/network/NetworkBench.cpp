// The network receivers' cost per 1024 x 768 x 32 frame: datagram reassembly, TCP raw over loopback,
// inflating a zlib body (and the sender's compression), each beside a memcpy of the frame.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "zov/recorder/StreamDecoderTCP.h"
#include "zov/recorder/StreamDecoderUDP.h"
#include "zov/test/NetworkSender.h"

namespace {

using zov::test::Bytes;
using zov::test::Frame;

constexpr VideoInfoStruct kFormat{1024, 768, 2, 0};
const Frame& picture() {
  static const Frame frame = Frame::random(1024, 768, 2, 1);
  return frame;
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
  std::vector<Bytes> frames[2] = {zov::test::frameDatagrams(picture(), 0, 15),
                                  zov::test::frameDatagrams(picture(), 1, 15)};
  int which = 0;
  for (auto _ : state) {
    for (const Bytes& datagram : frames[which]) decoder.takeDatagram(datagram.data(), datagram.size());
    which ^= 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(udpReassembly)->Name("udpReassembly/1024x768x32")->Unit(benchmark::kMillisecond);

// Raw messages over loopback, each awaited until published.
void tcpRaw(benchmark::State& state) {
  StreamDecoderTCP decoder(kFormat);
  uint16_t port = 0;
  for (int attempt = 0; attempt < 50 && !decoder.transportState().open; ++attempt) {
    port = zov::test::freePort(true);
    decoder.setPort(channelOfPort(port));
  }
  zov::test::TcpSender sender;
  if (!decoder.transportState().open || !sender.connect(port)) {
    state.SkipWithError("no loopback connection");
    return;
  }
  const Bytes message = zov::test::rawMessage(picture(), 0);
  uint8_t number = 0;
  for (auto _ : state) {
    Bytes numbered = message;
    numbered[0] = number++;
    const uint64_t before = decoder.counters().published;
    sender.send(numbered);
    while (decoder.counters().published == before) {
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(tcpRaw)->Name("tcpRaw/1024x768x32")->Unit(benchmark::kMillisecond)->UseRealTime();

void zlibCompress(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  std::vector<uint8_t> packed(compressBound(picture().size()));
  for (auto _ : state) {
    uLongf size = packed.size();
    compress2(packed.data(), &size, picture().data(), picture().size(), level);
    benchmark::DoNotOptimize(packed.data());
  }
}
BENCHMARK(zlibCompress)->Name("senderCompress/1024x768x32")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

void zlibInflate(benchmark::State& state) {
  std::vector<uint8_t> packed(compressBound(picture().size()));
  uLongf size = packed.size();
  compress2(packed.data(), &size, picture().data(), picture().size(), static_cast<int>(state.range(0)));
  std::vector<uint8_t> frame(picture().size());
  for (auto _ : state) {
    uLongf out = frame.size();
    uncompress(frame.data(), &out, packed.data(), size);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(zlibInflate)->Name("inflate/1024x768x32")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
