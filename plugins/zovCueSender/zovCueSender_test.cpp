// zovCueSender driven through plugMain as a host drives it, over a fake MIDI library that records
// every message word, and once over the real PortMidi linked into the module.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zov/platform/FakeMidi.h"
#include "zov/test/Frame.h"
#include "zov/test/PluginChecks.h"
#include "zov/test/PluginModule.h"
#include "zov/test/TemporaryFolder.h"

using namespace zov::test;
namespace fake = zov::midi::fake;
namespace fs = std::filesystem;

namespace {

const PluginModule& cueSender() { return PluginModule::load(ZOV_MODULE_zovTestCueSenderFake); }

// Packs a message with the status in the lowest byte: word(0xB0, 34, 127) is 0x7F22B0.
uint32_t word(uint32_t status, uint32_t data1, uint32_t data2) { return status | (data1 << 8) | (data2 << 16); }

// One character over the 255 a device file entry may have, so this output is written to the file
// but can't be chosen from it.
const std::string kLongName(256, 'x');

// Device IDs: an input, two outputs, a null record, two outputs of one name, an output named too long.
std::vector<fake::FakeDevice> devices() {
  // The position in this list is the device ID: Synth A is 1, Synth B 3, the twins 4 and 5, the
  // long name 6. Moving an entry changes the IDs expected throughout the tests.
  return {{"Port In", false}, {"Synth A", true}, {std::nullopt, false}, {"Synth B", true},
          {"Twin", true},     {"Twin", true},    {kLongName, true}};
}
// Synth A. A file that names it gives the same device as no file at all, so tests of the lookup
// use Synth B or Twin to tell the two apart.
constexpr int kDefault = 1;
// The file is written in text mode, so its lines end as the platform's text lines do.
#if defined(_WIN32)
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif
// The input and the null record are left out, the others stand in ID order, and only the default
// is uncommented. kLongName and kLineEnd have to stay above this line, since objects at this level
// are initialised from top to bottom.
const std::string kWrittenFile = "DEVICE=Synth A" + kLineEnd + ";DEVICE=Synth B" + kLineEnd + ";DEVICE=Twin" +
                                 kLineEnd + ";DEVICE=Twin" + kLineEnd + ";DEVICE=" + kLongName + kLineEnd;

// Binary mode keeps the line ends as stored, so they can be compared with kLineEnd. A file that
// can't be opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary again, so that a "\n" or "\r\n" in a test's text reaches the disk unchanged. The
// temporary stream closes the file at the end of the statement.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every test runs in a working directory of its own, under a parent of its own, with a fresh fake library.
class CueSender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extra level lets a test put a device file above the working directory. The plug-in's
    // search goes on past parent_ to the root, so the tests rely on no device file lying further
    // up.
    parent_ = zov::test::makeTemporaryFolder("zovCueSender-");
    work_ = parent_ / "work";
    fs::create_directory(work_);
    previous_ = fs::current_path();
    fs::current_path(work_);
    fake::reset(devices(), kDefault);
  }
  void TearDown() override {
    // The working directory is left before it is deleted, as some platforms refuse to remove a
    // directory in use, and later tests need one that exists.
    fs::current_path(previous_);
    fs::remove_all(parent_);
  }

  // An instance made while standard error is captured: what it told the user goes to told.
  std::unique_ptr<PluginInstance> make(std::string* told = nullptr, const PluginModule& module = cueSender()) {
    ::testing::internal::CaptureStderr();
    // The device is looked up and opened in the instance's constructor, so capturing around this
    // line catches all that opening tells.
    auto instance = std::make_unique<PluginInstance>(module, 16, 8, FF_DEPTH_32);
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (told) *told = text;
    return instance;
  }
  std::string destroy(std::unique_ptr<PluginInstance>& instance) {
    ::testing::internal::CaptureStderr();
    // Runs the plug-in's destructor, which sends the last Note Offs and tells of failures in
    // closing. The caller's pointer is null afterwards.
    instance.reset();
    return ::testing::internal::GetCapturedStderr();
  }

  // The device a fresh instance sends to, -1 when it sends nowhere.
  int chosenDevice(std::string* told = nullptr) {
    auto instance = make(told);
    // Drops what earlier instances sent, so that the first message below comes from this one.
    fake::takeSent();
    // 0.1 becomes 25, which differs from the starting 0, so the frame has exactly one message to
    // send.
    instance->setParameter("Control 01", 0.1f);
    EXPECT_EQ(instance->processFrame(nullptr), FF_SUCCESS);
    const std::vector<fake::Sent> sent = fake::takeSent();
    return sent.empty() ? -1 : sent.front().device;
  }

  fs::path parent_;
  fs::path work_;
  fs::path previous_;
};

