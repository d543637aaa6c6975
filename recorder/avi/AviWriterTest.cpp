// AviWriter end to end: files written here are read back with ffprobe and ffmpeg, readers we did
// not write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zov/AviWriter.h"
#include "zov/test/Frame.h"
#include "zov/test/VideoProbe.h"

namespace fs = std::filesystem;
using namespace zov::avifile;
using zov::test::Frame;

namespace {

using zov::test::commandOutput;
using zov::test::probeVideo;

// Widens byte by byte without decoding, so only ASCII text comes through unchanged.
std::wstring wide(const std::string& text) { return {text.begin(), text.end()}; }

// Every frame ffmpeg decodes from each file, as 32-bit pixels in picture order (top row first).
// One ffmpeg run reads them all: starting it costs more than decoding small files.
std::vector<std::vector<uint8_t>> decodeEach(const std::vector<fs::path>& files) {
  // With -nostdin ffmpeg leaves the test's standard input alone; -v error keeps its output to real
  // problems.
  std::string command = "ffmpeg -v error -nostdin";
  // The single quotes protect the path from the shell that std::system starts, so a path must not
  // itself contain a single quote.
  for (const fs::path& file : files) command += " -i '" + file.string() + "'";
  // Input i goes to its own output, named after the file with .bgra added. Passthrough stops
  // ffmpeg from repeating or dropping frames to hold a steady rate, so the output size tells how
  // many frames the file really holds.
  for (size_t i = 0; i < files.size(); ++i)
    command += " -map " + std::to_string(i) + ":v -fps_mode passthrough -f rawvideo -pix_fmt bgra -y '" +
               files[i].string() + ".bgra'";
  std::vector<std::vector<uint8_t>> decoded(files.size());
  // On failure the result still has one entry per file, each empty, so callers can index it and
  // then fail on their size check.
  if (std::system(command.c_str()) != 0) return decoded;
  for (size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i].string() + ".bgra", std::ios::binary);
    decoded[i].assign(std::istreambuf_iterator<char>(in), {});
  }
  return decoded;
}

std::vector<uint8_t> decode(const fs::path& file) { return decodeEach({file})[0]; }

// The recorder's frame header: positive height, packed rows, no compression.
BITMAPINFOHEADER frameHeader(int width, int height, uint32_t depthCode) {
  // Depth code 0 is 16-bit, 1 is 24-bit, and any other value is taken as 32-bit.
  const uint16_t bytes = depthCode == 0 ? 2 : depthCode == 1 ? 3 : 4;
  // The image size counts no row padding: 19x7 at depth code 1 gives 19 * 7 * 3 = 399 bytes, 57 a
  // row, where padded rows would take 60.
  return {40, width, height, 1, static_cast<uint16_t>(bytes * 8), BI_RGB, static_cast<uint32_t>(width * height * bytes),
          0,  0,     0,      0};
}

// Bits of red, green and blue a recording keeps.
struct Precision {
  // How many of the top bits of each channel decodesAs compares; the bits below them are ignored.
  int red, green, blue;
};

