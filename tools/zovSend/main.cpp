// zovSend: what a user runs to try the recorder. Sends a moving test picture, or any file FFmpeg
// reads, to udp:[HOST:]PORT, tcp:[HOST:]PORT or shm:PORT at a size, depth and rate, for some seconds
// or frames.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "zov/FrameBuffer.h"
#include "zov/commandline/Program.h"
#include "zov/commandline/Values.h"
#include "zov/media/FrameSource.h"
#include "zov/media/TestPicture.h"
#include "zov/platform/Socket.h"
#include "zov/sender/SharedMemorySender.h"
#include "zov/sender/StreamSender.h"

namespace {

using namespace zov::tool;
using zov::cli::Failure;
using zov::sender::SharedMemorySender;

constexpr uint32_t kLoopback = 0x7F000001;

struct Target {
  std::string kind;
  std::string host;  // empty: this machine
  uint16_t port = 0;
};

Target parseTarget(const std::string& text) {
  const size_t colon = text.find(':'), last = text.rfind(':');
  const std::string kind = text.substr(0, colon);
  const std::string host = last > colon && last != std::string::npos ? text.substr(colon + 1, last - colon - 1) : "";
  uint64_t port = 0;  // none
  if (colon != std::string::npos) port = zov::cli::parseCount(text.substr(last + 1), 1).value_or(0);
  const bool hostAllowed = kind != "shm" || last == colon;
  if ((kind != "udp" && kind != "tcp" && kind != "shm") || port == 0 || port > 65535 || !hostAllowed ||
      (last > colon && host.empty()))
    throw Failure("the target must be udp:[HOST:]PORT, tcp:[HOST:]PORT or shm:PORT with a port from 1 to 65535, not '" +
                  text + "'");
  return {kind, host, static_cast<uint16_t>(port)};
}

// The address frames go to: the host named, or this machine.
uint32_t addressOf(const Target& target) {
  if (target.host.empty()) return kLoopback;
  const zov::platform::HostAddress found = zov::platform::resolveHost(target.host);
  if (!found.found) throw Failure("cannot find the host '" + target.host + "': " + found.error);
  return found.address;
}

Size parseSize(const std::string& text) {
  const zov::cli::Size size = zov::cli::parseSize(text);
  return {size.width, size.height};
}

uint32_t depthCodeOfBits(int bits) {
  switch (bits) {
    case 16: return 0;
    case 24: return 1;
    case 32: return 2;
    case 8: return 3;
    default: throw Failure("the depth must be 8, 16, 24 or 32 bits");
  }
}

// One picture in the frame format sent, bottom row first as a frame with a positive height lies in
// memory: the recorder keeps the rows in the order they come, and AVI readers show the first last.
void pack(const Image& image, const ffFrameBuffer& access, std::vector<uint8_t>& frame) {
  frame.resize(access.frameBytes());
  const uint32_t bottom = image.size.height - 1;
  if (access.bytesPerPixel() == 4) {
    const size_t rowBytes = size_t{image.size.width} * 4;
    for (uint32_t y = 0; y < image.size.height; ++y)
      std::memcpy(frame.data() + (bottom - y) * rowBytes, image.pixels.data() + size_t{y} * image.size.width, rowBytes);
    return;
  }
  for (uint32_t y = 0; y < image.size.height; ++y)
    for (uint32_t x = 0; x < image.size.width; ++x)
      access.setPixel(frame.data(), x, bottom - y, image.pixels[size_t{y} * image.size.width + x]);
}

int run(int argc, char** argv) {
  CLI::App app{
      "Sends frames to zovCorvid's receivers: a moving test picture or any file FFmpeg reads, at a size, depth "
      "and rate, for a number of seconds or frames.",
      "zovSend"};
  std::string targetText, input = std::string(kTestPrefix) + testPictureNames()[0].name, sizeText = "640x480";
  int bits = 32, zlibLevel = 0;
  double fps = 30, seconds = 10;
  long frames = 0;
  app.add_option("target", targetText, "udp:[HOST:]PORT, tcp:[HOST:]PORT (HOST: 127.0.0.1 when left out) or shm:PORT")
      ->required();
  app.add_option("-i,--input", input, "test:NAME for a built-in picture, or a media file")->capture_default_str();
  app.add_option("-s,--size", sizeText, "frame size WIDTHxHEIGHT")->capture_default_str();
  app.add_option("-d,--depth", bits, "bits per pixel: 8, 16, 24 or 32")->capture_default_str();
  app.add_option("-r,--fps", fps, "frames per second")->capture_default_str()->check(CLI::Range(0.1, 1000.0));
  app.add_option("-z,--zlib", zlibLevel, "tcp only: compress bodies at this zlib level (0: raw)")
      ->capture_default_str()
      ->check(CLI::Range(0, 9));
  app.add_option("-t,--seconds", seconds, "how long to send")->capture_default_str()->check(CLI::PositiveNumber);
  app.add_option("-n,--frames", frames, "how many frames to send (instead of --seconds)")->check(CLI::PositiveNumber);
  std::string pictures;
  for (const TestPictureName& picture : testPictureNames())
    pictures += std::string("\n  test:") + picture.name + "  " + picture.description;
  app.footer("Built-in pictures:" + pictures);
  CLI11_PARSE(app, argc, argv);

  try {
    const Target target = parseTarget(targetText);
    const Size size = parseSize(sizeText);
    const VideoInfoStruct format{size.width, size.height, depthCodeOfBits(bits), 0};
    if (zlibLevel && target.kind != "tcp") throw Failure("--zlib applies to tcp targets only");
    if (format.frameWidth > 65535 || format.frameHeight > 65535) throw Failure("the message header holds 16-bit sides");
    std::unique_ptr<FrameSource> source = openSource(input, size);
    const auto access = createFrameBuffer(format);

    std::unique_ptr<zov::sender::StreamSender> network;
    std::unique_ptr<SharedMemorySender> block;
    if (target.kind == "udp") network = std::make_unique<zov::sender::UdpStreamSender>(addressOf(target), target.port);
    if (target.kind == "tcp")
      network = std::make_unique<zov::sender::TcpStreamSender>(addressOf(target), target.port, zlibLevel);
    if (target.kind == "shm") {
      const auto channel = static_cast<uint16_t>((target.port >> 8) | (target.port << 8));
      block = SharedMemorySender::serve(channel, format, 3);
      if (!block) throw Failure("a block for port " + std::to_string(target.port) + " is served already");
    }

    const long total = frames ? frames : static_cast<long>(seconds * fps + 0.5);
    const auto interval = std::chrono::duration<double>(1.0 / fps);
    const auto start = std::chrono::steady_clock::now();
    Image image(size);
    std::vector<uint8_t> frame;
    long sent = 0, skipped = 0;
    for (long i = 0; i < total; ++i) {
      std::this_thread::sleep_until(start +
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * i));
      source->read(image);
      pack(image, *access, frame);
      if (network) {
        if (!network->send(frame, format, static_cast<uint8_t>(i))) throw Failure("the receiver went away");
        ++sent;
      } else if (block->send(frame.data(), frame.size())) {
        ++sent;
      } else {
        ++skipped;  // the receiver has not taken the slot yet
      }
    }
    std::printf("zovSend: %ld frames of %ux%u at %d bits sent to %s", sent, size.width, size.height, bits,
                targetText.c_str());
    if (skipped) std::printf(", %ld skipped while the receiver was behind", skipped);
    std::printf("\n");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zovSend: %s\n", error.what());
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
