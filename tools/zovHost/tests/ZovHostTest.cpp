// zovHost as its users run it: the built program, over files made here with the ffmpeg command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zov/PixelFormat.h"

// Starts the built zovHost as a child process for each check and judges it by exit status, by the
// text it prints and by the files it leaves. execute does the starting; the fixture gives each
// test a folder of its own and uses the ffmpeg and ffprobe commands, which must be on PATH, to
// make inputs and to turn results into raw bytes. Expected pixels come from small test modules
// with simple rules: one inverts colours, one paints a grey that depends on a parameter, one shows
// two inputs side by side. Most tests are tables of cases run in a loop, and the cases of one
// table share a folder.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  // The exit status, or -1 when the program could not be started or was ended by a signal. A real
  // exit status is not negative, so the two cannot be confused.
  int status;
  std::string out;
  std::string err;
};

// Binary, so bytes of pictures and of piped video arrive unchanged. A file that cannot be opened
// gives an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program found on PATH (or by path) in folder with standard input empty and the
// environment plus extra ("NAME=value"), and collects what it writes.
Outcome execute(const fs::path& folder, std::vector<std::string> args, std::vector<std::string> extra = {}) {
  // The same two files serve every call in a folder. They are truncated at each start and read
  // before execute returns, so nothing of an earlier run shows through.
  const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Relative names in the arguments, such as ramp-%02d.png, then land in the test's folder.
  posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
  // Holds pointers into the strings of args, which is taken by value for that reason and must not
  // change before the spawn. Both this list and the environment must end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  // The user's own module folders must not change what a test finds.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("ZOV_PLUGIN_PATH=")) env.push_back(*e);
  // Added after the filter above, so a ZOV_PLUGIN_PATH given here is the one the child sees.
  for (std::string& e : extra) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &files, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return {-1, "", "cannot start " + args[0]};
  int status = 0;
  // The output files are complete only once the child has ended, so they are read after this wait.
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
}

class ZovHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name and the process number keep tests that run at the same time apart. Removing
    // the folder first clears what an earlier process with the same number may have left.
    folder_ = fs::path(::testing::TempDir()) /
              ("zovHost_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  Outcome zovHost(std::vector<std::string> args, std::vector<std::string> environment = {}) const {
    args.insert(args.begin(), ZOV_HOST_PROGRAM);
    return execute(folder_, args, environment);
  }

  // Runs a helper program that must succeed; returns its standard output.
  std::string tool(std::vector<std::string> args) const {
    // A failure is recorded but the caller goes on with whatever was printed: an ASSERT would need
    // a function that returns void.
    const Outcome outcome = execute(folder_, args);
    EXPECT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
    return outcome.out;
  }

  // A still of one colour, as a PNG of the given size.
  std::string solidPicture(const std::string& name, const char* colour, const char* size) const {
    // The rgb24 step makes a PNG without alpha, so the picture enters zovHost opaque.
    tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
          std::string("color=c=") + colour + ":size=" + size + ",format=rgb24", "-frames:v", "1", "-y", path(name)});
    return path(name);
  }

  // Every pixel of a picture file as red, green, blue bytes (or another raw FFmpeg pixel format).
  std::string rgbBytes(const std::string& file, const char* pixelFormat = "rgb24") const {
    // Raw video has no header and no padding between rows, so rgb24 gives width x height x 3 bytes
    // and "gray" gives one byte per pixel. For a video all frames follow one another. The file
    // pixels.raw is overwritten by each call.
    tool({"ffmpeg", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", pixelFormat, "-y", path("pixels.raw")});
    return readFile(path("pixels.raw"));
  }

  // The codec and pixel format of a file's first video stream: "png,rgba".
  std::string streamFormat(const std::string& file) const {
    // p=0 drops the section name, leaving the two values with a comma between them. The newline at
    // the end is cut so that callers can compare whole strings.
    std::string probe = tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,pix_fmt", "-of", "csv=p=0", file});
    if (!probe.empty() && probe.back() == '\n') probe.pop_back();
    return probe;
  }

  fs::path folder_;
};

// Whole lines are compared with their spacing, so the columns are tested too. The text "320" for X
// is half of the 640 pixel width named in the heading, and "180" for Angle is half a turn.
TEST_F(ZovHost, InfoShowsInformationCapabilitiesAndParameters) {
  const Outcome info = zovHost({"info", ZOV_MODULE_zovTestAllTypes});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, "");
  for (const char* line : {
           "zovTestAllTypes  (",
           "  unique ID       ZV90\n",
           "  version         1.2\n",
           "  description     every parameter type\n",
           "     2  32-bit video             1  yes\n",
           "    15  copy or in place         3  both\n",
           "display texts of a new 640x480 32-bit instance",
           "    0      Switch           boolean     0        \"Off\"\n",
           "    5      X                x position  0.5      \"320\"\n",
           "    7      Angle            standard    0.5      \"180\"\n",
           "    9      Label            text        0        (text)\n",
           "    10     Odd Type         type 7      1        \"1\"\n",
       })
    EXPECT_NE(info.out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << info.out;
}

// Asking for help is a success: the text goes to standard output with status 0, for each spelling
// and with or without a command.
TEST_F(ZovHost, HelpForTheProgramAndEachCommand) {
  const std::vector<std::vector<std::string>> asks = {{"--help"},         {"help"},          {"help", "run"},
                                                      {"info", "--help"}, {"run", "--help"}, {"picture", "-h"}};
  for (const auto& ask : asks) {
    const Outcome help = zovHost(ask);
    EXPECT_EQ(help.status, 0) << ask[0];
    EXPECT_TRUE(help.out.starts_with("usage: zovHost")) << ask[0] << ":\n" << help.out;
  }
}

TEST_F(ZovHost, ErrorsAreOneLineAndExitStatusTwo) {
  std::ofstream(path("notes.txt")) << "not a module\n";
  // Exists but holds no video, so it gets past the "no such file" check and fails in the reader.
  std::ofstream(path("broken.avi"), std::ios::binary) << std::string(4096, '\x5A');
  const std::string allTypes = ZOV_MODULE_zovTestAllTypes;
  const std::string twoInputs = ZOV_MODULE_zovTestTwoInputs;
  const std::string png = path("out.png"), avi = path("out.avi");
  struct Case {
    // What follows the program name on the command line.
    std::vector<std::string> args;
    // The expected message without the "zovHost: " in front and the newline after it, which the
    // loop adds.
    std::string line;
  };
  const std::string level = ZOV_MODULE_zovTestLevel;
  // Named as an output and as an input below. Its text is compared at the end to show that no
  // refused run touched it.
  std::ofstream(path("exists.png")) << "a picture the user keeps\n";
  std::ofstream(path("settings.txt")) << "good: Level=0.5\ntypo: Levle=0.5\n";
  const Case cases[] = {
      {{"run", path("nothing.so"), "-o", png}, "no such file: " + path("nothing.so")},
      {{"run", "zovNoSuchEffect", "-o", png},
       "no such file: zovNoSuchEffect (looked for zovNoSuchEffect and zovNoSuchEffect.so in the current folder, " +
           std::string(ZOV_MODULE_DIR) + ")"},
      {{"info", ZOV_MODULE_notAPlugin},
       std::string(ZOV_MODULE_notAPlugin) + " is not a FreeFrame module (no plugMain)"},
      {{"run", path("notes.txt"), "-o", png}, "cannot load " + path("notes.txt") + ": file too short"},
      {{"run", allTypes, "--set", "Hue=0.5", "-o", png},
       "--set \"Hue=0.5\": zovTestAllTypes has no parameter \"Hue\"; its parameters are: Switch, Trigger, Red, Green, "
       "Blue, X, Y, Angle, Steps, Label, Odd Type, Fifteen Chars A"},
      {{"run", twoInputs, "--set", "Mix=1", "-o", png},
       "--set \"Mix=1\": zovTestTwoInputs has no parameter \"Mix\"; it has no parameters"},
      {{"run", allTypes, "--set", "Angle=half", "-o", png}, "--set \"Angle=half\": \"half\" is not a number"},
      {{"run", allTypes, "--set", "Angle=nan", "-o", png}, "--set \"Angle=nan\": \"nan\" is not a number"},
      {{"run", allTypes, "--set", "Angle=0..x", "-o", png},
       "--set \"Angle=0..x\": \"x\" is not a number (a ramp is FROM..TO, like 0..1)"},
      {{"run", allTypes, "--set", "Angle=on", "-o", png},
       "--set \"Angle=on\": on and off are for switches; Angle is a standard parameter"},
      {{"run", allTypes, "--set", "Angle", "-o", png},
       "--set \"Angle\": Angle is a standard parameter and needs a value, like --set \"Angle=0.5\""},
      {{"run", level, "--settings", path("settings.txt"), "-o", png},
       "--settings \"" + path("settings.txt") + "\" is not FILE:LABEL"},
      {{"run", level, "--settings", path("settings.txt") + ":bright", "-o", png},
       path("settings.txt") + " has no line \"bright\"; its labels are: good, typo"},
      {{"run", level, "--settings", path("settings.txt") + ":typo", "-o", png},
       path("settings.txt") + " line 2 \"Levle=0.5\": zovTestLevel has no parameter \"Levle\"; its parameters are: "
                              "Level, Matte"},
      {{"run", allTypes, "--size", "640", "-o", png},
       "--size: \"640\" is not WIDTHxHEIGHT with both above zero, like 640x480 (see zovHost run --help)"},
      {{"run", allTypes, "--size", "0x480", "-o", png},
       "--size: \"0x480\" is not WIDTHxHEIGHT with both above zero, like 640x480 (see zovHost run --help)"},
      {{"run", allTypes, "--size", "64x-4", "-o", png},
       "--size: \"64x-4\" is not WIDTHxHEIGHT with both above zero, like 640x480 (see zovHost run --help)"},
      {{"run", twoInputs, "--depth", "16", "-o", png},
       "zovTestTwoInputs does not take 16-bit frames (it takes 32-bit)"},
      {{"run", allTypes, "--depth", "8", "-o", png}, "--depth must be 16, 24 or 32"},
      {{"run", allTypes, "--depth", "24", "--show-alpha", "-o", png},
       "--show-alpha: 24-bit frames have no alpha; only 32-bit frames do"},
      {{"run", allTypes, "--size", "2989x2", "-o", png}, "zovTestAllTypes refused an instance of 2989x2 at 32-bit"},
      {{"run", allTypes, "--size", "2989x2", "--codec", "ffv1", "--frames", "2", "-o", avi},
       "zovTestAllTypes refused an instance of 2989x2 at 32-bit"},
      {{"run", twoInputs, "--in-place", "-o", png},
       "zovTestTwoInputs needs two input frames, so it cannot work in place"},
      {{"run", twoInputs, "--in-place", "--copy", "-o", png}, "--copy excludes --in-place (see zovHost run --help)"},
      {{"run", allTypes, "--input", path("broken.avi"), "-o", png},
       "cannot read " + path("broken.avi") + ": Invalid data found when processing input"},
      {{"run", allTypes, "--input", path("missing.avi"), "-o", png}, "no such file: " + path("missing.avi")},
      {{"run", allTypes, "--input", "test:nothing", "-o", png},
       "no test picture test:nothing; there are test:card, test:shapes, test:bars, test:gradient, test:ramp, "
       "test:noise"},
      {{"run", allTypes, "--frames", "3", "-o", png},
       "cannot write " + png +
           ": a still picture holds one frame; use --frame N, or a name like out-%04d.png for a sequence"},
      {{"run", allTypes, "-o", path("exists.png")}, path("exists.png") + " exists (-y overwrites it)"},
      {{"run", allTypes, "--input", path("exists.png"), "-y", "-o", path("exists.png")},
       "cannot write " + path("exists.png") + ": it is an input"},
      {{"run", allTypes, "-o", path("no/such/folder/out.png")},
       "cannot write " + path("no/such/folder/out.png") + ": the folder " + path("no/such/folder") + " does not exist"},
      {{"run", allTypes}, "--output is required (see zovHost run --help)"},
      {{"run", allTypes, "--frame", "-o", png}, "--frame: \"-o\" is not a whole number (see zovHost run --help)"},
      {{"run", allTypes, "--frames", "0", "-o", png},
       "--frames: \"0\" is not a whole number of at least 1 (see zovHost run --help)"},
      {{"run", allTypes, "--frame", "3", "--start", "2", "-o", png},
       "--frame excludes --start (see zovHost run --help)"},
      {{"run", allTypes, "--sharpen", "-o", png},
       "the following argument was not expected: --sharpen (see zovHost run --help)"},
      {{"blend"}, "no command blend (see zovHost --help)"},
      {{"help", "blend"}, "no command blend (see zovHost --help)"},
      {{"settings", path("notes.txt")}, path("notes.txt") + " line 1: not \"label: Name=value, ...\""},
  };
  for (const Case& c : cases) {
    const Outcome outcome = zovHost(c.args);
    EXPECT_EQ(outcome.status, 2) << c.line;
    // Compared whole, so a second line of any kind fails the case, including log output from
    // FFmpeg.
    EXPECT_EQ(outcome.err, "zovHost: " + c.line + "\n");
    EXPECT_EQ(outcome.out, "") << c.line;
  }
  // Nearly every case names this file as its output, so one look after the loop covers them all.
  EXPECT_FALSE(fs::exists(png)) << "no picture is written when the run is refused";
  EXPECT_EQ(readFile(path("exists.png")), "a picture the user keeps\n");
  // The case that writes here is refused by the plug-in when the instance is made, after the
  // output has already been checked.
  EXPECT_FALSE(fs::exists(avi)) << "no half-written video is left behind";
}

TEST_F(ZovHost, VideoInVideoOutWithTheFramesAskedFor) {
  // Twelve frames in; asking for more loops the input.
  tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "12", "-c:v", "mpeg4",
        "-y", path("in.avi")});
  struct Case {
    const char* output;
    const char* frames;
    std::vector<std::string> more;
    const char* probe;  // width, height, frames
  };
  // Thirty frames from a twelve-frame input take it twice whole and then its first six frames. The
  // other two cases mix a rate, both lower depths, copying and scaling into the same check.
  const Case cases[] = {
      {"out.avi", "30", {}, "64,48,30"},
      {"out.mkv", "7", {"--fps", "12.5", "--depth", "16", "--copy"}, "64,48,7"},
      {"small.avi", "5", {"--size", "32x24", "--depth", "24"}, "32,24,5"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {
        "run", ZOV_MODULE_zovTestAllTypes, "--input", path("in.avi"), "--frames", c.frames, "-o", path(c.output)};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const Outcome run = zovHost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "") << "quiet when not on a terminal";
    // With -count_frames ffprobe decodes the stream and counts what it gets, so the number does
    // not rest on what the file's header claims.
    const std::string probe =
        tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
              "stream=width,height,nb_read_frames", "-of", "csv=p=0", path(c.output)});
    EXPECT_EQ(probe, std::string(c.probe) + "\n") << c.output;
  }
}

