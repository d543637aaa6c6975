// The AVIFile-shaped calls on their own: the compressor choice and the answers to calls it cannot
// honour. Files written in full are checked through AviWriter's tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zov/AviFile.h"

namespace fs = std::filesystem;
using namespace zov::avifile;

namespace {

// Drives the public calls in the order a recording program makes them: open a file, create a raw
// stream, optionally wrap it in a compressed stream, set the format, write samples, release. Each
// step is checked by the code it answers, and refused calls are followed by a good one on the same
// objects to show that they did no damage. The compressor choice is process-wide state (chooser,
// setting, environment variable), so the fixture clears it around the tests.
AVISTREAMINFOW videoStream(int width, int height) {
  AVISTREAMINFOW info{};
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 25;
  info.rcFrame = {0, 0, width, height};
  return info;
}

// The image size is that of packed rows: 16 x 8 at 24 bits gives 16 * 8 * 24 / 8 = 384 bytes. At a
// width of 16 the rows are multiples of four bytes at 16, 24 and 32 bits, so packed and padded
// sizes agree.
BITMAPINFOHEADER frameFormat(int width, int height, uint16_t bits) {
  return {40, width, height, 1, bits, BI_RGB, static_cast<uint32_t>(width * height * bits / 8), 0, 0, 0, 0};
}

class AviFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side from writing to the same file.
    file_ = fs::temp_directory_path() / ("zov-avifile-" + std::to_string(getpid()) + ".avi");
    // A variable inherited from the shell would otherwise decide the compressor wherever the
    // setting is empty.
    unsetenv(kCompressorVariable);
  }
  void TearDown() override {
    // An empty chooser counts as none. The chooser test installs a lambda that refers to its own
    // locals, and a failed ASSERT may leave that test before the lambda is replaced, so it must
    // not outlive the test.
    setCompressorChooser({});
    setCompressorSetting("");
    unsetenv(kCompressorVariable);
    fs::remove(file_);
  }

  // The handler AVISaveOptions settles on for one stream, or none when the choice is cancelled.
  std::optional<uint32_t> choose() {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    const AVISTREAMINFOW info = videoStream(32, 24);
    EXPECT_EQ(AVIFileOpenW(&file, file_.wstring().c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
    EXPECT_EQ(AVIFileCreateStreamW(file, &stream, &info), AVIERR_OK);
    // A handler of zero is what makes AVISaveOptions fill in the settled compressor; any other
    // value would be kept.
    AVICOMPRESSOPTIONS options{};
    AVICOMPRESSOPTIONS* list[1] = {&options};
    const bool chosen = AVISaveOptions(nullptr, 0, 1, &stream, list);
    AVISaveOptionsFree(1, list);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    if (!chosen) return std::nullopt;
    // Still valid after AVISaveOptionsFree: the options are local and that call only checks its
    // arguments.
    return options.fccHandler;
  }

  fs::path file_;
};

// Names match the table whatever their case, so "HuffYUV" gives HFYU and beats the variable.
// "MJPG" is no table name ("mjpeg" is) and is read as a four-character code; "no-such-compressor"
// is cut to "no-s" the same way and comes back unchecked. A variable that is set but empty counts
// as unset.
TEST_F(AviFileTest, ChoiceComesFromTheSettingThenTheVariableThenFullFrames) {
  const struct {
    const char* setting;
    const char* variable;  // none: unset
    uint32_t handler;
  } cases[] = {
      {"", nullptr, kFullFramesHandler},
      {"", "ffv1", mmioFOURCC('F', 'F', 'V', '1')},
      {"HuffYUV", "ffv1", mmioFOURCC('H', 'F', 'Y', 'U')},
      {"MJPG", nullptr, mmioFOURCC('M', 'J', 'P', 'G')},
      {"", "", kFullFramesHandler},
      {"no-such-compressor", nullptr, mmioFOURCC('n', 'o', '-', 's')},
  };
  for (const auto& c : cases) {
    setCompressorSetting(c.setting);
    if (c.variable) {
      setenv(kCompressorVariable, c.variable, 1);
    } else {
      unsetenv(kCompressorVariable);
    }
    EXPECT_EQ(choose(), c.handler) << "setting \"" << c.setting << "\", variable "
                                   << (c.variable ? c.variable : "unset");
  }
}

TEST_F(AviFileTest, ChooserSeesFullFramesThenLosslessThenLossyAndDecides) {
  std::vector<Compressor> offered;
  uint32_t preselected = 0;
  // With a setting in place, the chooser should find its handler already in the options, as a
  // preselection it may overrule.
  setCompressorSetting("utvideo");
  setCompressorChooser([&](const AVISTREAMINFOW&, const std::vector<Compressor>& choices, AVICOMPRESSOPTIONS& options) {
    // The list is a temporary of AVISaveOptions, gone once the chooser returns, so it is copied.
    offered = choices;
    preselected = options.fccHandler;
    options.fccHandler = mmioFOURCC('M', 'J', 'P', 'G');
    return true;
  });
  EXPECT_EQ(choose(), mmioFOURCC('M', 'J', 'P', 'G'));
  EXPECT_EQ(preselected, mmioFOURCC('U', 'L', 'R', 'G'));
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.front().name, "uncompressed");
  // Which encoders are offered depends on the libavcodec build, so the test checks the order and
  // not the exact list. Full frames need no encoder and lead it in any build.
  EXPECT_TRUE(std::is_partitioned(offered.begin(), offered.end(), [](const Compressor& c) { return c.lossless; }));

  // Answering false cancels the whole choice, even though the handler was already filled in from
  // the setting.
  setCompressorChooser(
      [](const AVISTREAMINFOW&, const std::vector<Compressor>&, AVICOMPRESSOPTIONS&) { return false; });
  EXPECT_EQ(choose(), std::nullopt);
}