TEST_F(CueSender, DescribesItself) {
  ExpectedPlugin expected{"ZV05",
                          "zovCueSender",
                          1,
                          1,
                          "CueSender",
                          {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {10, 1}, {11, 1}, {15, 1}},
                          {{"Midi Channel", FF_TYPE_STANDARD, 0.0f, "1", "16"}}};
  // Controls go in before triggers to keep the plug-in's order: the channel at 0, controls at
  // 1..8, triggers at 9..16.
  for (int n = 1; n <= 8; ++n)
    expected.parameters.push_back({"Control 0" + std::to_string(n), FF_TYPE_STANDARD, 0.0f, "0", "255"});
  for (int n = 1; n <= 8; ++n)
    expected.parameters.push_back({"Trigger 0" + std::to_string(n), FF_TYPE_BOOLEAN, 0.0f, "Off", "On"});
  ::testing::internal::CaptureStderr();
  expectDescribes(cueSender(), expected);
  ::testing::internal::GetCapturedStderr();
}

// One instance through a sequence of frames: the parameters set before each frame and the words it sends.
TEST_F(CueSender, SendsParameterChangesAsMessages) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float belowOneFifteenth = 0x1.11111p-4f;  // 15 x v + 1 is 2 in single precision, 1.99... in double
  // All steps run on one instance, so each expectation depends on the values, sounding notes and
  // channel left by the steps before it. A step put in the middle can change what later ones send.
  struct Step {
    const char* what;
    std::vector<std::pair<std::string, float>> set;
    std::vector<uint32_t> sent;
  };
  // Values are cut, not rounded: 0.49 x 255 is 124.95 and gives 124, 0.3 x 255 is 76.5 and gives
  // 76. Words come in pair order, control before trigger, however the parameters were set. Trigger
  // 01 goes on while the channel is 16, so it ends with 0x8F although the channel is 5 by then.
  const std::vector<Step> steps = {
      {"defaults send nothing", {}, {}},
      {"still nothing", {}, {}},
      {"control 3 at 0.5 is 127", {{"Control 03", 0.5f}}, {word(0xB0, 34, 127)}},
      {"unchanged sends nothing", {}, {}},
      {"above 127 is held at 127: no change", {{"Control 03", 0.9f}}, {}},
      {"back below 127", {{"Control 03", 0.49f}}, {word(0xB0, 34, 124)}},
      {"0.01 switches a trigger on", {{"Trigger 01", 0.01f}}, {word(0x90, 60, 127)}},
      {"and off", {{"Trigger 01", 0.0f}}, {word(0x80, 60, 0)}},
      {"a channel change alone sends nothing", {{"Midi Channel", 1.0f}}, {}},
      {"in pair order on channel 16",
       {{"Trigger 02", 1.0f}, {"Control 02", 0.2f}, {"Control 01", 1.0f}, {"Trigger 01", 1.0f}},
       {word(0xBF, 32, 127), word(0x9F, 60, 127), word(0xBF, 33, 51), word(0x9F, 61, 127)}},
      {"0.3 is channel 5; a note ends on the channel it began on",
       {{"Midi Channel", 0.3f}, {"Trigger 02", 0.0f}, {"Control 04", 0.1f}},
       {word(0x8F, 61, 0), word(0xB4, 35, 25)}},
      {"values outside 0..1 give the nearer end",
       {{"Control 01", -0.5f}, {"Control 02", 1.6f}, {"Trigger 01", -1.0f}},
       {word(0xB4, 32, 0), word(0x8F, 60, 0), word(0xB4, 33, 127)}},
      {"the channel in double precision",
       {{"Midi Channel", belowOneFifteenth}, {"Control 05", 0.2f}},
       {word(0xB0, 36, 51)}},
      {"channel above 1.0 is 16", {{"Midi Channel", 7.0f}, {"Control 05", 0.3f}}, {word(0xBF, 36, 76)}},
      {"channel below 0 is 1", {{"Midi Channel", -3.0f}, {"Control 05", 0.4f}}, {word(0xB0, 36, 102)}},
      {"channel NaN is 1",
       {{"Midi Channel", nan}, {"Control 08", 0.4f}, {"Trigger 08", 1.0f}},
       {word(0xB0, 39, 102), word(0x90, 67, 127)}},
      {"control NaN is 0", {{"Control 08", nan}}, {word(0xB0, 39, 0)}},
  };
  auto instance = make();
  ASSERT_TRUE(instance->valid());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const auto& [name, value] : step.set) ASSERT_EQ(instance->setParameter(name, value), FF_SUCCESS);
    EXPECT_TRUE(fake::takeSent().empty()) << "setting a parameter sends nothing by itself";
    ASSERT_EQ(instance->processFrame(nullptr), FF_SUCCESS);
    std::vector<uint32_t> sent;
    for (const fake::Sent& s : fake::takeSent()) {
      // No device file exists when the instance is made, so it has to be the default output.
      EXPECT_EQ(s.device, kDefault);
      sent.push_back(s.message);
    }
    EXPECT_EQ(sent, step.sent);
  }
}

