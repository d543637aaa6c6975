// The frei0r modules in the programs our users run - FFmpeg, GStreamer and MLT - give the bytes
// zovHost gives through the FreeFrame modules, for the same settings over the same frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zov/test/Frei0rModule.h"
#include "zov/test/PluginModule.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kFreeFrameFolder = fs::path(ZOV_MODULE_DIR) / "freeframe";
const fs::path kFrei0rFolder = fs::path(ZOV_MODULE_DIR) / "frei0r-1";

// A few small frames per effect keep the run short; frei0r hosts want sides in multiples of 8.
constexpr int kWidth = 64, kHeight = 48, kFrames = 4;
const std::string kSize = std::to_string(kWidth) + "x" + std::to_string(kHeight);

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A folder of the test's own, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zov-frei0r-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a program found on PATH (or by path) in folder, standard input empty, with the environment
// plus extra ("NAME=value"); answers its exit status and keeps what it wrote to standard error.
int execute(const TempFolder& folder, std::vector<std::string> args, std::vector<std::string> extra,
            std::string& errors) {
  const std::string err = folder / "stderr.txt";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&files, folder.path().c_str());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (std::string& e : extra) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &files, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    errors = std::string("cannot start ") + args[0];
    return -1;
  }
  int status = 0;
  waitpid(child, &status, 0);
  errors = readFile(err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#define RUN(folder, args, extra)                                                         \
  do {                                                                                   \
    std::string errors_;                                                                 \
    const std::vector<std::string> args_ = args;                                         \
    ASSERT_EQ(execute(folder, args_, extra, errors_), 0) << args_[0] << ": " << errors_; \
  } while (false)

// Where the frames differ, in words a reader can check: frame, pixel and the two byte values.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  if (expected.size() != actual.size())
    return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size());
  size_t differing = 0, first = expected.size();
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != actual[i] && differing++ == 0) first = i;
  if (differing == 0) return "";
  const size_t frameBytes = size_t{kWidth} * kHeight * 4;
  char text[200];
  std::snprintf(text, sizeof text, "%zu bytes differ; first in frame %zu at pixel %zu byte %zu: %d, not %d", differing,
                first / frameBytes, first % frameBytes / 4, first % 4, static_cast<unsigned char>(actual[first]),
                static_cast<unsigned char>(expected[first]));
  return text;
}

struct Setting {
  std::string name;
  std::string value;  // a host value from 0 to 1, or on/off for a switch
};

struct Effect {
  std::string name;
  std::vector<Setting> settings;
  // Switches thrown before the last frame (as a hand would throw them), through FFmpeg's sendcmd.
  std::vector<Setting> lastFrame = {};
  bool listensToSound = false;
  // The effect leaves the output buffer as the host hands it over, which differs between hosts
  // (zovHost's is blank, GStreamer recycles buffers): only the frame count can be compared.
  bool outputIsTheHostsBuffer = false;

  Effect(std::string effect, std::vector<Setting> values) : name(std::move(effect)), settings(std::move(values)) {}
  Effect thenOnLastFrame(std::vector<Setting> values) && {
    lastFrame = std::move(values);
    return std::move(*this);
  }
  Effect listening() && {
    listensToSound = true;
    return std::move(*this);
  }
  Effect leavingTheOutput() && {
    outputIsTheHostsBuffer = true;
    return std::move(*this);
  }
};

std::ostream& operator<<(std::ostream& out, const Effect& effect) { return out << effect.name; }

bool isOn(const std::string& value) { return value == "on" || value == "1"; }

// A frei0r parameter as hosts name it in their own syntax.
std::string gstPropertyName(const std::string& name) {
  std::string property;
  for (char c : name)
    property += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
  return property;
}

class Frei0rHost : public testing::TestWithParam<Effect> {
 protected:
  const zov::test::PluginModule& module() const {
    return zov::test::PluginModule::load((kFreeFrameFolder / (GetParam().name + ZOV_MODULE_SUFFIX)).string());
  }
  bool isSwitch(uint32_t index) const { return module().parameterType(index) == FF_TYPE_BOOLEAN; }

