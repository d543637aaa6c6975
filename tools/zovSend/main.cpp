// zovSend: what a user runs to try the recorder. Sends a moving test picture, or any file FFmpeg
// reads, to udp:[HOST:]PORT, tcp:[HOST:]PORT or shm:PORT at a size, depth and rate, for some seconds
// or frames.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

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
  // Held in 64 bits so that the range check comes before narrowing: 70000 cut to 16 bits would
  // pass as port 4464.
  uint64_t port = 0;  // none
  if (colon != std::string::npos) port = zov::cli::parseCount(text.substr(last + 1), 1).value_or(0);
  // A shared memory target takes no host, so "shm:name:30000" is refused. So is "udp::30000",
  // whose empty host would otherwise be taken for this machine.
  const bool hostAllowed = kind != "shm" || last == colon;
  if ((kind != "udp" && kind != "tcp" && kind != "shm") || port == 0 || port > 65535 || !hostAllowed ||
      (last > colon && host.empty()))
    throw Failure("the target must be udp:[HOST:]PORT, tcp:[HOST:]PORT or shm:PORT with a port from 1 to 65535, not '" +
                  text + "' (see zovSend --help)");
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

// The codes don't follow the bit counts: 8 bits has the highest one, 3. The result fills the depth
// field of the VideoInfoStruct that send() builds.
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
  // Turns the rows over: with 480 rows, image row 0 lands in frame row 479 and image row 479 in
  // frame row 0.
  const uint32_t bottom = image.size.height - 1;
  if (access.bytesPerPixel() == 4) {
    // At 32 bits whole rows are copied unconverted. Offsets into the frame count bytes, those into
    // the image count pixels: at a width of 640, row 1 starts at byte 2560 and at pixel 640.
    const size_t rowBytes = size_t{image.size.width} * 4;
    for (uint32_t y = 0; y < image.size.height; ++y)
      std::memcpy(frame.data() + (bottom - y) * rowBytes, image.pixels.data() + size_t{y} * image.size.width, rowBytes);
    return;
  }
  // At the other depths setPixel stores the pixels one at a time in the frame's own format.
  for (uint32_t y = 0; y < image.size.height; ++y)
    for (uint32_t x = 0; x < image.size.width; ++x)
      access.setPixel(frame.data(), x, bottom - y, image.pixels[size_t{y} * image.size.width + x]);
}

constexpr const char* kDescription =
    "Sends frames to zovCorvid's receivers: a moving test picture or any file FFmpeg reads, at a size,\n"
    "depth and rate, for a number of seconds or frames.";

constexpr const char* kFooter = R"(Every error prints one line and ends zovSend with exit status 2.

Examples:
  zovSend udp:30000
  zovSend tcp:192.168.1.20:30000 --size 1024x768 --fps 60 --zlib 1 --seconds 60
  zovSend shm:30000 --input clip.mp4 --size 1920x1080 --depth 24 --frames 500)";

std::string testPictureList() {
  std::string text = "Built-in pictures (moving; each frame differs):\n";
  // Pads names to 12 columns, so a name of 4 letters gets 8 spaces. Names must not exceed 12
  // characters: the subtraction is unsigned and would wrap to a huge count.
  for (const TestPictureName& picture : testPictureNames())
    text += "  " + std::string(kTestPrefix) + picture.name + std::string(12 - std::string(picture.name).size(), ' ') +
            picture.description + "\n";
  return text;
}

// The values set here hold for whatever the command line leaves out.
struct Options {
  std::string target;
  std::string input = std::string(kTestPrefix) + testPictureNames()[0].name;
  std::string size = "640x480";
  int bits = 32;
  int zlibLevel = 0;
  double fps = 30;
  double seconds = 10;
  // With the defaults, 10 x 30 + 0.5 is cut to 300 frames. A very short time can round to none:
  // 0.01 seconds at 30 fps gives 0.
  uint64_t frames = 0;  // none: seconds times fps
};

// The app keeps references to the fields of o and writes them while parsing, so o must live until
// then. The help takes the defaults of input, size and depth from o, but those of fps, zlib and
// seconds are spelled out in the text and must be changed along with Options.
void addOptions(CLI::App& app, Options& o) {
  app.add_option("TARGET", o.target,
                 "where to send: udp:[HOST:]PORT or tcp:[HOST:]PORT (HOST: 127.0.0.1 when left out), or shm:PORT")
      ->required();
  app.add_option(
         "-i,--input", o.input,
         "a built-in picture (test:NAME, below) or a media file FFmpeg reads, which loops (default " + o.input + ")")
      ->option_text("SOURCE");
  app.add_option("-s,--size", o.size, "frame size; a media file is scaled to it (default " + o.size + ")")
      ->check(zov::cli::sizeValue())
      ->option_text("WxH");
  app.add_option("-d,--depth", o.bits, "bits per pixel: 8, 16, 24 or 32 (default " + std::to_string(o.bits) + ")")
      ->check(zov::cli::oneOf({8, 16, 24, 32}))
      ->option_text("BITS");
  app.add_option("-r,--fps", o.fps, "frames per second, from 0.1 to 1000 (default 30)")
      ->check(zov::cli::numberFrom(0.1, 1000))
      ->option_text("RATE");
  app.add_option("-z,--zlib", o.zlibLevel,
                 "tcp only: compress message bodies at this zlib level, 1 to 9 (default 0: not compressed)")
      ->check(zov::cli::wholeNumber(0, 9))
      ->option_text("LEVEL");
  CLI::Option* seconds = app.add_option("-t,--seconds", o.seconds, "how long to send (default 10)")
                             ->check(zov::cli::positiveNumber())
                             ->option_text("SECONDS");
  app.add_option("-n,--frames", o.frames, "how many frames to send, instead of --seconds (default: seconds times fps)")
      ->check(zov::cli::wholeNumber(1))
      ->option_text("N")
      ->excludes(seconds);
}