TEST_F(AviFileTest, CallsItCannotHonourAnswerTheirCodes) {
  PAVIFILE file = nullptr;
  EXPECT_EQ(AVIFileOpenW(&file, file_.wstring().c_str(), 0, nullptr), AVIERR_UNSUPPORTED) << "reading";
  ASSERT_EQ(AVIFileOpenW(&file, file_.wstring().c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);

  PAVISTREAM raw = nullptr, compressed = nullptr;
  AVISTREAMINFOW info = videoStream(16, 8);
  info.fccType = mmioFOURCC('a', 'u', 'd', 's');
  EXPECT_EQ(AVIFileCreateStreamW(file, &raw, &info), AVIERR_UNSUPPORTED) << "audio stream";
  // Video again, so that the late stream below, made from the same info, is refused for its timing
  // and not its type.
  info = videoStream(16, 8);
  ASSERT_EQ(AVIFileCreateStreamW(file, &raw, &info), AVIERR_OK);
  AVICOMPRESSOPTIONS options{};
  options.fccHandler = mmioFOURCC('F', 'F', 'V', '1');
  ASSERT_EQ(AVIMakeCompressedStream(&compressed, raw, &options, nullptr), AVIERR_OK);

  std::vector<uint8_t> frame(16 * 8 * 4, 0x80);
  const BITMAPINFOHEADER format = frameFormat(16, 8, 32);
  const int32_t frameBytes = static_cast<int32_t>(frame.size());
  // The missing format is noticed before the buffer size is looked at.
  EXPECT_EQ(AVIStreamWrite(compressed, 0, 1, frame.data(), frameBytes, AVIIF_KEYFRAME, nullptr, nullptr),
            AVIERR_BADFORMAT)
      << "write before the format";
  BITMAPINFOHEADER sizeless = format;
  // Rows of 16 pixels at 32 bits take 64 bytes, so 8 rows need 512, packed or padded; 1000 matches
  // neither.
  sizeless.biSizeImage = 1000;
  EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &sizeless, sizeof sizeless), AVIERR_BADFORMAT) << "size fits no rows";
  // One byte less than the 40-byte header.
  EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &format, 39), AVIERR_BADFORMAT) << "short format";
  // Opening FFV1 here also encodes a blank frame to warm the encoder up. Its packets are dropped,
  // so position 0 is still free for the first real sample.
  ASSERT_EQ(AVIStreamSetFormat(compressed, 0, &format, sizeof format), AVIERR_OK);
  EXPECT_EQ(AVIStreamWrite(compressed, 0, 1, frame.data(), frameBytes - 1, AVIIF_KEYFRAME, nullptr, nullptr),
            AVIERR_BADSIZE)
      << "buffer shorter than a frame";
  EXPECT_EQ(AVIStreamWrite(compressed, -1, 1, frame.data(), frameBytes, AVIIF_KEYFRAME, nullptr, nullptr),
            AVIERR_BADPARAM)
      << "negative position";
  // Starting from -1 shows that the call itself filled in both counts.
  int32_t samples = -1, bytes = -1;
  EXPECT_EQ(AVIStreamWrite(compressed, 0, 1, frame.data(), frameBytes, AVIIF_KEYFRAME, &samples, &bytes), AVIERR_OK);
  EXPECT_EQ(samples, 1);
  EXPECT_EQ(bytes, frameBytes);
  EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &format, sizeof format), AVIERR_UNSUPPORTED) << "format after a sample";
  PAVISTREAM late = nullptr;
  EXPECT_EQ(AVIFileCreateStreamW(file, &late, &info), AVIERR_UNSUPPORTED) << "stream after a sample";
  EXPECT_EQ(AVIStreamWrite(nullptr, 1, 1, frame.data(), frameBytes, 0, nullptr, nullptr), AVIERR_BADHANDLE);

  // The raw stream may go first: the compressed stream holds its own reference and still needs it
  // to store what the encoder has left.
  AVIStreamRelease(raw);
  AVIStreamRelease(compressed);
  AVIFileRelease(file);
}