  // Input frames for both hosts: FFmpeg's moving test pictures, as BGRA in a container zovHost
  // reads (NUT) and as bare bytes for GStreamer.
  void makeInputs() {
    const char* sources[] = {"testsrc2", "testsrc"};
    for (int i = 0; i < 2; ++i) {
      const std::string input = sources[i] + std::string("=size=") + kSize + ":rate=5";
      const std::string stem = "in" + std::to_string(i);
      const std::string frames = std::to_string(kFrames);
      RUN(folder_,
          (std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", input,
                                    // NUT for zovHost, bare bytes for GStreamer
                                    "-frames:v", frames, "-pix_fmt", "bgra", "-c:v", "rawvideo", "-y",
                                    folder_ / (stem + ".nut"), "-frames:v", frames, "-f", "rawvideo", "-pix_fmt",
                                    "bgra", "-y", folder_ / (stem + ".raw")}),
          environment());
    }
  }

  // What zovHost writes through the FreeFrame module, as bare BGRA bytes.
  std::string zovHostFrames(int inputs) {
    std::vector<std::string> args = {ZOV_HOST_PROGRAM, "run",
                                     (kFreeFrameFolder / (GetParam().name + ZOV_MODULE_SUFFIX)).string(), "--input",
                                     folder_ / "in0.nut"};
    if (inputs == 2) args.insert(args.end(), {"--input2", folder_ / "in1.nut"});
    for (const Setting& s : GetParam().settings) {
      std::string value = s.value;
      // A switch ramped from one end to the other changes on the last frame alone.
      for (const Setting& later : GetParam().lastFrame)
        if (later.name == s.name) value = (isOn(s.value) ? "1.." : "0..") + std::string(isOn(later.value) ? "1" : "0");
      args.insert(args.end(), {"--set", s.name + "=" + value});
    }
    args.insert(args.end(), {"--frames", std::to_string(kFrames), "--codec", "rawvideo", "--keep-alpha", "-y", "-o",
                             folder_ / "zovHost.nut"});
    std::string errors;
    EXPECT_EQ(execute(folder_, args, environment(), errors), 0) << "zovHost: " << errors;
    EXPECT_EQ(execute(folder_,
                      {"ffmpeg", "-nostdin", "-v", "error", "-i", folder_ / "zovHost.nut", "-f", "rawvideo", "-pix_fmt",
                       "bgra", "-y", folder_ / "zovHost.raw"},
                      {}, errors),
              0)
        << errors;
    return readFile(folder_ / "zovHost.raw");
  }

  // Every parameter up to the last one set, in order, as FFmpeg's frei0r filter takes them.
  std::string ffmpegParameters(bool onLastFrame = false) const {
    const zov::test::PluginModule& m = module();
    std::vector<std::string> values(m.parameterCount());
    size_t used = 0;
    for (uint32_t i = 0; i < values.size(); ++i) {
      char number[32];
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(m.parameterDefault(i)));
      values[i] = isSwitch(i) ? (m.parameterDefault(i) >= 0.5f ? "y" : "n") : number;
    }
    std::vector<Setting> settings = GetParam().settings;
    if (onLastFrame) settings.insert(settings.end(), GetParam().lastFrame.begin(), GetParam().lastFrame.end());
    for (const Setting& s : settings) {
      const uint32_t i = m.parameterIndex(s.name);
      values[i] = isSwitch(i) ? (isOn(s.value) ? "y" : "n") : s.value;
      used = std::max<size_t>(used, i + 1);
    }
    std::string text;
    for (size_t i = 0; i < used; ++i) text += (i ? "|" : "") + values[i];
    return text;
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {"FREI0R_PATH=" + kFrei0rFolder.string(),
                                    // GStreamer's registry of its own, so parallel runs share none.
                                    "GST_REGISTRY=" + folder_ / "gst-registry.bin"};
    // Silence through ALSA's file device: a trace of silence is the same whenever it is read.
    if (GetParam().listensToSound) env.push_back("ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + folder_ / "asoundrc");
    return env;
  }

  void SetUp() override {
    if (GetParam().listensToSound)
      std::ofstream(folder_ / "asoundrc")
          << "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" infile \"/dev/zero\" format \"raw\" }\n";
    makeInputs();
  }

  TempFolder folder_;
};

class FFmpegFilter : public Frei0rHost {};
class GStreamerMixer : public Frei0rHost {};

TEST_P(FFmpegFilter, GivesTheBytesZovHostGives) {
  ASSERT_EQ(module().caps(FF_CAP_MINIMUMINPUTFRAMES), 1u);
  std::string filter = "frei0r=filter_name=" + GetParam().name;
  if (const std::string parameters = ffmpegParameters(); !parameters.empty()) filter += ":filter_params=" + parameters;
  // Frames come every 0.2 s: a command between the last two reaches the filter before the last.
  if (!GetParam().lastFrame.empty())
    filter = "sendcmd=c='" + std::to_string(0.2 * (kFrames - 1.5)) + " frei0r filter_params " + ffmpegParameters(true) +
             "'," + filter;
  RUN(folder_,
      (std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-i", folder_ / "in0.nut", "-vf", filter, "-f",
                                "rawvideo", "-pix_fmt", "bgra", "-y", folder_ / "ffmpeg.raw"}),
      environment());
  std::string expected = zovHostFrames(1);
  if (!zov::test::frei0rKeepsAlpha(GetParam().name)) zov::test::takeAlphaOf(expected, readFile(folder_ / "in0.raw"));
  ASSERT_EQ(expected.size(), size_t{kWidth} * kHeight * 4 * kFrames);
  EXPECT_EQ(firstDifference(expected, readFile(folder_ / "ffmpeg.raw")), "") << filter;
}