// Widths that are no multiple of the scaler's block of pixels, from pictures and videos FFmpeg makes:
// the sanitizer build sees any write past the frame.
TEST_F(ZovHost, PicturesOfEverySizeAreReadWhole) {
  struct Case {
    const char* input;
    const char* size;
    std::vector<std::string> encoding;
    // Tested by its first character: an empty text means no --size is passed.
    const char* scaledTo;  // empty: the input's own size
    const char* probe;
  };
  // FFV1 loses nothing, so what zovHost reads can be compared byte for byte with the input. The
  // JPEG and MPEG-4 cases are checked for size alone.
  const std::vector<std::string> lossless = {"-frames:v", "3", "-c:v", "ffv1", "-pix_fmt", "bgr0"};
  const Case cases[] = {
      {"odd.jpg", "638x478", {"-frames:v", "1"}, "", "638,478"},
      {"wide.avi", "426x240", {"-frames:v", "3", "-c:v", "mpeg4"}, "", "426,240"},
      {"narrow.mkv", "2x16", lossless, "", "2,16"},
      {"narrow.mkv", "2x16", lossless, "5x3", "5,3"},
      {"odd.mkv", "37x5", lossless, "", "37,5"},
  };
  for (const Case& c : cases) {
    // narrow.mkv occurs twice, so a failure needs the target size as well to tell which case it
    // was.
    SCOPED_TRACE(std::string(c.input) + " at " + c.size + " to " + c.scaledTo);
    std::vector<std::string> make = {
        "ffmpeg", "-v", "error", "-f", "lavfi", "-i", std::string("testsrc=size=") + c.size + ":rate=10"};
    make.insert(make.end(), c.encoding.begin(), c.encoding.end());
    make.insert(make.end(), {"-y", path(c.input)});
    tool(make);
    std::vector<std::string> args = {
        "run", ZOV_MODULE_zovTestAllTypes, "--input", path(c.input), "--frame", "0", "-y", "-o", path("out.png")};
    if (*c.scaledTo) args.insert(args.end(), {"--size", c.scaledTo});
    const Outcome run = zovHost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        tool({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path("out.png")}),
        std::string(c.probe) + "\n");
    // Only the lossless cases at their own size go on from here, narrow.mkv at 2x16 and odd.mkv at
    // 37x5. Scaling would change the pixels.
    if (c.encoding != lossless || *c.scaledTo) continue;
    // Every row where it belongs: the test module's inverse of the first frame, byte for byte.
    std::string expected = rgbBytes(path(c.input));
    const std::string pixels = rgbBytes(path("out.png"));
    // The input has three frames and the still has one, so the expected bytes are cut to the first
    // frame: 555 of 1665 for 37x5. The check comes first because resize would fill up a string
    // that is too short with zeros.
    ASSERT_LE(pixels.size(), expected.size());
    expected.resize(pixels.size());
    // The cast to an unsigned byte comes first because char may be signed: byte 200 has to become
    // 55.
    for (char& byte : expected) byte = static_cast<char>(255 - static_cast<uint8_t>(byte));
    EXPECT_EQ(pixels, expected);
  }
}