// Each decoded frame against what was written: the first row in memory is the bottom row.
::testing::AssertionResult decodesAs(const std::vector<uint8_t>& decoded, const std::vector<Frame>& written,
                                     Precision kept) {
  if (written.empty()) return ::testing::AssertionFailure() << "nothing written";
  // The first frame sets the size for the whole list, so the frames must share one size.
  const uint32_t width = written[0].width(), height = written[0].height();
  const size_t frameBytes = size_t{width} * height * 4;
  // Checked before any pixel is read, which keeps the indexing below in range. It also catches a
  // missing or extra frame, and the empty result of a failed ffmpeg run.
  if (decoded.size() != frameBytes * written.size())
    return ::testing::AssertionFailure() << "decoded " << decoded.size() << " bytes, expected "
                                         << frameBytes * written.size();
  for (size_t f = 0; f < written.size(); ++f) {
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Decoded rows run from the top while y in a Frame runs in memory order, so the row is
        // mirrored: with height 7, picture row 0 is compared with memory row 6.
        const ffPixel expected = written[f].pixel(x, height - 1 - y);
        const uint8_t* got = &decoded[f * frameBytes + (size_t{y} * width + x) * 4];
        // Shifting drops the bits the format could not keep. With 5 bits kept, 200 and 207 both
        // become 25 and match, while 208 becomes 26 and does not.
        const bool same = got[0] >> (8 - kept.blue) == expected.blue >> (8 - kept.blue) &&
                          got[1] >> (8 - kept.green) == expected.green >> (8 - kept.green) &&
                          got[2] >> (8 - kept.red) == expected.red >> (8 - kept.red);
        if (!same)
          return ::testing::AssertionFailure()
                 << "frame " << f << " differs at picture (" << x << ", " << y << "): wrote " << expected
                 << ", read (blue " << int{got[0]} << ", green " << int{got[1]} << ", red " << int{got[2]} << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Gives each test its own empty folder and a known compressor setting. Tests open a writer through
// openWriter, or write a whole file through record, then read the result back with the helpers
// above.
class AviWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder whose name never holds the letters "avi", which the name rule looks for.
    static int counter = 0;
    // The process id separates test programs running at the same time, and the counter separates
    // the tests within one program.
    folder_ =
        fs::temp_directory_path() / ("zov-recorder-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(folder_);
    setCompressorSetting("uncompressed");
  }
  void TearDown() override {
    // The chooser and the setting live outside the writer, so they are cleared here to keep one
    // test's choice from reaching the next.
    setCompressorChooser({});
    setCompressorSetting("");
    fs::remove_all(folder_);
  }

  // Opens writer as the dialog does.
  int32_t openWriter(AviWriter& writer, const fs::path& file, const BITMAPINFOHEADER& header, int rate) {
    // The header, name and rate must be in place before open, which uses them. The result is
    // open's own: 0 for success, and the tests below also expect 1 and AVIERR codes.
    writer.setBitmapInfo(header);
    writer.setFileName(wide(file.string()));
    writer.setRate(rate);
    return writer.open();
  }

  // Writes frames through one buffer, as the recorder hands over its front buffer, and closes.
  void record(const fs::path& file, const std::vector<Frame>& frames, int rate) {
    AviWriter writer;
    // at() throws on an empty list, so a recording needs at least one frame.
    const Frame& first = frames.at(0);
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // then fails on the file it reads.
    ASSERT_EQ(openWriter(writer, file, frameHeader(first.width(), first.height(), first.depthCode()), rate), 0)
        << std::string(writer.getMessage().begin(), writer.getMessage().end());
    std::vector<uint8_t> buffer(first.size());
    for (const Frame& frame : frames) {
      // With frames of one size the copy reuses the same storage, so the writer gets the same
      // address each time with new contents. A writer that kept the pointer instead of using the
      // bytes at once would store the wrong picture.
      buffer = frame.bytes();
      EXPECT_EQ(writer.writeFrame(buffer.data()), 0);
    }
    EXPECT_EQ(writer.close(), 0);
  }

  static std::vector<Frame> randomFrames(int count, uint32_t width, uint32_t height, uint32_t depthCode) {
    std::vector<Frame> frames;
    // Each frame gets its own last argument, 1000, 1001 and so on, so that swapped or repeated
    // frames show up when pixels are compared.
    for (int i = 0; i < count; ++i) frames.push_back(Frame::random(width, height, depthCode, 1000 + i));
    return frames;
  }

  fs::path folder_;
};

// The letters count anywhere in the name and only in lower case: "avid.mov" already has them and
// stays as it is, while "clip.AVI" does not and gets a second extension.
TEST_F(AviWriterTest, NameRuleAppendsAviOnlyWhereTheLettersAreMissing) {
  const struct {
    const char* given;
    const char* created;
  } cases[] = {{"clip", "clip.avi"}, {"clip.AVI", "clip.AVI.avi"}, {"avid.mov", "avid.mov"}, {"x.avi", "x.avi"}};
  for (const auto& c : cases) {
    AviWriter writer;
    EXPECT_EQ(openWriter(writer, folder_ / c.given, frameHeader(16, 16, 2), 15), 0) << c.given;
    writer.close();
    EXPECT_TRUE(fs::exists(folder_ / c.created)) << c.given << " should create " << c.created;
  }
}

// The cases fail at successive steps of open: the file, the stream, the compressor, then the
// format. Only the first leaves no file behind, because the later steps fail once the file has
// been created.
TEST_F(AviWriterTest, FailedStepsReportTheirTextAndCode) {
  struct Case {
    const char* what;
    std::string file;
    int rate;
    uint16_t bitCount;
    const char* compressor;
    int32_t result;
    std::wstring message;  // %s stands for the file name
    bool fileExists;
  };
  // The folder "missing" is never created, so the file cannot be opened there.
  const std::string missing = (folder_ / "missing" / "clip").string();
  const std::string clip = (folder_ / "clip").string();
  const Case cases[] = {
      {"folder that does not exist", missing, 15, 32, "uncompressed", AVIERR_FILEOPEN,
       L"AVI Engine failed to initialize. Check filename %s.A disk error occurred while opening the file.", false},
      {"rate 0", clip, 0, 32, "uncompressed", AVIERR_BADPARAM, L"AVI Stream creation failed. Check Bitmap info.", true},
      {"unknown compressor", clip, 15, 32, "no-such-compressor", AVIERR_NOCOMPRESSOR,
       L"AVI Compressed Stream creation failed. A suitable compressor cannot be found.", true},
      {"8-bit frames", clip, 15, 8, "uncompressed", AVIERR_BADFORMAT, L"AVI Compressed Stream format setting failed.",
       true},
      {"8-bit frames to an encoder", clip, 15, 8, "ffv1", AVIERR_BADFORMAT,
       L"AVI Compressed Stream format setting failed.", true},
  };
  for (const Case& c : cases) {
    // Removes what the case before left, or the check for the file at the end could pass on an old
    // one. Removing a file that is not there is no error.
    fs::remove(clip + ".avi");
    setCompressorSetting(c.compressor);
    BITMAPINFOHEADER header = frameHeader(16, 16, 2);
    // Only the bit count is changed; the rest of the header still describes 32-bit frames.
    header.biBitCount = c.bitCount;
    AviWriter writer;
    EXPECT_EQ(openWriter(writer, c.file, header, c.rate), c.result) << c.what;
    std::wstring expected = c.message;
    // The message names the file as it would be created, with the extension added, and not as it
    // was given.
    if (const size_t at = expected.find(L"%s"); at != std::wstring::npos)
      expected.replace(at, 2, wide(c.file + ".avi"));
    EXPECT_EQ(writer.getMessage(), expected) << c.what;
    writer.close();
    EXPECT_EQ(fs::exists(c.file + ".avi"), c.fileExists) << c.what;
  }
}

// A chooser that returns false makes open return 1, which is neither success nor an AVIERR code,
// and the message stays "Ok". The chooser decides here even though SetUp has set "uncompressed".
TEST_F(AviWriterTest, CancelledChoiceLeavesAFileWithoutFrames) {
  setCompressorChooser(
      [](const AVISTREAMINFOW&, const std::vector<Compressor>&, AVICOMPRESSOPTIONS&) { return false; });
  AviWriter writer;
  const fs::path file = folder_ / "cancelled.avi";
  EXPECT_EQ(openWriter(writer, file, frameHeader(16, 16, 2), 15), 1);
  EXPECT_EQ(writer.getMessage(), L"Ok");
  writer.close();
  EXPECT_TRUE(fs::exists(file));
  const auto read = probeVideo(file);
  // For a stream without frames the count may be absent or "0", and both are accepted. The count()
  // test comes first because at() throws on a missing key.
  EXPECT_TRUE(read.count("nb_read_frames") == 0 || read.at("nb_read_frames") == "0");
}

TEST_F(AviWriterTest, StreamHasTheRateTheFramesTheSizeAndTheCompressor) {
  const struct {
    const char* compressor;
    const char* codec;
  } cases[] = {{"uncompressed", "rawvideo"}, {"ffv1", "ffv1"},   {"huffyuv", "huffyuv"},
               {"utvideo", "utvideo"},       {"mjpeg", "mjpeg"}, {"mpeg4", "mpeg4"}};
  // 37 frames at 15 a second do not fill whole seconds, so a count rounded to the duration in
  // seconds would not match.
  const std::vector<Frame> frames = randomFrames(37, 32, 24, 2);
  for (const auto& c : cases) {
    setCompressorSetting(c.compressor);
    const fs::path file = folder_ / (std::string(c.compressor) + ".avi");
    record(file, frames, 15);
    const auto read = probeVideo(file);
    EXPECT_EQ(read.at("codec_name"), c.codec) << c.compressor;
    EXPECT_EQ(read.at("width"), "32") << c.compressor;
    EXPECT_EQ(read.at("height"), "24") << c.compressor;
    EXPECT_EQ(read.at("r_frame_rate"), "15/1") << c.compressor;
    EXPECT_EQ(read.at("nb_read_frames"), "37") << c.compressor;
  }
}

TEST_F(AviWriterTest, LosslessRecordingsDecodeToThePixelsWritten) {
  struct Case {
    std::string compressor;
    uint32_t depthCode;
    std::vector<Frame> frames;
    fs::path file;
  };
  std::vector<Case> cases;
  // Odd widths give rows that AVI pads to four bytes.
  const uint32_t width = 19, height = 7;
  for (const char* compressor : {"uncompressed", "ffv1", "huffyuv", "utvideo"}) {
    // At width 19 a row takes 38, 57 or 76 bytes for depth codes 0, 1 and 2. AVI pads the first
    // two to 40 and 60; the third is already a multiple of four.
    for (uint32_t depthCode : {0u, 1u, 2u}) {
      // Compressor and depth code together make the file name unique, as in "ffv10.avi" and
      // "ffv11.avi", so the files can all be decoded in one run after the loop.
      Case c{compressor, depthCode, randomFrames(3, width, height, depthCode),
             folder_ / (compressor + std::to_string(depthCode) + ".avi")};
      setCompressorSetting(compressor);
      record(c.file, c.frames, 25);
      cases.push_back(std::move(c));
    }
  }
  std::vector<fs::path> files;
  for (const Case& c : cases) files.push_back(c.file);
  const auto decoded = decodeEach(files);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // 16-bit full frames are stored as 5-5-5, the only 16-bit layout AVI readers agree on.
    const bool fiveFiveFive = c.depthCode == 0 && c.compressor == "uncompressed";
    // 24-bit and 32-bit frames must match in full. 16-bit frames are compared as 5-6-5, except
    // uncompressed ones, where green loses its sixth bit.
    const Precision kept = c.depthCode != 0 ? Precision{8, 8, 8}
                           : fiveFiveFive   ? Precision{5, 5, 5}
                                            : Precision{5, 6, 5};
    EXPECT_TRUE(decodesAs(decoded[i], c.frames, kept)) << c.compressor << ", depth code " << c.depthCode;
  }
}