TEST_F(AviFileTest, FullFramesOfFiveSixFiveAreNotStoredAsThey) {
  // Readers take 16-bit full frames as 5-5-5; only a compressed stream repacks 5-6-5 frames.
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr;
  const AVISTREAMINFOW info = videoStream(16, 8);
  ASSERT_EQ(AVIFileOpenW(&file, file_.wstring().c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  ASSERT_EQ(AVIFileCreateStreamW(file, &raw, &info), AVIERR_OK);
  // The three masks must follow the header directly, as BI_BITFIELDS lays them out: 40 + 12 = 52
  // bytes.
  struct {
    BITMAPINFOHEADER header;
    uint32_t masks[3];
  } fiveSixFive{frameFormat(16, 8, 16), {0xF800, 0x07E0, 0x001F}};
  fiveSixFive.header.biCompression = BI_BITFIELDS;
  // Readable but not storable, hence unsupported; with a size that stops before the masks, the
  // format cannot even be read.
  EXPECT_EQ(AVIStreamSetFormat(raw, 0, &fiveSixFive, sizeof fiveSixFive), AVIERR_UNSUPPORTED);
  EXPECT_EQ(AVIStreamSetFormat(raw, 0, &fiveSixFive, sizeof fiveSixFive.header), AVIERR_BADFORMAT) << "no masks";
  EXPECT_EQ(AVIStreamSetFormat(raw, 0, &fiveSixFive.header, sizeof fiveSixFive.header), AVIERR_BADFORMAT);
  // BI_RGB at 16 bits means 5-5-5. It is accepted on the same stream, so the refusals above left
  // it usable.
  const BITMAPINFOHEADER fiveFiveFive = frameFormat(16, 8, 16);
  EXPECT_EQ(AVIStreamSetFormat(raw, 0, &fiveFiveFive, sizeof fiveFiveFive), AVIERR_OK);
  AVIStreamRelease(raw);
  AVIFileRelease(file);
}

TEST_F(AviFileTest, DiskErrorsAnswerFileWrite) {
  // Every write to /dev/full fails as on a full disk.
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr, compressed = nullptr;
  const AVISTREAMINFOW info = videoStream(16, 8);
  ASSERT_EQ(AVIFileOpenW(&file, L"/dev/full", OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  ASSERT_EQ(AVIFileCreateStreamW(file, &raw, &info), AVIERR_OK);
  // A handler of zero stands for full frames, so no encoder is involved and the code has to pass
  // from the raw stream through the compressed one unchanged.
  const AVICOMPRESSOPTIONS options{};
  ASSERT_EQ(AVIMakeCompressedStream(&compressed, raw, &options, nullptr), AVIERR_OK);
  const BITMAPINFOHEADER format = frameFormat(16, 8, 24);
  // Succeeds even on a full disk, because the file's header is only written together with the
  // first packet.
  ASSERT_EQ(AVIStreamSetFormat(compressed, 0, &format, sizeof format), AVIERR_OK);
  std::vector<uint8_t> frame(format.biSizeImage);
  // The second write checks that the failure keeps being answered after the first one.
  for (int32_t position = 0; position < 2; ++position) {
    EXPECT_EQ(
        AVIStreamWrite(compressed, position, 1, frame.data(), static_cast<int32_t>(frame.size()), 0, nullptr, nullptr),
        AVIERR_FILEWRITE);
  }
  AVIStreamRelease(raw);
  AVIStreamRelease(compressed);
  AVIFileRelease(file);
}

}  // namespace