// The messages as first described, in plain code: what the plug-in's words are compared with.
struct ReferenceSender {
  uint8_t lastControl[8] = {};
  uint8_t lastTrigger[8] = {};
  // Holds 1..16, unlike the plug-in's 0..15, so 1 is taken off wherever a status byte is built.
  int noteChannel[8] = {};

  // values is indexed like the plug-in's parameters: the channel, eight controls, eight triggers.
  // Each call moves the remembered state on, so it must be made once per processed frame.
  std::vector<uint32_t> frame(const float (&values)[17]) {
    std::vector<uint32_t> sent;
    const double mapped = (16.0 - 1.0) * static_cast<double>(values[0]) + 1.0;
    // NaN and the ends are sorted out before the cast, which would be undefined for NaN. 0.5 maps
    // to 8.5 and gives channel 8.
    const int ch = std::isnan(mapped) || mapped < 1.0 ? 1 : mapped >= 16.0 ? 16 : static_cast<int>(mapped);
    for (int i = 0; i < 8; ++i) {
      // Worked out in single precision, unlike the channel. Near a whole number the two can be cut
      // to different results, so the type matters here.
      const float scaled = (255.0f - 0.0f) * values[1 + i] + 0.0f;
      const int c = std::isnan(scaled) || scaled < 0.0f ? 0 : scaled >= 127.0f ? 127 : static_cast<int>(scaled);
      if (c != lastControl[i]) {
        sent.push_back(word(0xB0 + (ch - 1), 32 + i, c));
        lastControl[i] = static_cast<uint8_t>(c);
      }
      // NaN and negative values fail this comparison and count as off.
      const uint8_t t = values[9 + i] > 0.0f ? 1 : 0;
      if (t != lastTrigger[i]) {
        if (t) {
          sent.push_back(word(0x90 + (ch - 1), 60 + i, 127));
          noteChannel[i] = ch;
        } else {
          sent.push_back(word(0x80 + (noteChannel[i] - 1), 60 + i, 0));
        }
        lastTrigger[i] = t;
      }
    }
    return sent;
  }

  // The Note Offs a destroyed instance owes, in pair order and each on the channel its note began
  // on.
  std::vector<uint32_t> end() const {
    std::vector<uint32_t> sent;
    for (int i = 0; i < 8; ++i)
      if (lastTrigger[i]) sent.push_back(word(0x80 + (noteChannel[i] - 1), 60 + i, 0));
    return sent;
  }
};

// Empties the fake's record as it reads it, so each call returns just the words sent since the
// last one.
std::vector<uint32_t> takeWords() {
  std::vector<uint32_t> words;
  for (const fake::Sent& s : fake::takeSent()) words.push_back(s.message);
  return words;
}