// Bytes that end where an inaccessible page begins: a read past them stops the program in any build,
// also inside libraries no sanitizer watches.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t bytes) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    // Rounds up to whole pages and adds one more as the guard. With 4096-byte pages, 400 bytes
    // need one page, so 8192 bytes are mapped.
    const size_t pages = (bytes + page_ - 1) / page_;
    mappedBytes_ = (pages + 1) * page_;
    void* mapped = mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure data() stays null, which the caller has to check before use.
    if (mapped == MAP_FAILED) return;
    mapped_ = static_cast<uint8_t*>(mapped);
    mprotect(mapped_ + pages * page_, page_, PROT_NONE);
    // The block is pushed against the guard page, so its end is exact and its start is wherever
    // that leaves it: 400 bytes in a 4096-byte page start at offset 3696.
    data_ = mapped_ + pages * page_ - bytes;
  }
  ~GuardedBytes() {
    // Unmapping needs the start and length of the whole mapping, guard page included, and not
    // data_, which usually lies inside it.
    if (mapped_) munmap(mapped_, mappedBytes_);
  }
  // A copy would unmap the same pages a second time.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  uint8_t* data() const { return data_; }

 private:
  size_t page_;
  size_t mappedBytes_ = 0;
  uint8_t* mapped_ = nullptr;
  uint8_t* data_ = nullptr;
};

