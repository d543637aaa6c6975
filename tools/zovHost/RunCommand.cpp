// zovHost run and zovHost picture: frames from test pictures or files, through a plug-in
// instance (run) or straight (picture), into a picture or video file.
#include <iostream>
#include <memory>

#include "CarefulHost.h"
#include "CommandLine.h"
#include "Commands.h"
#include "HostFrame.h"
#include "MediaOutput.h"
#include "Progress.h"
#include "TestPicture.h"

namespace zov::tool {

namespace {

constexpr const char* kDefaultInput = "test:card";
constexpr const char* kDefaultInput2 = "test:shapes";

constexpr const char* kRunHelp = R"(usage: zovHost run MODULE [OPTIONS] --output FILE

Loads the module and drives it as a careful FreeFrame host does: asks its capabilities,
chooses the frame depth, calls initialise, creates one instance, sets the parameters asked
for, feeds it frames in place or through processFrameCopy, then deinstantiates and calls
deInitialise.

Input:
  --input SOURCE        frames for input 1: an image or video file (any format FFmpeg
                        reads; videos loop) or a test picture (default test:card)
  --input2 SOURCE       frames for input 2, for plug-ins that take two (default test:shapes)
  --size WxH            frame size; inputs are scaled to it (default: the size of the
                        --input file, or 640x480 for a test picture)

Effect:
  --set "NAME=VALUE"    set a parameter by name to a host value from 0 to 1 (for a text
                        parameter, the text); repeat for more
  --set NAME            switch a boolean parameter on
  --depth 16|24|32      frame depth (default: the best the plug-in declares)
  --copy                process through processFrameCopy
  --in-place            process in place through processFrame
                        (default for both: as the capabilities say; two inputs need a copy)

Output:
  -o, --output FILE     where to write; the file name chooses the format
  --frame N             write frame N alone (counting from 0) after feeding frames 0 to N,
                        as a picture: PNG, JPEG... (default: --frame 0)
  --frames N            write frames 0 to N-1 as a video: AVI, MP4, MKV, MOV...
  --fps RATE            frames per second of the video (default 25)
  --codec NAME          FFmpeg encoder of the video (default: the usual one for the file name)

Test pictures (moving; each frame differs):
)";

constexpr const char* kRunExamples = R"(
Examples:
  zovHost run zovHeatMap --set "Hue Rotate=0.25" --frame 40 -o heat.png
  zovHost run zovCutLevel --set Invert --input clip.mp4 --input2 test:bars --frames 250 -o key.avi
)";

constexpr const char* kPictureHelp = R"(usage: zovHost picture SOURCE [OPTIONS] --output FILE

Writes the frames zovHost would feed a plug-in from SOURCE, with no effect: a test
picture or an image or video file scaled to the frame size.

  --size WxH            frame size (default: the file's size, or 640x480 for a test picture)
  -o, --output FILE     where to write; the file name chooses the format
  --frame N             write frame N alone, counting from 0 (default: --frame 0)
  --frames N            write frames 0 to N-1 as a video
  --fps RATE            frames per second of the video (default 25)
  --codec NAME          FFmpeg encoder of the video

Test pictures:
)";

const OptionRule kOutputOptions[] = {
    {"--size", true}, {"--output", true}, {"--frame", true}, {"--frames", true}, {"--fps", true}, {"--codec", true},
};

const OptionRule kRunOptions[] = {
    {"--size", true}, {"--output", true}, {"--frame", true}, {"--frames", true},
    {"--fps", true},  {"--codec", true},  {"--input", true}, {"--input2", true},
    {"--set", true},  {"--depth", true},  {"--copy", false}, {"--in-place", false},
};

void printTestPictures(std::ostream& out) {
  for (const TestPictureName& picture : testPictureNames())
    out << "  " << kTestPrefix << picture.name << std::string(12 - std::string(picture.name).size(), ' ')
        << picture.description << "\n";
}

// What to write and how many frames to feed for it.
struct OutputRequest {
  OutputFormat format;
  std::optional<Size> size;
  uint64_t framesFed = 1;
  uint64_t framesWritten = 1;  // the last ones fed
};

// Reads the options shared by run and picture; returns false for an option it does not know.
bool readOutputOption(const std::string& option, const std::string& value, OutputRequest& request,
                      std::optional<uint64_t>& frame, std::optional<uint64_t>& frames) {
  if (option == "--size")
    request.size = parseSize(value);
  else if (option == "--output")
    request.format.path = value;
  else if (option == "--frame")
    frame = parseCount(option, value, 0);
  else if (option == "--frames")
    frames = parseCount(option, value, 1);
  else if (option == "--fps") {
    const std::optional<double> fps = parseNumber(value);
    if (!fps) throw Failure("--fps \"" + value + "\" is not a number");
    request.format.fps = *fps;
  } else if (option == "--codec")
    request.format.codec = value;
  else
    return false;
  return true;
}

void finishOutputRequest(OutputRequest& request, std::optional<uint64_t> frame, std::optional<uint64_t> frames,
                         const std::string& command) {
  if (frame && frames) throw Failure("--frame and --frames cannot be used together");
  if (request.format.path.empty()) throw Failure(command + " needs --output FILE (see zovHost " + command + " --help)");
  if (frames) {
    request.framesFed = request.framesWritten = *frames;
  } else {
    request.framesFed = frame.value_or(0) + 1;
    request.framesWritten = 1;
  }
}