TEST_F(CueSender, MatchesTheReferenceOverRandomChanges) {
  // The seed is fixed, so a failing run and frame come up again on the next try.
  std::mt19937 random(14);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    // The first run finds no device file and writes one naming Synth A; later runs read that file.
    // Both ways lead to the same device.
    auto instance = make();
    // Made anew with each instance, because both start with zeroed values and no sounding notes.
    ReferenceSender reference;
    // All zeros, as the parameters' defaults are, so the two sides agree before anything is set.
    float values[17] = {};
    for (int frame = 0; frame < 40; ++frame) {
      SCOPED_TRACE(frame);
      // Up to five changes a frame. With none, the frame must send nothing; when an index is drawn
      // twice, the later value counts on both sides.
      for (int n = std::uniform_int_distribution(0, 5)(random); n > 0; --n) {
        const auto index = std::uniform_int_distribution<uint32_t>(0, 16)(random);
        values[index] = randomHostValue(random);
        ASSERT_EQ(instance->setParameter(index, values[index]), FF_SUCCESS);
      }
      ASSERT_EQ(instance->processFrame(nullptr), FF_SUCCESS);
      ASSERT_EQ(takeWords(), reference.frame(values));
    }
    // The instance has to go first, since its destructor sends the words that end() is compared
    // with.
    destroy(instance);
    EXPECT_EQ(takeWords(), reference.end());
  }
}

TEST_F(CueSender, LeavesTheFrameAndCopiesInputZero) {
  for (const uint32_t depth : {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32}) {
    SCOPED_TRACE(depth);
    ::testing::internal::CaptureStderr();
    // Odd sizes give rows that fill no round number of bytes: 13 pixels of 24 bits are 39 bytes.
    PluginInstance instance(cueSender(), 13, 7, depth);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(instance.valid());
    const Frame original = Frame::random(13, 7, depth, 5 + depth);
    Frame inPlace = original;
    ASSERT_EQ(instance.setParameter("Trigger 03", 1.0f), FF_SUCCESS);
    ASSERT_EQ(instance.processFrame(inPlace.data()), FF_SUCCESS);
    EXPECT_TRUE(framesEqual(original, inPlace));
    // Trigger 03 is pair 2, hence note 60 + 2.
    EXPECT_EQ(fake::takeSent(), (std::vector<fake::Sent>{{kDefault, word(0x90, 62, 127)}}));

    // Filled from another seed, so the comparison below can only pass if the input was really
    // copied over it.
    Frame out = Frame::random(13, 7, depth, 99);
    ASSERT_EQ(instance.setParameter("Trigger 03", 0.0f), FF_SUCCESS);
    // Copying has to send messages just as the in-place call does: here the Note Off for the note
    // begun above.
    ASSERT_EQ(instance.processFrameCopy({original.data()}, out.data()), FF_SUCCESS);
    EXPECT_TRUE(framesEqual(original, out));
    EXPECT_EQ(fake::takeSent(), (std::vector<fake::Sent>{{kDefault, word(0x80, 62, 0)}}));
  }
}

// Notes still sounding when an instance goes get their Note Off, on their own channel, before the stream closes.
TEST_F(CueSender, EndsSoundingNotesWhenDestroyed) {
  auto instance = make();
  ASSERT_EQ(instance->setParameter("Midi Channel", 0.14f), FF_SUCCESS);  // channel 3
  ASSERT_EQ(instance->setParameter("Trigger 04", 1.0f), FF_SUCCESS);
  // Triggers 04 and 07 start notes 63 and 66 on channel 3, status 0x92.
  ASSERT_EQ(instance->setParameter("Trigger 07", 1.0f), FF_SUCCESS);
  ASSERT_EQ(instance->processFrame(nullptr), FF_SUCCESS);
  ASSERT_EQ(instance->setParameter("Midi Channel", 0.5f), FF_SUCCESS);  // channel 8
  // Note 63 ends here, on channel 3, so nothing may be sent for it again at the end.
  ASSERT_EQ(instance->setParameter("Trigger 04", 0.0f), FF_SUCCESS);
  ASSERT_EQ(instance->processFrame(nullptr), FF_SUCCESS);
  // Note 64 starts on channel 8. It and note 66 are now sounding on different channels, and they
  // end in pair order, not in the order they began.
  ASSERT_EQ(instance->setParameter("Trigger 05", 1.0f), FF_SUCCESS);
  ASSERT_EQ(instance->processFrame(nullptr), FF_SUCCESS);
  // Clears the record, leaving only what the destructor sends to be checked.
  fake::takeSent();
  EXPECT_EQ(destroy(instance), "");
  // The fake records only what reaches an open stream.
  EXPECT_EQ(fake::takeSent(), (std::vector<fake::Sent>{{kDefault, word(0x87, 64, 0)}, {kDefault, word(0x82, 66, 0)}}));
  EXPECT_EQ(fake::openStreams(), 0);
  EXPECT_FALSE(fake::initialized());
}

