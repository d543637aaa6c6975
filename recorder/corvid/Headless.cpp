/*
 * Records one source into one AVI file from the command line and answers an exit status.
 * runHeadless binds the options to one Options value and hands it to record once the command line
 * is parsed. record checks what the parser leaves open, locks a Recording on the source, waits for
 * a first frame if asked, starts the file and polls until the session is done or a signal arrives.
 * Mistakes in the options are thrown as Failure, while a failed lock or start is printed and gives
 * status 1. The totals taken at the stop feed both the summary and the exit status.
 */
#include "Headless.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "zov/AviFile.h"
#include "zov/AviWriter.h"
#include "zov/commandline/Program.h"
#include "zov/commandline/Values.h"
#include "zov/platform/Interrupt.h"
#include "zov/platform/Message.h"
#include "zov/platform/Timer.h"
#include "zov/recorder/Recording.h"

namespace zov::corvid {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zov::cli::Failure;
using zov::recorder::kMaxRecordingFps;
using zov::recorder::kMaxRecordingSide;
using zov::recorder::Recording;
using zov::recorder::RecordingFormat;
using zov::recorder::RecordingTotals;

constexpr int kExitRecorded = 0;
// Also the answer when a file was written but no frame arrived or a write failed, so a script
// cannot take such a file for a good one.
constexpr int kExitNotRecorded = 1;
// The loops in record sleep this long between checks, so a signal or a finished recording is
// noticed about this much late at worst.
constexpr auto kPollInterval = 10ms;
constexpr uint64_t kStatusInterval = 1000;  // ms

constexpr const char* kDescription =
    "Records frames from a sender into an AVI file without a display: shared memory (shm), UDP or TCP,\n"
    "converted to the size, depth and rate given, for some seconds or frames or until interrupted.\n"
    "Without arguments zovCorvid shows its dialog instead, which needs a display.";

// runHeadless puts the queue size in place of %QUEUE%. The marker must stay in this text: without
// it the replacement there would throw.
constexpr const char* kFooter =
    R"(SOURCE is shm:PORT (the shared-memory block a sender serves for PORT), udp:PORT or tcp:PORT
(every address of this machine), or udp:HOST:PORT or tcp:HOST:PORT (only the address HOST, such as
127.0.0.1 or a network card's address). An existing --output is an error unless -y is given.
Without --seconds or --frames the recording runs until SIGINT (Ctrl-C) or SIGTERM; either ends it
cleanly, so the file keeps its index. Until a sender is seen the recording holds black frames;
--wait-for-sender starts it (and its time or frame count) at the first frame received.
The compressor is --compressor, else $ZOV_AVI_COMPRESSOR, else uncompressed full frames.
Frames are encoded on a thread of their own: a slot takes a copy of the newest frame and the
receiver goes on at once. Frames waiting for the encoder take at most %QUEUE% MiB (two frames at least);
a slot that finds that queue full is skipped and counted as skipped because the encoder was behind.
While standard error is a terminal a status line shows the source, frames received per second,
frames written, repeated and skipped, and slots missed; a summary follows at the end: the frames
written (and of them the slots that repeat the frame before, no new one having come), the slots
skipped and missed, write failures, and the frames received and what the receiver dropped and why.
Exit status: 0 recorded, 1 could not start, no frame was received at all or frames could not be
written, 2 a usage mistake.

Examples:
  zovCorvid --source shm:30000 --output clip.avi --seconds 10
  zovCorvid --source udp:30000 --output clip.avi --width 1024 --height 768 --fps 50 --compressor huffyuv
  zovCorvid --source tcp:30000 --output clip.avi --frames 300 --wait-for-sender)";

struct Source {
  // One of kDecoderMemory, kDecoderUdp and kDecoderTcp, as Recording::lock takes it.
  uint32_t kind;
  uint16_t port;
  std::string host;  // the address to bind; empty for every address
};

// The kind ends at the first colon and the port starts after the last one, so a host may itself
// hold colons: udp:[::1]:30000 gives kind udp, host ::1 and port 30000. Throws Failure for
// anything else.
Source parseSource(const std::string& text) {
  const auto mistake = [&] {
    return Failure("--source must be shm:PORT, udp:[HOST:]PORT or tcp:[HOST:]PORT with a port from 1 to 65535, not '" +
                   text + "' (see zovCorvid --help)");
  };
  const size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  // Without a colon the kind is the whole text, so a bare "shm" passes the comparison of names and
  // needs the test for npos.
  if ((kind != "shm" && kind != "udp" && kind != "tcp") || colon == std::string::npos) throw mistake();
  const std::string address = text.substr(colon + 1);
  const size_t last = address.rfind(':');
  std::string host = last == std::string::npos ? std::string() : address.substr(0, last);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // A second colon promises a host: udp::30000 is refused instead of binding every address, and
  // shm takes no host at all.
  if (last != std::string::npos && (host.empty() || kind == "shm")) throw mistake();
  // Without a host, last is npos and last + 1 wraps to 0, so the whole address is read as the
  // port. Text that is no number becomes 0 and is refused with it.
  const uint64_t port = zov::cli::parseCount(address.substr(last + 1), 1).value_or(0);
  if (port == 0 || port > 65535) throw mistake();
  const uint32_t code = kind == "shm" ? kDecoderMemory : kind == "udp" ? kDecoderUdp : kDecoderTcp;
  return {code, static_cast<uint16_t>(port), host};
}

// 32 is the remaining case; the check on --depth lets nothing but 16, 24 and 32 through.
int32_t depthCodeOfBits(int bits) { return bits == 16 ? 0 : bits == 24 ? 1 : 2; }

// The setting's spelling: a known compressor's name or four-character code.
bool isKnownCompressor(const std::string& name) {
  for (const zov::avifile::Compressor& compressor : zov::avifile::knownCompressors()) {
    // The handler keeps its first character in the lowest byte: 0x47504A4D spells MJPG. The
    // comparison below is case-sensitive.
    const uint32_t h = compressor.handler;
    const std::string code{static_cast<char>(h), static_cast<char>(h >> 8), static_cast<char>(h >> 16),
                           static_cast<char>(h >> 24)};
    if (name == compressor.name || name == code) return true;
  }
  return false;
}

std::string knownCompressorNames() {
  std::string names;
  for (const zov::avifile::Compressor& compressor : zov::avifile::knownCompressors())
    names += (names.empty() ? "" : ", ") + compressor.name;
  return names;
}

// File names are UTF-8 on the command line and wide inside the writer.
std::wstring wideOfUtf8(const std::string& text) {
  // Each code point becomes one wide character, never a surrogate pair, which relies on the 32-bit
  // wchar_t of Linux.
  std::wstring wide;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The number of bytes that follow the lead byte: 0xC3 >> 5 is 6, so one follows; 0xE2 >> 4 is
    // 0xE, so two follow. A byte that cannot start a character gives -1.
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    // The last byte of the character sits at i + extra and must lie inside the text, or the loop
    // below would read beyond a name cut off in mid-character.
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) throw Failure("--output is not valid UTF-8");
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. C3 A9 gives 3, then 3 << 6 | 0x29, which is 0xE9.
    uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) throw Failure("--output is not valid UTF-8");
      code = code << 6 | (next & 0x3F);
    }
    wide += static_cast<wchar_t>(code);
    i += static_cast<size_t>(extra) + 1;
  }
  return wide;
}