int send(const Options& o) {
  const Target target = parseTarget(o.target);
  const Size size = parseSize(o.size);
  const VideoInfoStruct format{size.width, size.height, depthCodeOfBits(o.bits), 0};
  if (o.zlibLevel && target.kind != "tcp") throw Failure("--zlib applies to tcp targets only");
  if (format.frameWidth > 65535 || format.frameHeight > 65535) throw Failure("the message header holds 16-bit sides");
  // Opened before any sender exists, so an input that can't be opened fails before a connection or
  // block is made.
  std::unique_ptr<FrameSource> source = openSource(o.input, size);
  const auto access = createFrameBuffer(format);

  // Exactly one of these two gets set, because parseTarget lets only three kinds through. The loop
  // relies on that: without network it uses block unchecked.
  std::unique_ptr<zov::sender::StreamSender> network;
  std::unique_ptr<SharedMemorySender> block;
  if (target.kind == "udp") network = std::make_unique<zov::sender::UdpStreamSender>(addressOf(target), target.port);
  if (target.kind == "tcp")
    network = std::make_unique<zov::sender::TcpStreamSender>(addressOf(target), target.port, o.zlibLevel);
  if (target.kind == "shm") {
    // The channel is the port with its two bytes swapped: 30000 is 0x7530 and becomes 0x3075, or
    // 12405. The cast drops the bits that the left shift moves above 16.
    const auto channel = static_cast<uint16_t>((target.port >> 8) | (target.port << 8));
    block = SharedMemorySender::serve(channel, format, 3);
    if (!block) throw Failure("a block for port " + std::to_string(target.port) + " is served already");
  }

  // Seconds beyond any sending session still make a finite count.
  const uint64_t total = o.frames ? o.frames : static_cast<uint64_t>(std::min(o.seconds * o.fps + 0.5, 1e18));
  const auto interval = std::chrono::duration<double>(1.0 / o.fps);
  const auto start = std::chrono::steady_clock::now();
  Image image(size);
  std::vector<uint8_t> frame;
  uint64_t sent = 0, skipped = 0;
  for (uint64_t i = 0; i < total; ++i) {
    // Each frame is due at a time counted from the start, not from the frame before, so delays
    // don't add up: at 30 fps frame 90 is due after 3 seconds. A late frame goes out without a
    // wait until the schedule is met again.
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * static_cast<double>(i)));
    // Read even if the frame is then skipped, so the picture keeps moving at the set rate.
    source->read(image);
    pack(image, *access, frame);
    if (network) {
      // The frame number is cut to a byte and starts over at 0 with frame 256. A failed send ends
      // the run without the summary below.
      if (!network->send(frame, format, static_cast<uint8_t>(i))) throw Failure("the receiver went away");
      ++sent;
    } else if (block->send(frame.data(), frame.size())) {
      ++sent;
    } else {
      // A skipped frame is not sent again and still uses up one of the total, so 300 turns with 20
      // skipped send 280.
      ++skipped;  // the receiver has not taken the slot yet
    }
  }
  std::printf("zovSend: %llu frames of %ux%u at %d bits sent to %s", static_cast<unsigned long long>(sent), size.width,
              size.height, o.bits, o.target.c_str());
  // Only shared memory targets can get here, as a network send either counts as sent or throws.
  if (skipped) std::printf(", %llu skipped while the receiver was behind", static_cast<unsigned long long>(skipped));
  std::printf("\n");
  return zov::cli::kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  // zovSend speaks for itself, one line per error; FFmpeg's own log lines would bury it.
  av_log_set_level(AV_LOG_QUIET);
  CLI::App app(kDescription, "zovSend");
  zov::cli::setUp(app);
  zov::cli::addVersion(app);
  Options options;
  addOptions(app, options);
  app.footer(testPictureList() + "\n" + kFooter);
  // The lambda holds options by reference, so send() sees the values as they are when it is
  // called, not as they are here.
  return zov::cli::runProgram(app, argc, argv, [&] { return send(options); });
}