// The library stays up, and a shared stream open, until the last instance is gone.
TEST_F(CueSender, TwoInstancesShareTheLibraryAndTheStream) {
  auto first = make();
  // Finds the device file the first instance wrote, which names the same output, so both ask for
  // one device.
  auto second = make();
  EXPECT_EQ(fake::initializeCalls(), 1);
  EXPECT_EQ(fake::openCalls(), 1);
  EXPECT_EQ(fake::openStreams(), 1);

  ASSERT_EQ(first->setParameter("Trigger 01", 1.0f), FF_SUCCESS);
  ASSERT_EQ(first->processFrame(nullptr), FF_SUCCESS);
  // The first instance ends its own note on the shared stream, which must stay open for the
  // second.
  EXPECT_EQ(destroy(first), "");
  EXPECT_TRUE(fake::initialized());
  EXPECT_EQ(fake::terminateCalls(), 0);

  ASSERT_EQ(second->setParameter("Control 02", 0.2f), FF_SUCCESS);
  ASSERT_EQ(second->processFrame(nullptr), FF_SUCCESS);
  // Nothing was taken from the record since the start, so it holds the first instance's note on
  // and off as well as the second's control.
  EXPECT_EQ(fake::takeSent(),
            (std::vector<fake::Sent>{
                {kDefault, word(0x90, 60, 127)}, {kDefault, word(0x80, 60, 0)}, {kDefault, word(0xB0, 33, 51)}}));
  EXPECT_EQ(destroy(second), "");
  EXPECT_EQ(fake::terminateCalls(), 1);
  EXPECT_EQ(fake::openStreams(), 0);

  // A later instance starts the library again.
  auto third = make();
  // The count runs on over the whole test: one start for the first two instances, one for this.
  EXPECT_EQ(fake::initializeCalls(), 2);
  EXPECT_EQ(fake::openStreams(), 1);
}