// The way back, for printing names and messages: 0xE9 becomes C3 A9. Unlike wideOfUtf8 it checks
// nothing and throws no Failure.
std::string utf8OfWide(const std::wstring& wide) {
  std::string text;
  for (const wchar_t c : wide) {
    const auto code = static_cast<uint32_t>(c);
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | code >> 6);
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | code >> 12);
      text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | code >> 18);
      text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

// The initial values here are the defaults that the help shows and that hold when an option is not
// given.
struct Options {
  std::string source;
  std::string output;
  // At most one of seconds and frames is set, as the parser refuses both together; with neither,
  // the recording has no limit.
  std::optional<double> seconds;
  std::optional<uint64_t> frames;
  // Width, height and rate come straight from the options; record fills in depthCode from bits.
  RecordingFormat format;
  int bits = 32;
  std::string compressor;
  bool waitForSender = false;
  bool overwrite = false;
};

// The parser keeps references to the fields, so options must outlive the parsing. Ranges are
// checked there, so record relies on them; a missing --source or --output is left for record to
// report.
void addOptions(CLI::App& app, Options& options) {
  // Read before any parsing, so the help texts built from it show the defaults and not what the
  // user gave.
  const RecordingFormat& format = options.format;
  app.add_option("--source", options.source,
                 "where frames come from: shm:PORT, udp:[HOST:]PORT or tcp:[HOST:]PORT (required)")
      ->option_text("SOURCE");
  app.add_option("-o,--output", options.output,
                 "the AVI file to write (required; \".avi\" is added to a name without \"avi\")")
      ->option_text("FILE");
  app.add_flag("-y,--overwrite", options.overwrite, "overwrite the output if it exists (otherwise an error)");
  CLI::Option* seconds =
      app.add_option("-t,--seconds", options.seconds, "record this many seconds of video (default: until interrupted)")
          ->check(zov::cli::positiveNumber())
          ->option_text("SECONDS");
  app.add_option("-n,--frames", options.frames, "record this many frames (default: until interrupted)")
      ->check(zov::cli::wholeNumber(1))
      ->option_text("N")
      ->excludes(seconds);
  const auto side = zov::cli::wholeNumber(1, static_cast<uint64_t>(kMaxRecordingSide));
  app.add_option("--width", options.format.width,
                 "width of the recording, 1 to " + std::to_string(kMaxRecordingSide) + " (default " +
                     std::to_string(format.width) + ")")
      ->check(side)
      ->option_text("PIXELS");
  app.add_option("--height", options.format.height,
                 "height of the recording, 1 to " + std::to_string(kMaxRecordingSide) + " (default " +
                     std::to_string(format.height) + ")")
      ->check(side)
      ->option_text("PIXELS");
  app.add_option("--depth", options.bits,
                 "bits per pixel of the recording: 16, 24 or 32 (default " + std::to_string(options.bits) + ")")
      ->check(zov::cli::oneOf({16, 24, 32}))
      ->option_text("BITS");
  app.add_option("--fps", options.format.fps,
                 "frames per second of the recording, 1 to " + std::to_string(kMaxRecordingFps) + " (default " +
                     std::to_string(format.fps) + ")")
      ->check(zov::cli::wholeNumber(1, static_cast<uint64_t>(kMaxRecordingFps)))
      ->option_text("RATE");
  // The parser accepts any name here; record compares it with the known ones, four-character codes
  // included.
  app.add_option("--compressor", options.compressor,
                 "compressor by name: " + knownCompressorNames() +
                     " (default: $ZOV_AVI_COMPRESSOR, else uncompressed full frames)")
      ->option_text("NAME");
  app.add_flag("--wait-for-sender", options.waitForSender,
               "start recording at the first frame received (default: at once, with black frames until a sender "
               "is seen)");
}

