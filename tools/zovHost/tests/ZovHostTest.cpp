// zovHost as its users run it: the built program, over files made here with the ffmpeg command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zov/PixelFormat.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program found on PATH (or by path) with standard input empty, and collects what it writes.
Outcome execute(const fs::path& folder, std::vector<std::string> args) {
  const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return {-1, "", "cannot start " + args[0]};
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
}

class ZovHost : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) /
              ("zovHost_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  Outcome zovHost(std::vector<std::string> args) const {
    args.insert(args.begin(), ZOV_HOST_PROGRAM);
    return execute(folder_, args);
  }

  // Runs a helper program that must succeed; returns its standard output.
  std::string tool(std::vector<std::string> args) const {
    const Outcome outcome = execute(folder_, args);
    EXPECT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
    return outcome.out;
  }

  // A still of one colour, as a PNG of the given size.
  std::string solidPicture(const std::string& name, const char* colour, const char* size) const {
    tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
          std::string("color=c=") + colour + ":size=" + size + ",format=rgb24", "-frames:v", "1", "-y", path(name)});
    return path(name);
  }

  // Every pixel of a picture file as red, green, blue bytes.
  std::string rgbBytes(const std::string& file) const {
    tool({"ffmpeg", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", path("pixels.rgb")});
    return readFile(path("pixels.rgb"));
  }

  fs::path folder_;
};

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
  std::ofstream(path("broken.avi"), std::ios::binary) << std::string(4096, '\x5A');
  const std::string allTypes = ZOV_MODULE_zovTestAllTypes;
  const std::string twoInputs = ZOV_MODULE_zovTestTwoInputs;
  const std::string png = path("out.png"), avi = path("out.avi");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"run", path("nothing.so"), "-o", png}, "no such file: " + path("nothing.so")},
      {{"info", ZOV_MODULE_notAPlugin},
       std::string(ZOV_MODULE_notAPlugin) + " is not a FreeFrame module (no plugMain)"},
      {{"run", path("notes.txt"), "-o", png}, "cannot load " + path("notes.txt") + ": file too short"},
      {{"run", allTypes, "--set", "Hue=0.5", "-o", png},
       "zovTestAllTypes has no parameter \"Hue\"; its parameters are: Switch, Trigger, Red, Green, Blue, X, Y, "
       "Angle, Steps, Label, Odd Type, Fifteen Chars A"},
      {{"run", twoInputs, "--set", "Mix=1", "-o", png},
       "zovTestTwoInputs has no parameter \"Mix\"; it has no parameters"},
      {{"run", allTypes, "--set", "Angle=half", "-o", png}, "--set \"Angle=half\": \"half\" is not a number"},
      {{"run", allTypes, "--set", "Angle=nan", "-o", png}, "--set \"Angle=nan\": \"nan\" is not a number"},
      {{"run", allTypes, "--set", "Angle=1.5", "-o", png}, "--set \"Angle=1.5\": host values run from 0 to 1"},
      {{"run", allTypes, "--set", "Angle", "-o", png},
       "--set Angle: Angle is a standard parameter and needs a value, like --set \"Angle=0.5\""},
      {{"run", allTypes, "--size", "640", "-o", png},
       "size \"640\" is not WIDTHxHEIGHT with both above zero, like 640x480"},
      {{"run", allTypes, "--size", "0x480", "-o", png},
       "size \"0x480\" is not WIDTHxHEIGHT with both above zero, like 640x480"},
      {{"run", allTypes, "--size", "64x-4", "-o", png},
       "size \"64x-4\" is not WIDTHxHEIGHT with both above zero, like 640x480"},
      {{"run", twoInputs, "--depth", "16", "-o", png},
       "zovTestTwoInputs does not take 16-bit frames (it takes 32-bit)"},
      {{"run", allTypes, "--depth", "8", "-o", png}, "--depth must be 16, 24 or 32"},
      {{"run", allTypes, "--size", "2989x2", "-o", png}, "zovTestAllTypes refused an instance of 2989x2 at 32-bit"},
      {{"run", allTypes, "--size", "2989x2", "--codec", "ffv1", "--frames", "2", "-o", avi},
       "zovTestAllTypes refused an instance of 2989x2 at 32-bit"},
      {{"run", twoInputs, "--in-place", "-o", png},
       "zovTestTwoInputs needs two input frames, so it cannot work in place"},
      {{"run", allTypes, "--input", path("broken.avi"), "-o", png},
       "cannot read " + path("broken.avi") + ": Invalid data found when processing input"},
      {{"run", allTypes, "--input", path("missing.avi"), "-o", png}, "no such file: " + path("missing.avi")},
      {{"run", allTypes, "--input", "test:nothing", "-o", png},
       "no test picture test:nothing; there are test:card, test:shapes, test:bars, test:gradient, test:ramp, "
       "test:noise"},
      {{"run", allTypes, "--frames", "3", "-o", png},
       "cannot write " + png +
           ": a still picture holds one frame; use --frame N, or a name like out-%04d.png for a sequence"},
      {{"run", allTypes}, "run needs --output FILE (see zovHost run --help)"},
      {{"run", allTypes, "--frame", "-o", png}, "--frame needs a value (see zovHost run --help)"},
      {{"run", allTypes, "--frames", "0", "-o", png}, "--frames \"0\" is not a whole number of at least 1"},
      {{"run", allTypes, "--sharpen", "-o", png}, "unknown option --sharpen (see zovHost run --help)"},
      {{"blend"}, "no command blend (see zovHost --help)"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = zovHost(c.args);
    EXPECT_EQ(outcome.status, 2) << c.line;
    EXPECT_EQ(outcome.err, "zovHost: " + c.line + "\n");
    EXPECT_EQ(outcome.out, "") << c.line;
  }
  EXPECT_FALSE(fs::exists(png)) << "no picture is written when the run is refused";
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
    const std::string probe =
        tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
              "stream=width,height,nb_read_frames", "-of", "csv=p=0", path(c.output)});
    EXPECT_EQ(probe, std::string(c.probe) + "\n") << c.output;
  }
}