// The test module inverts colours, so the still shows the inverse of a one-colour input, after
// the round trip through each depth's pixel layout.
TEST_F(ZovHost, EveryDepthAndWayOfProcessing) {
  const std::string input = solidPicture("blue.png", "0x3366CC", "16x8");
  // The same colour as 0x3366CC above, with blue first, then green and red.
  const ffPixel colour{0xCC, 0x66, 0x33, 255};
  struct Case {
    const char* depth;
    const char* way;
    // The number withFormat takes for this depth: 0 for 16 bits, 1 for 24 and 2 for 32.
    uint32_t depthCode;
  };
  const Case cases[] = {
      {"32", "--copy", 2},     {"32", "--in-place", 2}, {"24", "--copy", 1},
      {"24", "--in-place", 1}, {"16", "--copy", 0},     {"16", "--in-place", 0},
  };
  for (const Case& c : cases) {
    const Outcome run = zovHost({"run", ZOV_MODULE_zovTestAllTypes, "--input", input, "--depth", c.depth, c.way,
                                 "--frame", "2", "-y", "-o", path("out.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    ffPixel expected{};
    // Repeats the frame's path through the depth: the colour is stored and read, inverted, stored
    // and read again. The steps matter at 16 bits, where each store drops low bits, so inverting
    // the original colour alone could miss by a few levels. At 24 and 32 bits the result is simply
    // red 204, green 153, blue 51.
    pixel_format::withFormat(c.depthCode, [&](auto format) {
      using Format = decltype(format);
      // Room for the widest pixel, 32 bits.
      uint8_t bytes[4];
      Format::write(bytes, colour);
      ffPixel p = Format::read(bytes);
      p = {static_cast<uint8_t>(255 - p.blue), static_cast<uint8_t>(255 - p.green), static_cast<uint8_t>(255 - p.red),
           255};
      Format::write(bytes, p);
      expected = Format::read(bytes);
    });
    const std::string pixels = rgbBytes(path("out.png"));
    // Asserted before the loop, which reads three bytes at a time. The checks inside are asserts
    // as well, so a wrong colour stops at its first pixel instead of being reported for all 128.
    ASSERT_EQ(pixels.size(), 16u * 8 * 3) << c.depth << c.way;
    for (size_t i = 0; i < pixels.size(); i += 3) {
      ASSERT_EQ(static_cast<uint8_t>(pixels[i]), expected.red) << c.depth << c.way << " byte " << i;
      ASSERT_EQ(static_cast<uint8_t>(pixels[i + 1]), expected.green) << c.depth << c.way;
      ASSERT_EQ(static_cast<uint8_t>(pixels[i + 2]), expected.blue) << c.depth << c.way;
    }
  }
}

TEST_F(ZovHost, TwoInputPluginGetsBothPictures) {
  const std::string red = solidPicture("red.png", "0xFF0000", "8x4");
  const std::string green = solidPicture("green.png", "0x00FF00", "8x4");
  // No --copy is given: the plug-in needs two inputs, so copying has to be chosen for it.
  const Outcome run =
      zovHost({"run", ZOV_MODULE_zovTestTwoInputs, "--input", red, "--input2", green, "-o", path("out.png")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string pixels = rgbBytes(path("out.png"));
  ASSERT_EQ(pixels.size(), 8u * 4 * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    // i / 3 is the pixel and % 8 its column. Pixel 13 is in column 5, in the right half, and must
    // show the second input's green.
    const bool left = (i / 3) % 8 < 4;
    // The lengths are given because these texts contain zero bytes, at which a plain literal would
    // end.
    EXPECT_EQ(pixels.substr(i, 3), left ? std::string("\xFF\x00\x00", 3) : std::string("\x00\xFF\x00", 3)) << i / 3;
  }
}

// zovTestLevel paints grey 100 + 100 x Level with alpha 64 where Matte is on, so each picture
// shows the host value the plug-in was given for it.
TEST_F(ZovHost, SettingsRampsSequencesAndAlphaAsWritten) {
  const std::string level = ZOV_MODULE_zovTestLevel;
  std::ofstream(path("look.txt")) << "# looks\nhalf matte: Level=0.5, Matte=on\n";
  struct Picture {
    const char* file;
    // Follows from the rule above: Level 0.5 gives 150, 1.5 gives 250 and -0.5 gives 50. With
    // --show-alpha it is the alpha, 64, instead.
    uint8_t grey;
    // Shows whether alpha was written: rgba or bgra when it was, rgb24 for an opaque PNG.
    const char* format;  // codec and pixel format of the file
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<Picture> pictures;
    std::string warning;  // the one line on standard error, if any
  };
  // Level=1..0 with --frame 5 ramps over frames 0 to 5 and so ends at 0, grey 100. Three frames
  // after --start 2 get Level 0, 0.5 and 1. A matte that is switched off gives rgb24 even with
  // --keep-alpha, as every pixel is then opaque.
  const Case cases[] = {
      // A ramp moves over the frames written (a still ends its ramp); a sequence is numbered from the first
      // frame written.
      {{"--set", "Level=0..1", "--start", "2", "--frames", "3", "-o", "ramp-%02d.png"},
       {{"ramp-02.png", 100, "png,rgb24"}, {"ramp-03.png", 150, "png,rgb24"}, {"ramp-04.png", 200, "png,rgb24"}},
       ""},
      {{"--set", "Level=1..0", "--frame", "5", "-o", "still.png"}, {{"still.png", 100, "png,rgb24"}}, ""},
      {{"--set", "Level=1.5", "-o", "past.png"},
       {{"past.png", 250, "png,rgb24"}},
       "zovHost: warning: Level is set outside the host values 0 to 1 (as asked); zovTestLevel is given it as a "
       "host may\n"},
      {{"--set", "Level=-0.5..0", "--frames", "2", "-o", "below-%d.png"},
       {{"below-0.png", 50, "png,rgb24"}, {"below-1.png", 100, "png,rgb24"}},
       "zovHost: warning: Level is set outside the host values 0 to 1 (a ramp past either end); zovTestLevel is "
       "given it as a host may\n"},
      // Frames are written as a host shows them, opaque; a matte in the alpha byte is kept when asked, where
      // the format can hold it, and can be seen as grey.
      {{"--set", "Matte=on", "--set", "Level=0.2", "-o", "shown-opaque.png"},
       {{"shown-opaque.png", 120, "png,rgb24"}},
       ""},
      {{"--set", "Matte=on", "--set", "Level=0.2", "--keep-alpha", "-o", "matte.png"},
       {{"matte.png", 120, "png,rgba"}},
       ""},
      {{"--set", "Matte=off", "--keep-alpha", "-o", "opaque.png"}, {{"opaque.png", 100, "png,rgb24"}}, ""},
      {{"--set", "Matte", "--show-alpha", "-o", "shown.png"}, {{"shown.png", 64, "png,rgb24"}}, ""},
      {{"--set", "Matte", "--frames", "2", "--keep-alpha", "-o", "matte.avi"}, {{"matte.avi", 100, "ffv1,bgra"}}, ""},
      {{"--set", "Matte", "--frames", "2", "--keep-alpha", "--codec", "mpeg4", "-o", "lost.avi"},
       {{"lost.avi", 100, "mpeg4,yuv420p"}},
       "zovHost: warning: the frames have alpha, but the mpeg4 encoder cannot keep it; lost.avi is written without "
       "it (.png, .mkv, .mov and .avi keep alpha)\n"},
      // A settings-file line first, then --set, which wins.
      {{"--settings", "look.txt:half matte", "--keep-alpha", "-o", "file.png"}, {{"file.png", 150, "png,rgba"}}, ""},
      {{"--settings", "look.txt:half matte", "--set", "Matte=off", "-o", "override.png"},
       {{"override.png", 150, "png,rgb24"}},
       ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", level};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = zovHost(args);
    ASSERT_EQ(run.status, 0) << c.args[1] << ": " << run.err;
    // Compared also when no warning is expected, so an unexpected one fails the case.
    EXPECT_EQ(run.err, c.warning) << c.args[1];
    for (const Picture& p : c.pictures) {
      ASSERT_TRUE(fs::exists(path(p.file))) << p.file;
      EXPECT_EQ(streamFormat(path(p.file)), p.format) << p.file;
      const std::string grey = rgbBytes(path(p.file), "gray");
      // Needed before grey[0] is read: if ffmpeg failed, the string is empty.
      ASSERT_FALSE(grey.empty()) << p.file;
      EXPECT_EQ(static_cast<uint8_t>(grey[0]), p.grey) << p.file;
      // The first byte is right by now, so any other value further on means the picture is not one
      // even grey. For a video this covers all of its frames.
      EXPECT_EQ(grey.find_first_not_of(grey[0]), std::string::npos) << p.file << " is one grey";
    }
  }
  // Frames skipped by --start leave no file, and numbering does not begin at 0.
  EXPECT_FALSE(fs::exists(path("ramp-00.png")));
}

// A file is of the type its name says, with the encoder that plays everywhere for it, alpha or not.
TEST_F(ZovHost, FileTypesFollowTheirNames) {
  struct Case {
    std::vector<std::string> args;
    const char* file;
    const char* format;
    std::string warning;
  };
  // matte.jpg and kept.jpg have the same matte and come out in the same format. The warning
  // appears only for the second, where keeping the alpha was asked for.
  const Case cases[] = {
      {{"--set", "Matte", "-o", "matte.jpg"}, "matte.jpg", "mjpeg,yuvj420p", ""},
      {{"--set", "Matte", "--keep-alpha", "-o", "kept.jpg"},
       "kept.jpg",
       "mjpeg,yuvj420p",
       "zovHost: warning: the frames have alpha, but the mjpeg encoder cannot keep it; kept.jpg is written without it "
       "(.png, .mkv, .mov and .avi keep alpha)\n"},
      {{"--set", "Matte", "--frames", "3", "-o", "clip.mp4"}, "clip.mp4", "h264,yuv420p", ""},
      {{"--set", "Matte", "-o", "still.gif"}, "still.gif", "gif,bgra", ""},
      {{"--set", "Matte", "--frames", "3", "-o", "clip.gif"}, "clip.gif", "gif,bgra", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", ZOV_MODULE_zovTestLevel};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = zovHost(args);
    ASSERT_EQ(run.status, 0) << c.file << ": " << run.err;
    EXPECT_EQ(run.err, c.warning) << c.file;
    EXPECT_EQ(streamFormat(path(c.file)), c.format) << c.file;
  }

  // Standard output takes NUT, for a player reading a pipe.
  const Outcome piped = zovHost({"run", ZOV_MODULE_zovTestLevel, "--frames", "2", "-o", "-"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  // ffprobe is given a file name, so the captured bytes go back to disk. The stream is a temporary
  // that closes at the end of this statement, so the file is complete before it is probed.
  std::ofstream(path("piped.nut"), std::ios::binary) << piped.out;
  EXPECT_EQ(streamFormat(path("piped.nut")), "mpeg4,yuv420p");
}

TEST_F(ZovHost, OverwritesOnlyWhenAsked) {
  const std::string still = path("still.png");
  ASSERT_EQ(zovHost({"run", ZOV_MODULE_zovTestLevel, "--set", "Level=0", "-o", still}).status, 0);
  EXPECT_EQ(zovHost({"run", ZOV_MODULE_zovTestLevel, "--set", "Level=1", "-o", still}).status, 2);
  // Still the grey of Level 0 from the first run, so the refused run left the picture alone. After
  // -y it is 200, for Level 1.
  EXPECT_EQ(static_cast<uint8_t>(rgbBytes(still, "gray")[0]), 100);
  ASSERT_EQ(zovHost({"run", ZOV_MODULE_zovTestLevel, "--set", "Level=1", "-y", "-o", still}).status, 0);
  EXPECT_EQ(static_cast<uint8_t>(rgbBytes(still, "gray")[0]), 200);
  // A sequence refuses when any picture it would write exists.
  ASSERT_EQ(zovHost({"run", ZOV_MODULE_zovTestLevel, "--frame", "3", "-o", path("seq-%d.png")}).status, 0);
  // Would write seq-0 to seq-4, of which only seq-3 exists. As seq-0 must not appear afterwards,
  // the whole range has to be checked before the first picture is written.
  const Outcome again = zovHost({"run", ZOV_MODULE_zovTestLevel, "--frames", "5", "-o", path("seq-%d.png")});
  EXPECT_EQ(again.err, "zovHost: " + path("seq-3.png") + " exists (-y overwrites it)\n");
  EXPECT_FALSE(fs::exists(path("seq-0.png")));
}

// Modules named without a path come from $ZOV_PLUGIN_PATH first, then from beside zovHost.
TEST_F(ZovHost, ListAndModulesByName) {
  const fs::path mine = folder_ / "mine", theirs = folder_ / "theirs";
  fs::create_directories(mine);
  fs::create_directories(theirs);
  // A file name that differs from the name the module itself gives, to tell the two apart: the
  // list shows zovTestLevel, while lookup goes by zovMine.
  fs::copy_file(ZOV_MODULE_zovTestLevel, mine / "zovMine.so");
  fs::copy_file(ZOV_MODULE_zovTestLevel, theirs / "zovTestTwoInputs.so");  // hides the built one of that name
  std::ofstream(mine / "readme.so") << "not a module\n";
  // Test modules are built apart from the real ones, so their folder is named like any user's.
  const std::string testModules = fs::path(ZOV_MODULE_zovTestAllTypes).parent_path().string();
  // The empty entry between the two colons must be ignored. The message for a missing module below
  // lists the folders and has no empty one among them.
  const std::string pluginPath = "ZOV_PLUGIN_PATH=" + mine.string() + "::" + theirs.string() + ":" + testModules;

  const Outcome list = zovHost({"list"}, {pluginPath});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(list.out.starts_with("ID    name              inputs  depths      file\n")) << list.out;
  for (const std::string& line : {
           "ZV93  zovTestLevel      1       32          " + (mine / "zovMine.so").string() + "\n",
           "ZV93  zovTestLevel      1       32          " + (theirs / "zovTestTwoInputs.so").string() + "\n",
           "ZV90  zovTestAllTypes   1       32, 24, 16  " + std::string(ZOV_MODULE_zovTestAllTypes) + "\n",
       })
    EXPECT_NE(list.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << list.out;
  EXPECT_EQ(list.out.find(ZOV_MODULE_zovTestTwoInputs), std::string::npos) << "a hidden module is not listed";
  EXPECT_NE(list.err.find("zovHost: warning: skipped " + (mine / "readme.so").string() + ": cannot load " +
                          (mine / "readme.so").string() + ": file too short\n"),
            std::string::npos)
      << list.err;

  // The middle pair shows the search order: a file of that name stands in two folders, and the ID
  // ZV93 belongs to the copy in the earlier one.
  for (const auto& [name, id] :
       {std::pair{"zovMine", "ZV93"}, {"zovTestTwoInputs", "ZV93"}, {"zovTestAllTypes", "ZV90"}}) {
    const Outcome info = zovHost({"info", name}, {pluginPath});
    ASSERT_EQ(info.status, 0) << name << ": " << info.err;
    EXPECT_NE(info.out.find(std::string("unique ID       ") + id), std::string::npos) << name;
  }
  const Outcome missing = zovHost({"info", "zovNothing"}, {pluginPath});
  // Lists every place searched in order: the current folder, the path's folders as given, and last
  // the folder beside zovHost.
  EXPECT_EQ(missing.err,
            "zovHost: no such file: zovNothing (looked for zovNothing and zovNothing.so in the current "
            "folder, " +
                mine.string() + ", " + theirs.string() + ", " + testModules + ", " + ZOV_MODULE_DIR + ")\n");
}

// The examples in the help are what a new user types first; each must work on what is built.
TEST_F(ZovHost, HelpExamplesWork) {
  std::vector<std::string> examples;
  for (const char* command : {"--help", "run"}) {
    const Outcome help = command == std::string("run") ? zovHost({"run", "--help"}) : zovHost({command});
    // If the heading is missing, find returns npos and substr throws, which fails the test rather
    // than leaving it without examples.
    std::istringstream lines(help.out.substr(help.out.find("\nExamples:\n")));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("  zovHost ")) examples.push_back(line.substr(10));
  }
  // Keeps the test from passing on an empty list if the layout of the help changes.
  ASSERT_GE(examples.size(), 4u);
  for (const std::string& example : examples) {
    // Split like a shell: words, with "double quotes" around words holding spaces.
    std::vector<std::string> args;
    std::string word;
    // inWord is kept apart from the word's text so that a pair of quotes with nothing between
    // still counts as an argument. The quotes themselves are dropped: --set "Hue=0.333" gives the
    // two words --set and Hue=0.333.
    bool quoted = false, inWord = false;
    for (char c : example) {
      if (c == '"') {
        quoted = !quoted;
        inWord = true;
      } else if (c == ' ' && !quoted) {
        if (inWord) args.push_back(word);
        word.clear();
        inWord = false;
      } else {
        word += c;
        inWord = true;
      }
    }
    // The last word has no space after it to end it.
    if (inWord) args.push_back(word);
    // Each in a folder of its own, as a user tries one at a time.
    const fs::path own = folder_ / ("example-" + std::to_string(&example - examples.data()));
    fs::create_directories(own);
    args.insert(args.begin(), ZOV_HOST_PROGRAM);
    const Outcome run = execute(own, args);
    EXPECT_EQ(run.status, 0) << example << ": " << run.err;
  }
}

// Every line of every plug-in's demo-settings.txt renders through the real module, as the demo
// renders it, so a mistyped parameter name fails here rather than on the contact sheet.
TEST_F(ZovHost, EveryDemoSettingsLineRenders) {
  // Plug-ins that listen to the default audio input hear a second of sine through ALSA's file
  // device, as in the demo, so the test needs no sound card.
  {
    std::ofstream sine(path("sine.raw"), std::ios::binary);
    // 441 Hz at 44100 samples a second is exactly 100 samples per wave, so the second holds 441
    // whole waves and can be repeated without a jump. The peak of 8000 is well inside 16 bits.
    for (int i = 0; i < 44100; ++i) {
      const auto sample = static_cast<int16_t>(8000.0 * std::sin(i * 2.0 * 3.141592653589793 * 441.0 / 44100.0));
      // The same sample for left and right, which makes it stereo.
      const int16_t frame[2] = {sample, sample};
      sine.write(reinterpret_cast<const char*>(frame), sizeof frame);
    }
    // Replaces ALSA's default device by one that reads its input from the sine file and discards
    // what is played. The block around this closes the sound file before zovHost is started.
    std::ofstream(path("asoundrc")) << "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" infile \""
                                    << path("sine.raw") << "\" format \"raw\" }\n";
  }
  // The system's configuration is named first and this one after it, so that the new default
  // replaces the one defined there.
  const std::vector<std::string> sound = {"ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + path("asoundrc")};
  int rendered = 0;
  for (const auto& entry : fs::directory_iterator(ZOV_PLUGIN_SOURCE_DIR)) {
    const fs::path settings = entry.path() / "demo-settings.txt";
    // A folder without demo settings is passed over. One that has them must also have a built
    // module, or the test stops at the assertion below.
    if (!fs::exists(settings)) continue;
    const std::string name = entry.path().filename().string();
    const fs::path module = fs::path(ZOV_MODULE_DIR) / (name + ".so");
    ASSERT_TRUE(fs::exists(module)) << settings << " has no built module " << module;
    const Outcome lines = zovHost({"settings", settings.string()});
    ASSERT_EQ(lines.status, 0) << lines.err;
    std::istringstream in(lines.out);
    for (std::string line; std::getline(in, line);) {
      // The settings command prints the label, a tab and then the settings. Only the label is
      // needed, as run looks the line up again itself.
      const std::string label = line.substr(0, line.find('\t'));
      // Three small frames are enough to load the module, apply every setting and process. All
      // lines write the same demo.png, hence -y.
      const Outcome run = zovHost({"run", module.string(), "--settings", settings.string() + ":" + label, "--size",
                                   "64x48", "--frame", "2", "-y", "-o", path("demo.png")},
                                  sound);
      // A failure here does not end the loop, so one run of the test names every line that does
      // not render.
      EXPECT_EQ(run.status, 0) << name << " \"" << label << "\": " << run.err;
      ++rendered;
    }
  }
  std::cout << rendered << " demo settings rendered\n";
}

}  // namespace