// Frames held in buffers of exactly their size, as the recorder's are: no compressor, converter or
// encoder thread may read past them, and each frame gets its sample.
TEST_F(AviWriterTest, EveryCompressorReadsTinyAndOddFramesOnlyWithinThem) {
  struct Size {
    uint32_t width, height;
  };
  // The list comes from the library, so a compressor added there is tested here without a change.
  for (const Compressor& compressor : knownCompressors()) {
    for (const Size size : {Size{1, 1}, Size{3, 3}, Size{5, 2}, Size{33, 17}}) {
      for (uint32_t depthCode : {0u, 1u, 2u}) {
        SCOPED_TRACE(compressor.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                     " depth code " + std::to_string(depthCode));
        setCompressorSetting(compressor.name);
        // One name serves every round, so each recording replaces the one before; the writer is
        // closed before the file is probed.
        const fs::path file = folder_ / "tiny.avi";
        AviWriter writer;
        ASSERT_EQ(openWriter(writer, file, frameHeader(size.width, size.height, depthCode), 25), 0)
            << std::string(writer.getMessage().begin(), writer.getMessage().end());
        for (const Frame& frame : randomFrames(3, size.width, size.height, depthCode)) {
          // The buffer is unmapped at the end of each round, right after writeFrame returns. An
          // encoder thread that still read the frame later would therefore crash, just as one
          // reading past its end would.
          GuardedBytes held(frame.size());
          ASSERT_TRUE(held.data());
          std::copy(frame.bytes().begin(), frame.bytes().end(), held.data());
          EXPECT_EQ(writer.writeFrame(held.data()), 0);
        }
        EXPECT_EQ(writer.close(), 0);
        const auto read = probeVideo(file);
        // A missing count becomes an empty string, which fails the comparison under the trace
        // above instead of throwing out of the loops.
        EXPECT_EQ(read.count("nb_read_frames") ? read.at("nb_read_frames") : "", "3");
      }
    }
  }
}