// The test module inverts colours, so the still shows the inverse of a one-colour input, after
// the round trip through each depth's pixel layout.
TEST_F(ZovHost, EveryDepthAndWayOfProcessing) {
  const std::string input = solidPicture("blue.png", "0x3366CC", "16x8");
  const ffPixel colour{0xCC, 0x66, 0x33, 255};
  struct Case {
    const char* depth;
    const char* way;
    uint32_t depthCode;
  };
  const Case cases[] = {
      {"32", "--copy", 2},     {"32", "--in-place", 2}, {"24", "--copy", 1},
      {"24", "--in-place", 1}, {"16", "--copy", 0},     {"16", "--in-place", 0},
  };
  for (const Case& c : cases) {
    const Outcome run = zovHost({"run", ZOV_MODULE_zovTestAllTypes, "--input", input, "--depth", c.depth, c.way,
                                 "--frame", "2", "-o", path("out.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    ffPixel expected{};
    pixel_format::withFormat(c.depthCode, [&](auto format) {
      using Format = decltype(format);
      uint8_t bytes[4];
      Format::write(bytes, colour);
      ffPixel p = Format::read(bytes);
      p = {static_cast<uint8_t>(255 - p.blue), static_cast<uint8_t>(255 - p.green), static_cast<uint8_t>(255 - p.red),
           255};
      Format::write(bytes, p);
      expected = Format::read(bytes);
    });
    const std::string pixels = rgbBytes(path("out.png"));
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
  const Outcome run =
      zovHost({"run", ZOV_MODULE_zovTestTwoInputs, "--input", red, "--input2", green, "-o", path("out.png")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string pixels = rgbBytes(path("out.png"));
  ASSERT_EQ(pixels.size(), 8u * 4 * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    const bool left = (i / 3) % 8 < 4;
    EXPECT_EQ(pixels.substr(i, 3), left ? std::string("\xFF\x00\x00", 3) : std::string("\x00\xFF\x00", 3)) << i / 3;
  }
}

}  // namespace