// printf arguments are not converted to what %llu expects, and uint64_t is unsigned long on 64-bit
// Linux.
unsigned long long count(uint64_t value) { return static_cast<unsigned long long>(value); }

std::string statusLine(const Recording& recording, uint32_t framesPerSecond) {
  const zov::recorder::SourceStatus source = recording.sourceStatus();
  const RecordingTotals totals = recording.totals();
  char line[320];
  // A width of zero means that no source has been seen yet.
  if (source.width == 0) {
    std::snprintf(line, sizeof line, "source N/A");
  } else {
    std::snprintf(line, sizeof line, "source %ux%u %u bit", source.width, source.height, source.bitsPerPixel);
  }
  std::string text = line;
  std::snprintf(line, sizeof line,
                ", %u fps received, %llu dropped, %llu incomplete, %llu frames written, %llu repeated, %llu skipped "
                "(encoder behind), "
                "%llu slots missed, %llu write failures",
                framesPerSecond, count(totals.framesDropped), count(totals.incompleteFrames),
                count(totals.framesWritten), count(totals.framesRepeated), count(totals.slotsSkipped),
                count(totals.slotsMissed), count(totals.writeFailures));
  text += line;
  if (!totals.transportWarning.empty()) text += "; " + totals.transportWarning;
  return text;
}