TEST_F(AviWriterTest, PureColoursDecodeAsThemselvesTheRightWayUp) {
  // Picture from the top: a red, a green and a blue band; the first row in memory is the bottom one.
  const ffPixel red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255};
  // The pixels are given as blue, green, red and a fourth byte, the order in which the decoded
  // bytes are read below.
  const ffPixel bands[3] = {red, green, blue};
  const uint32_t side = 24, bandRows = side / 3;
  std::vector<std::string> labels;
  std::vector<fs::path> files;
  for (const char* compressor : {"uncompressed", "ffv1", "mjpeg", "mpeg4"}) {
    for (uint32_t depthCode : {0u, 2u}) {
      Frame frame(side, side, depthCode);
      // Here y counts from the top of the picture, and side - 1 - y turns it into the memory row.
      // Bands are 8 rows high, so y 0 to 7 is red, 8 to 15 green and 16 to 23 blue.
      for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) frame.setPixel(x, side - 1 - y, bands[y / bandRows]);
      setCompressorSetting(compressor);
      labels.push_back(compressor + std::string(", depth code ") + std::to_string(depthCode));
      files.push_back(folder_ / (compressor + std::to_string(depthCode) + ".avi"));
      record(files.back(), {frame}, 15);
    }
  }
  const auto decoded = decodeEach(files);
  for (size_t i = 0; i < files.size(); ++i) {
    // Exactly one frame must come back; otherwise the sample positions below could lie outside the
    // data.
    ASSERT_EQ(decoded[i].size(), size_t{side} * side * 4) << labels[i];
    // One pixel is sampled in the middle of each band, away from edges where lossy colours blend.
    // Band 1 gives row 12, column 12, at byte (12 * 24 + 12) * 4 = 1200. An upside-down picture
    // would show blue in band 0, and swapped channels would fail as well.
    for (uint32_t band = 0; band < 3; ++band) {
      // Lossy compressors come close: every channel stays on its side.
      const uint8_t* got = &decoded[i][(size_t{band * bandRows + bandRows / 2} * side + side / 2) * 4];
      const ffPixel& colour = bands[band];
      // A full channel may fall from 255 to 216 and an empty one may rise from 0 to 39, which
      // leaves room for lossy coding but none for a wrong colour.
      const auto on = [](uint8_t channel) { return channel > 215; };
      const auto off = [](uint8_t channel) { return channel < 40; };
      EXPECT_TRUE(colour.blue ? on(got[0]) : off(got[0])) << labels[i] << " band " << band << " blue " << int{got[0]};
      EXPECT_TRUE(colour.green ? on(got[1]) : off(got[1])) << labels[i] << " band " << band << " green " << int{got[1]};
      EXPECT_TRUE(colour.red ? on(got[2]) : off(got[2])) << labels[i] << " band " << band << " red " << int{got[2]};
    }
  }
}