std::string plural(uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

int runCommand(std::span<const std::string> args) {
  const ParsedArguments parsed = parseArguments(args, kRunOptions, "run");
  if (parsed.help) {
    std::cout << kRunHelp;
    printTestPictures(std::cout);
    std::cout << kRunExamples;
    return 0;
  }
  if (parsed.positional.size() != 1) throw Failure("run needs one MODULE (see zovHost run --help)");

  OutputRequest request;
  std::optional<uint64_t> frame, frames;
  std::optional<uint32_t> depthBits;
  Processing processing = Processing::AsCapabilitiesSay;
  std::string input = kDefaultInput, input2 = kDefaultInput2;
  bool input2Given = false;
  std::vector<std::string> settings;
  for (const auto& [option, value] : parsed.options) {
    if (readOutputOption(option, value, request, frame, frames)) continue;
    if (option == "--input") {
      input = value;
    } else if (option == "--input2") {
      input2 = value;
      input2Given = true;
    } else if (option == "--set") {
      settings.push_back(value);
    } else if (option == "--depth") {
      if (value != "16" && value != "24" && value != "32") throw Failure("--depth must be 16, 24 or 32");
      depthBits = static_cast<uint32_t>(std::stoul(value));
    } else if (option == "--copy" || option == "--in-place") {
      const Processing asked = option == "--copy" ? Processing::Copy : Processing::InPlace;
      if (processing != Processing::AsCapabilitiesSay && processing != asked)
        throw Failure("--copy and --in-place cannot be used together");
      processing = asked;
    }
  }
  finishOutputRequest(request, frame, frames, "run");

  // Everything the user can get wrong is checked before the plug-in is initialised.
  const auto module = loadPlugin(parsed.positional[0]);
  const std::string plugin = displayName(*module);
  std::vector<Setting> resolved;
  for (const std::string& s : settings) resolved.push_back(resolveSetting(*module, plugin, s));
  const HostPlan plan = planHost(Capabilities::of(*module), plugin, depthBits, processing, input2Given);
  const auto source = openSource(input, request.size);
  const Size size = source->size();
  const auto source2 = plan.inputs == 2 ? openSource(input2, size) : nullptr;
  MediaOutput output(request.format, size, request.framesWritten);

  Initialised initialised(*module, plugin);
  zov::host::Instance instance(*module, size.width, size.height, depthCode(plan.depthBits), kOriginTopLeft);
  if (!instance.valid())
    throw Failure(plugin + " refused an instance of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                  " at " + std::to_string(plan.depthBits) + "-bit");
  applySettings(instance, resolved, plugin);

  Image picture(size), picture2(size);
  HostFrame frame1(size, depthCode(plan.depthBits)), frame2(size, depthCode(plan.depthBits)),
      result(size, depthCode(plan.depthBits));
  Progress progress(request.framesFed);
  for (uint64_t n = 0; n < request.framesFed; ++n) {
    source->read(picture);
    frame1.load(picture);
    HostFrame* out = &frame1;
    uint32_t answer;
    if (plan.copy) {
      const void* inputs[2] = {frame1.data(), frame2.data()};
      if (source2) {
        source2->read(picture2);
        frame2.load(picture2);
      }
      answer = instance.processFrameCopy(std::span(inputs, plan.inputs), result.data());
      out = &result;
    } else {
      answer = instance.processFrame(frame1.data());
    }
    if (answer == FF_FAIL)
      throw Failure(plugin + " answered FF_FAIL to " + (plan.copy ? "processFrameCopy" : "processFrame") +
                    " on frame " + std::to_string(n));
    if (n + request.framesWritten >= request.framesFed) {
      out->store(picture);
      output.write(picture);
    }
    progress.advance();
  }
  output.finish();
  progress.finish("wrote " + request.format.path + " (" + plural(request.framesWritten, "frame") + ")");
  return 0;
}

int pictureCommand(std::span<const std::string> args) {
  const ParsedArguments parsed = parseArguments(args, kOutputOptions, "picture");
  if (parsed.help) {
    std::cout << kPictureHelp;
    printTestPictures(std::cout);
    return 0;
  }
  if (parsed.positional.size() != 1) throw Failure("picture needs one SOURCE (see zovHost picture --help)");
  OutputRequest request;
  std::optional<uint64_t> frame, frames;
  for (const auto& [option, value] : parsed.options) readOutputOption(option, value, request, frame, frames);
  finishOutputRequest(request, frame, frames, "picture");

  const auto source = openSource(parsed.positional[0], request.size);
  Image picture(source->size());
  MediaOutput output(request.format, source->size(), request.framesWritten);
  Progress progress(request.framesFed);
  for (uint64_t n = 0; n < request.framesFed; ++n) {
    source->read(picture);
    if (n + request.framesWritten >= request.framesFed) output.write(picture);
    progress.advance();
  }
  output.finish();
  progress.finish("wrote " + request.format.path + " (" + plural(request.framesWritten, "frame") + ")");
  return 0;
}

}  // namespace zov::tool