TEST_P(GStreamerMixer, GivesTheBytesZovHostGives) {
  ASSERT_EQ(module().caps(FF_CAP_MINIMUMINPUTFRAMES), 2u);
  std::string element = "frei0r-mixer-";
  for (char c : GetParam().name) element += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> args = {"gst-launch-1.0", "-q", element, "name=mix"};
  for (const Setting& s : GetParam().settings) {
    const uint32_t i = module().parameterIndex(s.name);
    args.push_back(gstPropertyName(s.name) + "=" + (isSwitch(i) ? (isOn(s.value) ? "true" : "false") : s.value));
  }
  args.insert(args.end(), {"!", "filesink", "location=" + folder_ / "gstreamer.raw"});
  for (int i = 0; i < 2; ++i)
    args.insert(args.end(),
                {"filesrc", "location=" + folder_ / ("in" + std::to_string(i) + ".raw"), "!", "rawvideoparse",
                 "format=bgra", "width=" + std::to_string(kWidth), "height=" + std::to_string(kHeight), "framerate=5/1",
                 "!", "mix.sink_" + std::to_string(i)});
  RUN(folder_, args, environment());
  std::string expected = zovHostFrames(2);
  const std::string actual = readFile(folder_ / "gstreamer.raw");
  if (!zov::test::frei0rKeepsAlpha(GetParam().name)) zov::test::takeAlphaOf(expected, readFile(folder_ / "in0.raw"));
  ASSERT_EQ(expected.size(), size_t{kWidth} * kHeight * 4 * kFrames);
  if (GetParam().outputIsTheHostsBuffer)
    EXPECT_EQ(actual.size(), expected.size());
  else
    EXPECT_EQ(firstDifference(expected, actual), "");
}

// Settings that show each effect at work (most from its demo settings; frei0r hosts hold a value
// for the whole run, so nothing ramps).
INSTANTIATE_TEST_SUITE_P(EveryFilter, FFmpegFilter,
                         testing::Values(Effect("zovBrightShift", {{"Offset", "0.75"}, {"Fill Gaps", "on"}}),
                                         Effect("zovCueSender", {{"Midi Channel", "0.6"}, {"Control 01", "0.5"}}),
                                         Effect("zovFrameLoop", {{"Sample", "on"}, {"Play", "off"}})
                                             .thenOnLastFrame({{"Sample", "off"}, {"Play", "on"}}),
                                         Effect("zovHeatMap", {{"Hue Rotate", "0.333"}}),
                                         Effect("zovMixModes", {{"Advanced", "on"}, {"Blend Mode", "0.125"}}),
                                         Effect("zovMoveMask", {{"Colour", "on"}}),
                                         Effect("zovRelief", {{"Draw Lines", "on"}}),
                                         Effect("zovWaveTrace", {{"Blue", "0"}, {"Pixel Height", "0.05"}}).listening()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(EveryMixer, GStreamerMixer,
                         testing::Values(Effect("zovCutLevel", {{"Threshold Start", "0.45"}, {"Threshold End", "0.6"}}),
                                         Effect("zovPrimaryGate", {{"Green", "0"}, {"Blue", "0"}}),
                                         Effect("zovTintMatte", {{"Width", "0.05"}, {"Soft Width", "0.6"}}),
                                         Effect("zovTintShift", {{"Use Mask Alpha", "on"},
                                                                 {"Use Whole Frame", "off"},
                                                                 {"Luma Start", "0.2"},
                                                                 {"Luma End", "0.8"}})
                                             .leavingTheOutput(),
                                         Effect("zovWarpGate", {{"Luma Start", "0.5"}, {"Use Whole Frame", "off"}})),
                         [](const auto& info) { return info.param.name; });

// MLT loads a module from FREI0R_PATH by file name and renders with it: the picture changes.
TEST(MeltFilter, LoadsAndRenders) {
  TempFolder folder;
  const std::vector<std::string> env = {"FREI0R_PATH=" + kFrei0rFolder.string()};
  const auto render = [&](const std::string& output, std::vector<std::string> filter) {
    std::vector<std::string> args = {"melt", "-silent", "color:#3366cc", "out=" + std::to_string(kFrames - 1)};
    args.insert(args.end(), filter.begin(), filter.end());
    args.insert(args.end(), {"-consumer", "avformat:" + folder / output, "f=rawvideo", "pix_fmt=bgra",
                             "width=" + std::to_string(kWidth), "height=" + std::to_string(kHeight)});
    RUN(folder, args, env);
  };
  render("plain.raw", {});
  render("heatmap.raw", {"-filter", "frei0r.zovHeatMap", "Hue Rotate=0.333"});
  const std::string plain = readFile(folder / "plain.raw"), heatMap = readFile(folder / "heatmap.raw");
  EXPECT_EQ(heatMap.size(), size_t{kWidth} * kHeight * 4 * kFrames);
  EXPECT_EQ(heatMap.size(), plain.size());
  EXPECT_NE(heatMap, plain);
}

}  // namespace
