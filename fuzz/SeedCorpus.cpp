// Writes the harnesses' seed inputs from the test sender's encodings: well-formed frames of every depth
// and the hostile forms the receivers' tests send. Run as fuzz_seeds fuzz/corpus; the files are committed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "FuzzInputs.h"
#include "zov/recorder/SharedFrameBlock.h"
#include "zov/test/NetworkSender.h"

namespace {

namespace fs = std::filesystem;
using zov::fuzz::append;
using zov::fuzz::BlockStep;
using zov::fuzz::Bytes;
using zov::fuzz::putWord16;
using zov::fuzz::putWord32;
using zov::test::Frame;
using zov::test::WireHeader;

// Creates the directory first, so callers can name a folder that does not exist yet. Binary mode
// keeps line-feed bytes in the data from being widened to CR LF on Windows. A failed open also
// ends in the throw, because the stream stays in its failed state through the write.
void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

Bytes datagrams(const std::vector<Bytes>& list) {
  Bytes out;
  for (const Bytes& datagram : list) zov::fuzz::putDatagram(out, datagram);
  return out;
}

void udpSeeds(const fs::path& dir) {
  // The depth doubles as the random seed, and the second frame adds 10, so the two frames of a
  // file differ in content while sharing one format. Frame 1 follows frame 0 directly, which takes
  // the assembly across a change of frame number.
  for (uint32_t depth = 0; depth < 4; ++depth) {
    const Frame a = Frame::random(16, 8, depth, depth), b = Frame::random(16, 8, depth, depth + 10);
    auto list = zov::test::frameDatagrams(a, 0, 2);
    const auto next = zov::test::frameDatagrams(b, 1, 3);
    list.insert(list.end(), next.begin(), next.end());
    write(dir, "frames-depth" + std::to_string(depth), datagrams(list));
  }
  const Frame frame = Frame::random(16, 8, 2, 7);
  auto rows = zov::test::frameDatagrams(frame, 3, 1);
  std::reverse(rows.begin(), rows.end());
  write(dir, "reversed", datagrams(rows));
  // Works on the list already reversed above, so the file also depends on that step. The fixed
  // seed repeats the order from run to run, but std::shuffle leaves its use of the generator to
  // the library, so another standard library may give another file.
  std::shuffle(rows.begin(), rows.end(), std::mt19937{5});
  rows.erase(rows.begin() + 2);
  // Frame 4 begins while frame 3 still lacks the datagram erased above, so the receiver meets a
  // new number with an unfinished frame in hand.
  rows.push_back(zov::test::frameDatagrams(frame, 4, 8)[0]);
  write(dir, "shuffled-with-gap", datagrams(rows));

  // Rows past the frame, a start past the height, no width, an unknown depth, the largest announcement.
  Bytes hostile;
  // The header fields are frame number, depth, first row, width, height and body size. At depth 2
  // a 16-pixel row takes 64 bytes, so starting at row 6 of 8 there is room for two rows, and the
  // bytes added below hold more than that.
  Bytes pastEnd = zov::test::encodeHeader({5, 2, 6, 16, 8, 0});
  pastEnd.resize(12 + 4 * 64, 0x33);
  zov::fuzz::putDatagram(hostile, pastEnd);
  // The last header announces 65535 x 65535 at four bytes a pixel, 17,179,344,900 bytes, which
  // does not fit in 32 bits. It must be turned down by arithmetic wide enough to hold that
  // product.
  for (const WireHeader& header : {WireHeader{5, 2, 8, 16, 8, 0}, WireHeader{5, 2, 0, 0, 8, 0},
                                   WireHeader{5, 7, 0, 16, 8, 0}, WireHeader{6, 2, 0, 65535, 65535, 0}}) {
    Bytes datagram = zov::test::encodeHeader(header);
    datagram.resize(15 + 64, 0x44);
    zov::fuzz::putDatagram(hostile, datagram);
  }
  // Ends with a good frame of a new number and format, so the input also covers recovery after the
  // refused datagrams.
  append(hostile, datagrams(zov::test::frameDatagrams(Frame::random(8, 4, 1, 9), 7, 4)));
  write(dir, "hostile", hostile);

  // Rowless datagrams flipping between two large formats, then a frame of another format with a row lost.
  Bytes flips;
  for (uint8_t i = 0; i < 40; ++i) {
    // Even numbers announce 1024 rows and odd ones 1023, so each datagram differs in format from
    // the one before, at about 4 MB a frame. The cast is needed because braces refuse to narrow a
    // run-time int to 16 bits.
    Bytes datagram = zov::test::encodeHeader({i, 2, 0, 1024, static_cast<uint16_t>(i % 2 ? 1023 : 1024), 0});
    datagram.resize(15, 0);
    zov::fuzz::putDatagram(flips, datagram);
  }
  auto lossy = zov::test::frameDatagrams(Frame::random(16, 8, 1, 11), 50, 2);
  // Frame 50 loses its second datagram and can never be completed; frame 51, appended whole below,
  // shows whether assembly moves on.
  lossy.erase(lossy.begin() + 1);
  append(flips, datagrams(lossy));
  append(flips, datagrams(zov::test::frameDatagrams(Frame::random(16, 8, 1, 12), 51, 8)));
  write(dir, "format-flips", flips);
}

void tcpSeeds(const fs::path& dir) {
  for (uint32_t depth = 0; depth < 4; ++depth) {
    Bytes stream;
    for (uint8_t number = 0; number < 2; ++number)
      append(stream, zov::test::rawMessage(Frame::random(16, 8, depth, depth + number), number));
    Bytes input;
    // Two such messages come to about a kilobyte at depth 2, far under 65535, so both arrive in
    // one piece and the reader has to find the second message inside it.
    zov::fuzz::putPieces(input, stream, 65535);
    write(dir, "raw-depth" + std::to_string(depth), input);
  }
  for (int level : {1, 9}) {
    Bytes input;
    // Seven bytes are fewer than the 12-byte header, so the header itself arrives split. The next
    // message, one flat colour at another size and depth, changes format in mid-connection.
    zov::fuzz::putPieces(input, zov::test::zlibMessage(Frame::random(16, 8, 2, 3), 0, level), 7);
    zov::fuzz::putPieces(input, zov::test::zlibMessage(Frame::filled(32, 4, 1, {1, 2, 3, 4}), 1, level), 100);
    write(dir, "zlib-level" + std::to_string(level), input);
  }
  // A torn body, the sender gone, then a new sender from its lead-in; and a jump in frame numbers.
  const Bytes whole = zov::test::rawMessage(Frame::random(16, 8, 2, 4), 0);
  Bytes torn;
  // The raw body of this frame is 16 x 8 x 4 = 512 bytes, so a cut at 200 falls inside it. The
  // disconnect must come before the whole message, or its first bytes would be read as the rest of
  // the torn body.
  zov::fuzz::putPieces(torn, Bytes(whole.begin(), whole.begin() + 200), 65535);
  zov::fuzz::putDisconnect(torn);
  zov::fuzz::putPieces(torn, whole, 1000);
  zov::fuzz::putPieces(torn, zov::test::rawMessage(Frame::random(16, 8, 2, 5), 9), 5);
  write(dir, "torn-then-whole", torn);

  // Bodies that cannot be frames: no zlib stream, a short inflate, no staging frame, too large, the
  // largest announcement; then an empty body size, which ends the connection.
  Bytes lies;
  // Each hand-built message passes three bytes more than the body size in its header, here 103 for
  // 100; keep that difference when changing a size. A zlib stream's first byte has 8 in its low
  // four bits, and 0x5A has 10, so inflating fails at once.
  append(lies, zov::test::message({1, 2, 0, 16, 8, 100}, Bytes(103, 0x5A)));
  Bytes shortBody = zov::test::zlibMessage(Frame::random(16, 4, 2, 6), 2, 6);
  // Byte 6 is the low byte of the height, after number, depth, first row and width. Raising it
  // from 4 to 8 makes the header ask for 512 bytes while the stream still inflates to 256.
  shortBody[6] = 8;
  append(lies, shortBody);
  append(lies, zov::test::message({3, 7, 0, 16, 8, 192}, Bytes(195, 1)));
  append(lies, zov::test::message({4, 2, 0, 16, 8, 4000}, Bytes(4003, 2)));
  append(lies, zov::test::message({5, 2, 0, 65535, 65535, 500}, Bytes(503, 3)));
  // A zero size ends the connection, so cases meant to be read within the same connection belong
  // above this one.
  append(lies, zov::test::message({6, 2, 0, 16, 8, 0}, Bytes(3, 0)));
  append(lies, zov::test::message({7, 2, 0, 16, 8, -5}, Bytes(3, 0)));
  Bytes input;
  zov::fuzz::putPieces(input, lies, 999);
  write(dir, "lying-sizes", input);

  // Tiny messages flipping between two large formats, then a real frame.
  Bytes flips;
  for (uint8_t i = 0; i < 40; ++i)
    append(flips, zov::test::message({i, 2, 0, 1024, static_cast<uint16_t>(i % 2 ? 1023 : 1024), 1}, Bytes(4, 0)));
  append(flips, zov::test::rawMessage(Frame::random(16, 8, 2, 13), 41));
  Bytes flipInput;
  zov::fuzz::putPieces(flipInput, flips, 65535);
  write(dir, "format-flips", flipInput);
}

void shmStep(Bytes& out, BlockStep step) { out.push_back(static_cast<uint8_t>(step)); }
// The word is an index, not a byte offset: the harness takes it modulo 10 and multiplies by 4,
// which is why callers pass offsets such as Block::kWidth / 4. The bytes must follow in the order
// the harness reads them: step, index, value.
void shmWord(Bytes& out, uint8_t word, uint32_t value) {
  shmStep(out, BlockStep::setWord);
  out.push_back(word);
  putWord32(out, value);
}
void shmSend(Bytes& out, const Frame& frame) {
  shmStep(out, BlockStep::send);
  // The harness takes this length modulo kBlockFrameBytes + 1, so a frame larger than a slot would
  // be sent with a different, shorter length.
  putWord16(out, static_cast<uint16_t>(frame.size()));
  append(out, frame.bytes());
}

void shmSeeds(const fs::path& dir) {
  using Block = SharedFrameBlock;
  // The three leading bytes are the decoder's output width, height and depth, read before any
  // step. The harness takes the depth modulo 5.
  Bytes frames = {16, 8, 2};
  for (int i = 0; i < 4; ++i) {
    shmSend(frames, Frame::random(16, 8, 2, static_cast<uint32_t>(i)));
    shmStep(frames, BlockStep::poll);
    shmStep(frames, BlockStep::getFrame);
  }
  write(dir, "frames", frames);

  // A format change between frames, at another output size and depth.
  Bytes change = {9, 5, 1};
  shmSend(change, Frame::random(16, 8, 2, 1));
  shmStep(change, BlockStep::getFrame);
  // The new format is written before the 8 x 4 frame is sent, so the next getFrame reads those
  // bytes under the header that describes them.
  shmWord(change, Block::kWidth / 4, 8);
  shmWord(change, Block::kHeight / 4, 4);
  shmWord(change, Block::kDepth / 4, 3);
  shmSend(change, Frame::random(8, 4, 3, 2));
  shmStep(change, BlockStep::getFrame);
  write(dir, "format-change", change);

  // Header words that would make a reader leave the block, each followed by a poll; then a reopen.
  Bytes hostile = {16, 8, 2};
  shmSend(hostile, Frame::random(16, 8, 2, 3));
  // 0xFFFFFFF0 lies 16 below the 32-bit limit, so adding even 16 to it in 32 bits wraps to 0 and
  // would slip past a simple bounds check.
  const std::pair<uint8_t, uint32_t> words[] = {{Block::kFrameBytes / 4, 0xFFFFFFF0u},
                                                {Block::kSlotCount / 4, 0},
                                                {Block::kSlotCount / 4, 100000},
                                                {Block::kReadIndex / 4, 3},
                                                {Block::kWidth / 4, 16384},
                                                {Block::kDepth / 4, 9},
                                                {Block::kWriterPresent / 4, 0},
                                                {Block::kReaderCount / 4, 0}};
  // Nothing is written back between cases, so the changes pile up: the width case, for one, runs
  // with the slot count still at 100000. Reordering the table changes what each case tests.
  for (const auto& [word, value] : words) {
    shmWord(hostile, word, value);
    shmStep(hostile, BlockStep::poll);
    shmStep(hostile, BlockStep::getFrame);
    shmStep(hostile, BlockStep::reopen);
  }
  write(dir, "hostile-header", hostile);
}

void convertSeeds(const fs::path& dir) {
  struct Pair {
    uint16_t sourceWidth, sourceHeight;
    uint8_t sourceDepth;
    uint16_t outputWidth, outputHeight;
    uint8_t outputDepth;
  };
  const Pair pairs[] = {{16, 8, 2, 16, 8, 2},   {17, 9, 0, 33, 5, 1}, {640, 3, 3, 3, 640, 2}, {1, 1, 1, 300, 2, 0},
                        {1024, 2, 2, 37, 1, 3}, {0, 8, 2, 16, 8, 2},  {16, 8, 4, 16, 8, 2},   {16385, 1, 2, 8, 8, 2}};
  int index = 0;
  for (const Pair& pair : pairs) {
    Bytes input;
    putWord16(input, pair.sourceWidth);
    putWord16(input, pair.sourceHeight);
    input.push_back(pair.sourceDepth);
    putWord16(input, pair.outputWidth);
    putWord16(input, pair.outputHeight);
    input.push_back(pair.outputDepth);
    // The pixel part is 7 x 5 x 4 = 140 bytes for each pair, whatever source size the first fields
    // state; a 16 x 8 source at depth 2 would fill 512.
    append(input, Frame::random(7, 5, 2, static_cast<uint32_t>(index)).bytes());
    write(dir, "pair" + std::to_string(index++), input);
  }
}

// A host's day with one module: initialise, an instance, every parameter set from the kinds of value in
// turn, a frame each way, the texts read, a second instance of another size, and the end.
void pluginSeeds(const fs::path& dir) {
  using zov::fuzz::ParameterValue;
  using zov::fuzz::PluginStep;
  auto step = [](Bytes& out, PluginStep s) { out.push_back(static_cast<uint8_t>(s)); };
  // Width and height are stored less one, so 37 x 5 is written as 36 and 4. A zero would wrap to
  // the largest value, so pass at least 1.
  auto instantiate = [&](Bytes& out, uint16_t width, uint8_t height, uint8_t depth) {
    step(out, PluginStep::instantiate);
    putWord16(out, static_cast<uint16_t>(width - 1));
    out.insert(out.end(), {static_cast<uint8_t>(height - 1), depth, 1});
  };
  for (uint8_t module = 0; module < 16; ++module) {
    for (uint8_t depth = 0; depth < 3; ++depth) {
      Bytes input = {module};
      step(input, PluginStep::initialise);
      input.push_back(0);
      instantiate(input, static_cast<uint16_t>(37 + module), 5, depth);
      for (uint8_t index = 0; index < 9; ++index) {
        step(input, PluginStep::setParameter);
        // Adding the module number shifts the cycle, so the same parameter index gets a different
        // kind of value from one module to the next.
        const uint8_t kind = static_cast<uint8_t>((index + module) % static_cast<uint8_t>(ParameterValue::count));
        input.insert(input.end(), {0, index, kind});
        // 0x3F000000 is 0.5 as a float, and each 0x00100000 adds a sixteenth: index 1 gives 0.5625
        // and index 8 gives 1.0. Only this kind and byteFraction carry extra bytes; a stray one
        // would shift every step after it.
        if (kind == static_cast<uint8_t>(ParameterValue::raw)) putWord32(input, 0x3F000000u + index * 0x00100000u);
        if (kind == static_cast<uint8_t>(ParameterValue::byteFraction))
          input.push_back(static_cast<uint8_t>(index * 31));
      }
      step(input, PluginStep::sound);
      input.push_back(32);
      for (int i = 0; i < 64; ++i) putWord16(input, static_cast<uint16_t>(i * 1031));
      step(input, PluginStep::clock);
      putWord16(input, 40);
      step(input, PluginStep::processFrame);
      input.insert(input.end(), {0, static_cast<uint8_t>(module * 3)});
      step(input, PluginStep::processCopy);
      input.insert(input.end(), {0, 2, static_cast<uint8_t>(module * 5 + 1)});
      step(input, PluginStep::processCopy);
      input.insert(input.end(), {0, 1, 9});
      for (uint8_t index = 0; index < 4; ++index) {
        step(input, PluginStep::getParameter);
        input.insert(input.end(), {0, index});
        step(input, PluginStep::query);
        input.insert(input.end(), {static_cast<uint8_t>(index + 2), index});
      }
      instantiate(input, 8, 48, depth);
      step(input, PluginStep::processFrame);
      input.insert(input.end(), {1, 0x80});
      // Ends the first instance after the second has processed a frame; the input stops with no
      // such step for the second.
      step(input, PluginStep::deinstantiate);
      input.push_back(0);
      write(dir, "module" + std::to_string(module) + "-depth" + std::to_string(depth), input);
    }
  }
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every settings file the plug-ins keep, and the lines that are not settings.
void settingsSeeds(const fs::path& dir, const fs::path& plugins) {
  for (const auto& entry : fs::recursive_directory_iterator(plugins)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("-settings.txt")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    // An empty file makes this insertion set the stream's fail bit, but str() still returns an
    // empty text, so the seed is written empty.
    text << in.rdbuf();
    // The parent folder's name goes in front, so settings files of the same name from two plug-ins
    // do not overwrite each other.
    write(dir, entry.path().parent_path().filename().string() + "-" + name, textBytes(text.str()));
  }
  write(dir, "odd-lines",
        textBytes("# a comment\n\nnarrow: Threshold Start=0.45,  Threshold End = 0.6 # why\r\ninverted: Invert\n"
                  "ramp: Hue=0..1, Mask Mode=off,\n  defaults :  \nlast: Width=0.05"));
  // The settings harness aborts if parsed lines share a label, so the parser may not return both
  // lines named "one".
  write(dir, "twice", textBytes("one: A=1\n# two\none: B=1\n"));
  write(dir, "no-colon", textBytes("ok: A=1\nno colon here\n"));
  write(dir, "no-value", textBytes("x: A=, =0.5\n"));
}

// Devices and device files: the forms zovCueSender's tests choose from.
void cueSenderSeeds(const fs::path& dir) {
  auto devices = [](Bytes& out) {
    const std::pair<uint8_t, std::string> list[] = {{0, "Port In"}, {1, "Synth A"}, {2, ""}, {1, "Synth B"},
                                                    {1, "Twin"},    {1, "Twin"},    {5, ""}};
    out.push_back(static_cast<uint8_t>(std::size(list)));
    for (const auto& [flags, name] : list) {
      out.push_back(flags);
      // The length is a single byte, so a device name may have at most 255 characters.
      out.push_back(static_cast<uint8_t>(name.size()));
      append(out, textBytes(name));
    }
  };
  const std::pair<const char*, std::string> files[] = {
      {"commented-first", ";DEVICE=Synth A\nDEVICE=Synth B\n"},
      {"windows-line-ends", "DEVICE=Synth B\r\n"},
      {"no-line-end", "\n\r\n;x\nDEVICE=Synth B"},
      {"last-wins", "DEVICE=Synth A\nDEVICE=Synth B\nDEVICE=None\n"},
      {"twins", "DEVICE=Twin\n"},
      {"case-and-blank", "device=Synth B\n DEVICE=Synth B\n"},
      {"input-device", "DEVICE=Port In\n"},
      {"long-names", "DEVICE=" + std::string(255, 'x') + "\nDEVICE=" + std::string(256, 'x') + "\r\n"},
  };
  for (const auto& [name, text] : files) {
    Bytes input;
    devices(input);
    append(input, textBytes(text));
    write(dir, name, input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when it exists. Inside this branch a count
  // of 2 can only mean --help, hence exit code 0 there and 2 for wrong usage.
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::cerr << "usage: fuzz_seeds DIR\n  writes each harness's seed inputs into DIR/<harness>/\n";
    return argc == 2 ? 0 : 2;
  }
  try {
    const fs::path root = argv[1];
    udpSeeds(root / "udp");
    tcpSeeds(root / "tcp");
    shmSeeds(root / "shm");
    convertSeeds(root / "convert");
    pluginSeeds(root / "plugmain");
    // Clearing the folder is required, since fs::copy with default options fails on a file that
    // already exists. The plugmain seeds must be written before this point, as they are what gets
    // copied.
    fs::remove_all(root / "frei0r");
    fs::create_directories(root / "frei0r");
    fs::copy(root / "plugmain", root / "frei0r");  // one call format for both faces
    settingsSeeds(root / "settings", ZOV_PLUGIN_SOURCE_DIR);
    cueSenderSeeds(root / "cuesender");
  } catch (const std::exception& error) {
    std::cerr << "fuzz_seeds: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