TEST_F(CueSender, ReportsEachFailure) {
  struct Case {
    const char* what;
    fake::Failures failures;
    int defaultOutput;
    std::string toldAtStart;
    std::string toldAtEnd;
  };
  // The plug-in builds this path from its working directory, so the text matches only while work_
  // is spelled the same way.
  const std::string wrote = "zovCueSender: Wrote config to " + (work_ / "zovCueSender.cfg").string() + "\n";
  // What is told follows the order of the steps in openDevice(): a failed start or a missing
  // output ends it before the file is written, while a failed opening comes after, so the message
  // about the file stands first.
  const std::vector<Case> cases = {
      {"initialisation", {.initialize = true}, kDefault, "zovCueSender: Pm_Initialise() failed\n", ""},
      {"no output device", {}, -1, "zovCueSender: No output MIDI device found\n", ""},
      {"opening", {.open = true}, kDefault, wrote + "zovCueSender: Error opening MIDI output device\n", ""},
      {"closing", {.close = true}, kDefault, wrote, "zovCueSender: Pm_Terminate() failed\n"},
      {"terminating", {.terminate = true}, kDefault, wrote, "zovCueSender: Pm_Terminate() failed\n"},
      {"closing and terminating",
       {.close = true, .terminate = true},
       kDefault,
       wrote,
       "zovCueSender: Pm_Terminate() failed\nzovCueSender: Pm_Terminate() failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, later cases would find the file of an earlier one, and the message about
    // writing it would not appear.
    fs::remove(work_ / "zovCueSender.cfg");
    fake::reset(devices(), c.defaultOutput);
    // Set before the instance is made, because starting the library and opening the stream happen
    // in its constructor.
    fake::setFailures(c.failures);
    std::string told;
    auto instance = make(&told);
    ASSERT_TRUE(instance->valid());
    EXPECT_EQ(told, c.toldAtStart);
    // Gives the frame a note to send and the destructor one to end, so both are tried without a
    // working device too.
    ASSERT_EQ(instance->setParameter("Trigger 01", 1.0f), FF_SUCCESS);
    EXPECT_EQ(instance->processFrame(nullptr), FF_SUCCESS);
    EXPECT_EQ(destroy(instance), c.toldAtEnd);
    if (c.defaultOutput < 0) {
      EXPECT_FALSE(fs::exists(work_ / "zovCueSender.cfg")) << "no file without a device";
    }
  }
}

// The device file: where it is looked for, which line names the device, and when a fresh one is written.
TEST_F(CueSender, ChoosesTheDeviceTheFileNames) {
  const fs::path here = work_ / "zovCueSender.cfg";
  const fs::path above = parent_ / "zovCueSender.cfg";
  struct Case {
    const char* what;
    std::string hereText;  // empty: no file here
    std::string aboveText;
    // kDefault stands for a file that names no usable output, so that the plug-in falls back and
    // writes a new file.
    int device;
  };
  const std::vector<Case> cases = {
      {"commented-out first line, then a device", ";DEVICE=Synth A\nDEVICE=Synth B\n", "", 3},
      {"Windows line ends", "DEVICE=Synth B\r\n", "", 3},
      {"no line end at the end", "\n\r\n;x\nDEVICE=Synth B", "", 3},
      {"the last line that matches wins", "DEVICE=Synth A\nDEVICE=Synth B\nDEVICE=None\n", "", 3},
      {"of two outputs with one name the higher ID wins", "DEVICE=Twin\n", "", 5},
      {"a parent's file when there is none here", "", "DEVICE=Synth B\n", 3},
      {"the file here hides the parent's", "DEVICE=Twin\n", "DEVICE=Synth B\n", 5},
      {"keys are case-sensitive and at the first character", "device=Synth B\n DEVICE=Synth B\n", "", kDefault},
      {"an input device is not chosen", "DEVICE=Port In\n", "", kDefault},
      {"an entry over 255 characters is skipped", "DEVICE=" + kLongName + "\n", "", kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases that fall back leave a file here, which would hide the next case's file in the parent.
    fs::remove(here);
    fs::remove(above);
    if (!c.hereText.empty()) writeFile(here, c.hereText);
    if (!c.aboveText.empty()) writeFile(above, c.aboveText);
    fake::reset(devices(), kDefault);
    std::string told;
    EXPECT_EQ(chosenDevice(&told), c.device);
    if (c.device != kDefault) {
      EXPECT_EQ(told, "");
      // When only the parent has a file, hereText is empty, so this also checks that none was
      // created here.
      EXPECT_EQ(fs::exists(here) ? readFile(here) : "", c.hereText) << "a file naming a device is left alone";
    } else {
      EXPECT_EQ(told, "zovCueSender: Wrote config to " + here.string() + "\n");
      // The old text is gone: the new list replaces the file and is not added to it.
      EXPECT_EQ(readFile(here), kWrittenFile);
    }
  }
}

TEST_F(CueSender, FileNamingNoDeviceIsReplacedHere) {
  // A trailing blank is part of the name, so nothing matches and the parent's file is not read either.
  writeFile(work_ / "zovCueSender.cfg", "DEVICE=Synth B \n");
  // Would give device 3 if the search went on after a file without a match.
  writeFile(parent_ / "zovCueSender.cfg", "DEVICE=Synth B\n");
  EXPECT_EQ(chosenDevice(), kDefault);
  EXPECT_EQ(readFile(work_ / "zovCueSender.cfg"), kWrittenFile);
  EXPECT_EQ(readFile(parent_ / "zovCueSender.cfg"), "DEVICE=Synth B\n");
}

TEST_F(CueSender, FileThatIsNotARegularFileIsNeitherReadNorReplaced) {
  // A FIFO would wait forever for a writer on open, wherever it is on the way up to the root.
  const struct {
    const char* what;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*make)(const fs::path&);
  } cases[] = {
    {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
#if !defined(_WIN32)
    {"a FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path here = work_ / "zovCueSender.cfg";
    const fs::path above = parent_ / "zovCueSender.cfg";
    c.make(here);
    writeFile(above, "DEVICE=Synth B\n");
    std::string told;
    // The file in the parent names Synth B, ID 3. If the FIFO were opened, this call would hang
    // and not merely fail.
    EXPECT_EQ(chosenDevice(&told), 3) << "passed over on the way up";

    fs::remove(above);
    // Now neither level has a regular file, so the default is chosen and a new file is due in the
    // working directory, where the folder or FIFO still stands and the write is refused.
    c.make(above);
    EXPECT_EQ(chosenDevice(&told), kDefault);
    EXPECT_EQ(told, "zovCueSender: Couldn't open config file " + here.string() + "\n");
    // Clears both places for the next case; the folders are empty, so remove() is enough.
    fs::remove(here);
    fs::remove(above);
  }
}

TEST_F(CueSender, HugeFileCostsNoMoreMemoryThanASmallOne) {
  // One line of a quarter of a gibibyte (sparse: no disk), then the line that names the device.
  constexpr uintmax_t kHugeLine = uintmax_t{256} << 20;
  const fs::path here = work_ / "zovCueSender.cfg";
  writeFile(here, "DEVICE=Synth A");
  // Extending fills the file with zero bytes and no newline, so the first line starts like an
  // entry for Synth A but runs on for 256 MiB. The reader keeps 263 characters of it, 256 of them
  // name, which is one too many, and skips the rest.
  fs::resize_file(here, kHugeLine);
  // The leading newline ends the huge line, so the entry for Synth B begins a line of its own.
  std::ofstream(here, std::ios::binary | std::ios::app) << "\nDEVICE=Synth B\n";
#if defined(_WIN32)
  EXPECT_EQ(chosenDevice(), 3) << "the long line is skipped, the next one read";  // the peak is read on Linux
#else
  rusage before{};
  // ru_maxrss is the peak of the process so far and never falls, so the difference shows growth
  // beyond that earlier peak. Linux gives it in KiB.
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(chosenDevice(), 3) << "the long line is skipped, the next one read";
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const long grownKiB = after.ru_maxrss - before.ru_maxrss;
  // 16 << 10 KiB is 16 MiB, a sixteenth of the long line, so holding that line in memory would go
  // far past it.
  EXPECT_LT(grownKiB, 16 << 10) << "the peak memory grew by " << grownKiB << " KiB reading the file";
#endif
}

// The module as shipped, over the real PortMidi: this machine has no MIDI devices.
TEST_F(CueSender, RealLibraryWithoutDevices) {
  // With a sequencer there may be real outputs, and the instance would open one instead of telling
  // that there is none.
  if (fs::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has a MIDI sequencer";
  std::string told;
  auto instance = make(&told, PluginModule::load(ZOV_MODULE_zovCueSender));
  ASSERT_TRUE(instance->valid());
  // ALSA may add lines of its own about the missing sequencer.
  const std::string noDevice = "zovCueSender: No output MIDI device found\n";
  // Only the end is compared, because the system's own lines may come before it.
  EXPECT_TRUE(told.ends_with(noDevice)) << told;
  ASSERT_EQ(instance->setParameter("Trigger 01", 1.0f), FF_SUCCESS);
  // The trigger has a note to send but no stream to send it on; the frame must succeed all the
  // same.
  EXPECT_EQ(instance->processFrame(nullptr), FF_SUCCESS);
  EXPECT_EQ(destroy(instance), "");
  // The search for a default output fails before the step that writes the file.
  EXPECT_FALSE(fs::exists(work_ / "zovCueSender.cfg"));
  // A second life of the library in the same process behaves the same.
  auto again = make(&told, PluginModule::load(ZOV_MODULE_zovCueSender));
  // The first instance was destroyed above, so this one has to start the library again and not
  // join a running one.
  EXPECT_TRUE(told.ends_with(noDevice)) << told;
}

}  // namespace