// Once a second while standard error is a terminal; other uses of the program see only the summary.
class StatusLine {
 public:
  // The clock starts here, so the first line appears one interval after construction.
  StatusLine() : shown_(isatty(STDERR_FILENO) == 1), lastUpdate_(zov::platform::monotonicMilliseconds()) {}

  // Called at every poll, but does its work at most once an interval. The count it takes is
  // printed as frames per second, which fits because an interval is one second.
  void update(Recording& recording) {
    const uint64_t now = zov::platform::monotonicMilliseconds();
    if (now - lastUpdate_ < kStatusInterval) return;
    lastUpdate_ = now;
    const uint32_t received = recording.takeFramesReceived();
    if (!shown_) return;
    // The carriage return and the erase sequence wipe the line before, so a shorter text leaves no
    // tail of a longer one.
    std::fprintf(stderr, "\r\033[K%s", statusLine(recording, received).c_str());
    written_ = true;
  }

  // To be called before anything else is printed, or the message would land behind the status
  // text. Without a line on screen it prints nothing.
  void clear() {
    if (written_) std::fprintf(stderr, "\r\033[K");
    written_ = false;
  }

 private:
  bool shown_;
  bool written_ = false;
  uint64_t lastUpdate_;
};

void printSummary(const RecordingTotals& totals, const std::string& source) {
  std::printf(
      "zovCorvid: %llu frames written to %s, %llu repeated, %llu slots skipped because the encoder was behind, "
      "%llu slots missed, %llu write failures\n",
      count(totals.framesWritten), utf8OfWide(totals.fileName).c_str(), count(totals.framesRepeated),
      count(totals.slotsSkipped), count(totals.slotsMissed), count(totals.writeFailures));
  std::printf(
      "zovCorvid: %llu frames received from %s, %llu dropped by the receiver while the recorder held its frame, "
      "%llu with missing rows, %llu message bodies discarded, %llu datagrams lost to a full receive buffer, %llu "
      "refused for a format that cannot be recorded, %llu idle connections ended\n",
      count(totals.framesReceived), source.c_str(), count(totals.framesDropped), count(totals.incompleteFrames),
      count(totals.bodiesDiscarded), count(totals.datagramsOverflowed), count(totals.framesRefused),
      count(totals.idleConnections));
  // Standard output is buffered when it goes to a file or pipe; flushing keeps the summary ahead
  // of the warning when both streams end up in one place.
  std::fflush(stdout);
  if (!totals.transportWarning.empty())
    std::fprintf(stderr, "zovCorvid: warning: %s\n", totals.transportWarning.c_str());
}