TEST_F(AviWriterTest, RecordingOfAKilledRecorderHoldsEveryFrameWritten) {
  const int kFramesBeforeKill = 6;
  for (const char* compressor : {"uncompressed", "ffv1"}) {
    setCompressorSetting(compressor);
    const std::vector<Frame> frames = randomFrames(kFramesBeforeKill, 24, 16, 2);
    const fs::path file = folder_ / (std::string(compressor) + ".avi");
    // The pipe carries one byte from the child to the test once the frames are written, so the
    // kill cannot come too early.
    int written[2];
    ASSERT_EQ(pipe(written), 0);
    const pid_t recorder = fork();
    ASSERT_GE(recorder, 0);
    // The child leaves only through _exit or the kill. A normal return would run the rest of the
    // test and TearDown in the child too, deleting the folder the parent still needs.
    if (recorder == 0) {
      close(written[0]);
      AviWriter writer;
      writer.setBitmapInfo(frameHeader(24, 16, 2));
      writer.setFileName(wide(file.string()));
      writer.setRate(15);
      if (writer.open() != 0) _exit(1);
      for (const Frame& frame : frames) {
        if (writer.writeFrame(frame.data()) != 0) _exit(1);
      }
      // Every frame is on disk once writeFrame returns: tell the test, and wait to be killed.
      if (::write(written[1], "w", 1) != 1) _exit(1);
      // pause returns after a handled signal, so it is repeated until the kill arrives.
      for (;;) pause();
    }
    // The parent must give up its own writing end: only then does read return 0 when the child
    // exits early, instead of waiting forever.
    close(written[1]);
    char signal = 0;
    const bool recorded = read(written[0], &signal, 1) == 1;
    close(written[0]);
    // SIGKILL cannot be caught, so neither close nor a destructor runs in the child, and the file
    // stays as the last writeFrame left it.
    kill(recorder, SIGKILL);
    // The child is collected before the assertion below can end the test, so no process is left
    // behind in either outcome.
    waitpid(recorder, nullptr, 0);
    ASSERT_TRUE(recorded) << compressor << ": the recorder failed before it was killed";
    EXPECT_EQ(probeVideo(file)["nb_read_frames"], std::to_string(kFramesBeforeKill)) << compressor;
    EXPECT_TRUE(decodesAs(decode(file), frames, {8, 8, 8})) << compressor;
  }
}

// Descriptors this process holds open.
size_t openDescriptors() {
  // Listing the folder opens a descriptor of its own, which is counted too. It is there in both
  // counts, so comparing a count before with one after still holds.
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

TEST_F(AviWriterTest, OpenAgainWithoutCloseFinishesTheFirstRecording) {
  const std::vector<Frame> frames = randomFrames(5, 16, 8, 2);
  // Counted before the writer exists, so that whatever it opens must be closed again for the
  // counts to match.
  const size_t descriptorsBefore = openDescriptors();
  AviWriter writer;
  const fs::path first = folder_ / "first.avi", second = folder_ / "second.avi";
  ASSERT_EQ(openWriter(writer, first, frameHeader(16, 8, 2), 15), 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(writer.writeFrame(frames[i].data()), 0);
  // There is no close before this: open itself has to finish the first file. Its two frames must
  // then decode from there, and the second file must hold only the three written after this point.
  ASSERT_EQ(openWriter(writer, second, frameHeader(16, 8, 2), 15), 0);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(writer.writeFrame(frames[i].data()), 0);
  EXPECT_EQ(writer.close(), 0);
  EXPECT_EQ(openDescriptors(), descriptorsBefore) << "the first file is not left open";
  EXPECT_TRUE(decodesAs(decode(first), {frames[0], frames[1]}, {8, 8, 8}));
  EXPECT_TRUE(decodesAs(decode(second), {frames[2], frames[3], frames[4]}, {8, 8, 8}));
}

TEST_F(AviWriterTest, FailureToFinishTheFileIsReported) {
  const std::vector<Frame> frames = randomFrames(3, 16, 8, 2);
  AviWriter writer;
  const fs::path file = folder_ / "cut.avi";
  ASSERT_EQ(openWriter(writer, file, frameHeader(16, 8, 2), 15), 0);
  for (const Frame& frame : frames) EXPECT_EQ(writer.writeFrame(frame.data()), 0);

  // Every frame is on disk; the file may grow no more, so its index and trailer cannot be written.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  // Only the soft limit is lowered, to the present size of the file. The hard limit stays, so the
  // process may raise the soft one again afterwards.
  const rlimit cut{static_cast<rlim_t>(fs::file_size(file)), limit.rlim_max};
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that close can report.
  const sighandler_t earlier = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
  const int32_t closed = writer.close();
  // The limit holds for any file this process writes, so it is lifted right after close, before
  // the checks and the next recording.
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, earlier);

  EXPECT_EQ(closed, AVIERR_FILEWRITE);
  EXPECT_EQ(writer.getMessage(), L"AVI file could not be completed. The end of the recording may be missing from " +
                                     wide(file.string()) + L".");
  // The failed close has already let go of the recording, so a second one finds nothing to finish
  // and returns 0.
  EXPECT_EQ(writer.close(), 0) << "reported once";
  // The same writer can record again after the failure, and a successful open replaces the old
  // message with "Ok".
  EXPECT_EQ(openWriter(writer, folder_ / "next.avi", frameHeader(16, 8, 2), 15), 0);
  EXPECT_EQ(writer.getMessage(), L"Ok");
}

}  // namespace