int record(const Options& options) {
  if (options.source.empty()) throw Failure("--source is required (see zovCorvid --help)");
  if (options.output.empty()) throw Failure("--output is required (see zovCorvid --help)");
  const Source source = parseSource(options.source);
  const std::wstring output = wideOfUtf8(options.output);
  {
    // The name the writer will give the file, as it adds ".avi".
    AviWriter named;
    // The test must look at the name the writer will use: with "clip" given, the file to protect
    // is clip.avi.
    named.setFileName(output);
    const std::string file = utf8OfWide(named.getFileName());
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as existing too. A lookup
    // that fails for another reason is not reported as an existing file.
    if (!options.overwrite && fs::symlink_status(file, error).type() != fs::file_type::not_found && !error)
      throw Failure(file + " exists (-y overwrites it)");
  }
  RecordingFormat format = options.format;
  format.depthCode = depthCodeOfBits(options.bits);
  if (!options.compressor.empty()) {
    if (!isKnownCompressor(options.compressor))
      throw Failure("no compressor " + options.compressor + "; known: " + knownCompressorNames());
    zov::avifile::setCompressorSetting(options.compressor);
  }
  uint64_t frameLimit = options.frames.value_or(0);
  // The limit counts frames, and 0 means none. 2.5 seconds at 15 fps is 37.5, rounded to 38; 0.01
  // seconds rounds to 0, which without the minimum of 1 would record without end.
  if (options.seconds) frameLimit = std::max<uint64_t>(1, std::llround(*options.seconds * format.fps));

  // Declared before the session, so it is destroyed after it and signals stay caught while the
  // session is torn down.
  const zov::platform::InterruptCatcher catcher;
  // A file-size limit then fails the writes like a full disk, counted, instead of killing the program.
  signal(SIGXFSZ, SIG_IGN);
  Recording recording;
  if (!recording.lock(format, source.kind, source.port, source.host)) {
    std::fprintf(stderr, "zovCorvid: could not start: %s\n", utf8OfWide(recording.message()).c_str());
    return kExitNotRecorded;
  }
  StatusLine status;
  if (options.waitForSender) {
    while (!catcher.interrupted() && recording.framesSeen() == 0) {
      status.update(recording);
      std::this_thread::sleep_for(kPollInterval);
    }
    // An interruption wins even if a frame came in the same round, and no file is started.
    if (catcher.interrupted()) {
      status.clear();
      std::fprintf(stderr, "zovCorvid: interrupted before a sender was seen; nothing recorded\n");
      return kExitNotRecorded;
    }
  }
  if (const int32_t result = recording.startRecording(output, frameLimit); result != 0) {
    status.clear();
    const std::string message = utf8OfWide(recording.message());
    // A non-zero result with the message "Ok" is how a start without a chosen compressor looks, so
    // the text is replaced by one that says so.
    std::fprintf(stderr, "zovCorvid: could not start recording: %s\n",
                 message == "Ok" ? "no compressor was chosen" : message.c_str());
    return kExitNotRecorded;
  }
  while (!catcher.interrupted() && !recording.recordingDone()) {
    status.update(recording);
    std::this_thread::sleep_for(kPollInterval);
  }
  // Stopping comes before unlocking and yields the final totals, including the file name that the
  // summary prints.
  const RecordingTotals totals = recording.stopRecording();
  recording.unlock();
  status.clear();
  printSummary(totals, options.source);
  const std::wstring failure = zov::recorder::writeFailureText(totals);
  if (!failure.empty()) zov::platform::showMessage("Corvid Error", utf8OfWide(failure));
  // A file of nothing but the picture before any sender is no recording.
  if (totals.framesReceived == 0)
    std::fprintf(stderr, "zovCorvid: no frame received from %s\n", options.source.c_str());
  return failure.empty() && totals.framesReceived > 0 ? kExitRecorded : kExitNotRecorded;
}

}  // namespace

int runHeadless(int argc, char** argv) {
  CLI::App app(kDescription, "zovCorvid");
  zov::cli::setUp(app);
  zov::cli::addVersion(app);
  Options options;
  addOptions(app, options);
  std::string footer = kFooter;
  footer.replace(footer.find("%QUEUE%"), 7, std::to_string(zov::recorder::kWriterQueueBytes >> 20));
  app.footer(footer);
  // The lambda refers to options, which the parser has filled by the time it runs.
  return zov::cli::runProgram(app, argc, argv, [&] { return record(options); });
}

}  // namespace zov::corvid
