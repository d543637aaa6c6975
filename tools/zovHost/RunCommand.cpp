// zovHost run and zovHost picture: frames from test pictures or files, through a plug-in
// instance (run) or straight (picture), into a picture or video file.
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>

#include "CarefulHost.h"
#include "Commands.h"
#include "HostFrame.h"
#include "MediaOutput.h"
#include "Progress.h"
#include "zov/commandline/Values.h"
#include "zov/host/SettingsFile.h"
#include "zov/media/TestPicture.h"
#include "zov/platform/Interrupt.h"

namespace zov::tool {

namespace {

namespace fs = std::filesystem;

// Turns command-line options into frames on disk, with two commands that share most of their path.
// Options are kept as typed, planFrames reduces them to which frames are fed and which written,
// and outputFormat describes the file. Each command then opens its source, lets MediaOutput check
// the output, and loops over the fed frames, writing from the plan's first frame on; run also
// passes each frame through a plug-in instance. finishOutput closes the file for both. Wrong input
// surfaces as a thrown Failure, and the checks come in a set order so that a refused run writes
// nothing.
constexpr const char* kDefaultInput = "test:card";
constexpr const char* kDefaultInput2 = "test:shapes";

constexpr const char* kRunDescription =
    "run an effect and write a picture (--frame N) or a video (--frames N)\n\n"
    "Loads the module and drives it as a careful FreeFrame host does: asks its capabilities,\n"
    "chooses the frame depth, calls initialise, creates one instance, sets the parameters asked\n"
    "for, feeds it frames in place or through processFrameCopy, then deinstantiates and calls\n"
    "deInitialise.";

constexpr const char* kPictureDescription =
    "write an input as zovHost feeds it to plug-ins, with no effect\n\n"
    "Writes the frames zovHost would feed a plug-in from SOURCE, with no effect: a test\n"
    "picture or an image or video file scaled to the frame size.";

constexpr const char* kOutputNotes =
    R"(The file name chooses the format: a picture (PNG, JPEG, GIF...), a numbered sequence
(out-%04d.png, numbered from the first frame written) or a video (AVI, MKV, MOV, MP4...),
with the encoder that plays everywhere for it; -o - writes NUT to standard output, for
| ffplay -. Frames are written as a host shows them, opaque; --keep-alpha keeps a key's
matte: RGBA PNG, and for videos an encoder that keeps alpha where the container has one.
Ctrl-C or SIGTERM ends the output cleanly with the frames written so far.
)";

constexpr const char* kRunExamples = R"(
Examples:
  zovHost run zovTintMatte --set "Hue=0.333" --frame 40 -o key.png
  zovHost run zovCutLevel --set "Threshold Start=0..0.5" --frames 50 -o sweep.avi
  zovHost run zovCutLevel --set Invert=on --input2 test:bars --start 10 --frames 5 -o cut-%02d.png
  zovHost run zovTintMatte --show-alpha --frame 10 -o matte.png
)";

// Pads each name to 12 columns, so "card" is followed by 8 spaces. The subtraction is unsigned, so
// a picture name must be no longer than 12 characters.
std::string testPictureList() {
  std::string text = "Test pictures (moving; each frame differs):\n";
  for (const TestPictureName& picture : testPictureNames())
    text += "  " + std::string(kTestPrefix) + picture.name + std::string(12 - std::string(picture.name).size(), ' ') +
            picture.description + "\n";
  return text;
}

// The options run and picture share: what to write and how many frames to feed for it.
struct OutputOptions {
  // Kept as the text typed: an empty string means the option was not given, which is how
  // planFrames, outputFormat and frameSize choose their defaults.
  std::string size, output, frame, frames, start, fps, codec;
  bool overwrite = false;
  bool showAlpha = false;
  bool keepAlpha = false;
};

// CLI11 keeps references to the fields of o and fills them while parsing, long after this function
// has returned, so o must outlive the command. Both callers hold it in a shared_ptr captured by
// the closure that runs the command.
void addOutputOptions(CLI::App& command, OutputOptions& o) {
  command
      .add_option(
          "--size", o.size,
          "frame size; inputs are scaled to it (default: the size of the input file, or 640x480 for a test picture)")
      ->check(zov::cli::sizeValue())
      ->option_text("WxH")
      ->group("Input");
  const char* output = "Output";
  // Required, but checked after the options, so a mistyped option is named first.
  command
      .add_option("-o,--output", o.output,
                  "where to write (required); the file name chooses the format, - is NUT on standard output")
      ->option_text("FILE")
      ->group(output);
  CLI::Option* frame =
      command.add_option("--frame", o.frame, "write frame N alone (from 0; default 0) after feeding frames 0 to N")
          ->check(zov::cli::countValue(0))
          ->option_text("N")
          ->group(output);
  CLI::Option* frames = command.add_option("--frames", o.frames, "write N frames: a video or a picture sequence")
                            ->check(zov::cli::countValue(1))
                            ->option_text("N")
                            ->group(output);
  CLI::Option* start = command.add_option("--start", o.start, "skip (feed but do not write) N frames before writing")
                           ->check(zov::cli::countValue(0))
                           ->option_text("N")
                           ->group(output);
  // planFrames stores both --frame and --start in the same field, and --frame means a single
  // picture. Without these exclusions one of the options would silently override or change the
  // other.
  frame->excludes(frames);
  frame->excludes(start);
  command.add_option("--fps", o.fps, "frames per second of the video (default: the input video's rate, or 25)")
      ->check(zov::cli::numberValue())
      ->option_text("RATE")
      ->group(output);
  command.add_option("--codec", o.codec, "FFmpeg encoder of the video (default: the usual one for the file name)")
      ->option_text("NAME")
      ->group(output);
  command.add_flag("-y,--overwrite", o.overwrite, "overwrite the output if it exists (otherwise an error)")
      ->group(output);
  // The grey picture showAlpha makes is opaque, so there would be no matte left to keep; hence the
  // two flags exclude each other.
  CLI::Option* show =
      command.add_flag("--show-alpha", o.showAlpha, "write the frames' alpha as a grey picture, to see a matte")
          ->group(output);
  command.add_flag("--keep-alpha", o.keepAlpha, "keep the frames' alpha (a key's matte) in the file; otherwise opaque")
      ->excludes(show)
      ->group(output);
}

// Which frames are fed and which written: frames first .. first + written - 1 are written.
struct FramePlan {
  // Frames count from 0, so this is also how many frames are fed before the first one is written.
  // With --start 2 --frames 3 it is 2: five frames are fed, and 2, 3 and 4 are written.
  uint64_t first;
  // At least 1, by default and because --frames refuses 0. rampEnd subtracts 1 and would wrap
  // around if both counts were 0.
  uint64_t written;
  uint64_t fed() const { return first + written; }
  // Frames a ramp runs over: the frames written, or for one still the frames fed up to it, so the
  // still shows where the slider ended (a take, then play-back, in one picture).
  uint64_t rampStart() const { return written < 2 ? 0 : first; }
  // The last frame fed, so a ramp reaches its end value on the last frame written.
  uint64_t rampEnd() const { return first + written - 1; }
  // Where frame n lies on a ramp, 0 at its start and 1 at its end.
  double position(uint64_t n) const {
    // Keeps the unsigned subtraction below from wrapping and avoids dividing by zero when a single
    // frame is fed. For first 2 and written 3 the ramp runs from 2 to 4, so frame 3 lies at 0.5;
    // for a still at frame 5 it runs from 0 to 5, so frame 3 lies at 0.6.
    if (n <= rampStart() || rampEnd() == rampStart()) return 0.0;
    return static_cast<double>(n - rampStart()) / static_cast<double>(rampEnd() - rampStart());
  }
};

// Without options the plan is frame 0 alone. The parse results are dereferenced unchecked because
// the checks attached in addOutputOptions have already refused any text that is not a count in
// range.
FramePlan planFrames(const OutputOptions& o) {
  FramePlan plan{0, 1};
  if (!o.frames.empty()) plan.written = *zov::cli::parseCount(o.frames, 1);
  if (!o.frame.empty()) plan.first = *zov::cli::parseCount(o.frame);
  if (!o.start.empty()) plan.first = *zov::cli::parseCount(o.start);
  // Guards the sum in fed(). The test is a subtraction because adding the two could itself
  // overflow; written is at least 1, so a first frame at the largest count is refused.
  if (plan.first > std::numeric_limits<uint64_t>::max() - plan.written)
    throw Failure("--start and --frames ask for more frames than zovHost can count");
  return plan;
}

// The rate of the frames fed is the input video's, where there is one and no --fps.
constexpr double kDefaultFps = 25.0;

// Both commands call this before anything else, so a forgotten -o is reported without loading a
// module or opening an input.
void requireOutput(const OutputOptions& o, const CLI::App& command) {
  if (o.output.empty()) throw Failure("--output is required (see zovHost " + command.get_name() + " --help)");
}

OutputFormat outputFormat(const OutputOptions& o, const FramePlan& frames, const FrameSource& source) {
  OutputFormat format;
  format.path = o.output;
  // The source has to be open by now, since its own rate is used when --fps is absent; a source
  // that reports none gets kDefaultFps.
  format.fps = o.fps.empty() ? source.frameRate().value_or(kDefaultFps) : *zov::cli::parseNumber(o.fps);
  format.codec = o.codec;
  format.overwrite = o.overwrite;
  // Pictures of a sequence carry the number of the frame fed, not a count from zero: --start 2
  // with ramp-%02d.png begins at ramp-02.png.
  format.firstNumber = frames.first;
  format.keepAlpha = o.keepAlpha;
  return format;
}

// No value leaves the size to the source being opened. Otherwise the command-line library's Size
// is converted to the one the media code uses.
std::optional<Size> frameSize(const OutputOptions& o) {
  if (o.size.empty()) return std::nullopt;
  const zov::cli::Size size = zov::cli::parseSize(o.size);
  return Size{size.width, size.height};
}

// Overwriting a file that is also read would destroy the input half-way.
void checkNotAnInput(const std::string& output, std::initializer_list<const std::string*> inputs) {
  // Compares the files themselves rather than their names, so another spelling of the path or a
  // link to an input is caught too. The overload with an error code returns false instead of
  // throwing when a name is no existing file, as with a new output or test:card.
  std::error_code error;
  for (const std::string* input : inputs)
    if (fs::equivalent(output, *input, error)) throw Failure("cannot write " + output + ": it is an input");
}

// The alpha of each pixel as grey, opaque.
void showAlpha(Image& picture) {
  // Each new pixel is built from the old alpha before it is assigned, so the four values agree:
  // alpha 64 becomes grey 64, 64, 64 with alpha 255. The colours are lost, so this must come after
  // all other use of the picture.
  for (ffPixel& p : picture.pixels) p = {p.alpha, p.alpha, p.alpha, 255};
}

std::string plural(uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Closes the file, also after an interrupt, with what it holds.
int finishOutput(MediaOutput& output, Progress& progress, const OutputFormat& format, uint64_t written,
                 const zov::platform::InterruptCatcher& interrupts) {
  // A plan writes at least one frame and other failures throw, so a count of zero means the
  // interrupt came while frames before the first written one were being fed. There is no file to
  // close then, and the run counts as failed.
  if (written == 0 && interrupts.interrupted()) throw Failure("interrupted before a frame was written");
  // Closing comes before the note, so "wrote" is not claimed if closing throws. An interrupted run
  // that wrote at least one frame still returns 0.
  output.finish();
  const std::string where = format.path == "-" ? "standard output" : format.path;
  progress.finish("wrote " + where + " (" + plural(written, "frame") +
                  (interrupts.interrupted() ? ", interrupted" : "") + ")");
  return 0;
}

struct RunOptions {
  OutputOptions output;
  std::string module, input = kDefaultInput, input2 = kDefaultInput2, depth, settingsLine;
  std::vector<std::string> sets;
  // At most one of these is true, because the options exclude each other. With neither, the
  // plug-in's capabilities decide.
  bool copy = false, inPlace = false;
  // Kept for its count: input2 holds a default name from the start, so its text cannot tell
  // whether the user asked for a second input.
  CLI::Option* input2Option = nullptr;
};

// Each setting asked for, from a settings-file line first and then the --set options, so these win.
std::vector<Setting> resolveSettings(const RunOptions& o, const zov::host::Module& module, const std::string& plugin) {
  std::vector<Setting> settings;
  if (!o.settingsLine.empty()) {
    // Splits at the last colon, so the file name may contain colons but the label may not:
    // "a:b.txt:good" is the file "a:b.txt" and the label "good". A missing colon, file or label is
    // refused.
    const size_t colon = o.settingsLine.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == o.settingsLine.size())
      throw Failure("--settings \"" + o.settingsLine + "\" is not FILE:LABEL");
    const std::string file = o.settingsLine.substr(0, colon), label = o.settingsLine.substr(colon + 1);
    try {
      const std::vector<zov::host::SettingsLine> lines = zov::host::readSettingsFile(file);
      const zov::host::SettingsLine& line = zov::host::findSettingsLine(lines, label, file);
      for (const zov::host::SettingsItem& item : line.items)
        settings.push_back(
            resolveSetting(module, plugin, item.text(),
                           file + " line " + std::to_string(line.lineNumber) + " \"" + item.text() + "\""));
    } catch (const zov::host::SettingsFileError& error) {
      throw Failure(error.what());
    }
  }
  for (const std::string& s : o.sets) settings.push_back(resolveSetting(module, plugin, s, "--set \"" + s + "\""));
  return settings;
}

int run(const RunOptions& o, const CLI::App& command) {
  requireOutput(o.output, command);
  const FramePlan frames = planFrames(o.output);
  std::optional<uint32_t> depthBits;
  if (!o.depth.empty()) {
    if (o.depth != "16" && o.depth != "24" && o.depth != "32") throw Failure("--depth must be 16, 24 or 32");
    // Cannot throw, since just the three texts above get this far.
    depthBits = static_cast<uint32_t>(std::stoul(o.depth));
  }
  const Processing processing = o.copy      ? Processing::Copy
                                : o.inPlace ? Processing::InPlace
                                            : Processing::AsCapabilitiesSay;
  const auto warn = [&command](const std::string& text) { zov::cli::warn(command, text); };

  // Everything the user can get wrong is checked before the plug-in is initialised.
  const auto module = loadPlugin(o.module);
  const std::string plugin = displayName(*module);
  const std::vector<Setting> settings = resolveSettings(o, *module, plugin);
  const HostPlan plan = planHost(Capabilities::of(*module), plugin, depthBits, processing, o.input2Option->count() > 0);
  // Tests the depth planHost settled on, not the one asked for, so a plug-in that ends up at 16 or
  // 24 bits by default is refused as well.
  if (o.output.showAlpha && plan.depthBits != 32)
    throw Failure("--show-alpha: " + std::to_string(plan.depthBits) +
                  "-bit frames have no alpha; only 32-bit frames do");
  // Comes before either file is opened. The second input is compared even if the plug-in takes
  // one.
  checkNotAnInput(o.output.output, {&o.input, &o.input2});
  const auto source = openSource(o.input, frameSize(o.output));
  const OutputFormat format = outputFormat(o.output, frames, *source);
  const Size size = source->size();
  // Opened at the first input's size, because both frames go to the instance as one size. It stays
  // null for a plug-in that is fed one input, and the loop tests for that.
  const auto source2 = plan.inputs == 2 ? openSource(o.input2, size) : nullptr;
  MediaOutput output(format, size, frames.written, warn);
  for (const Setting& s : settings)
    if (s.outsideHostRange)
      warn(s.name + " is set outside the host values 0 to 1 (" + (s.ramps() ? "a ramp past either end" : "as asked") +
           "); " + plugin + " is given it as a host may");

  // Locals are destroyed in reverse order, also when something below throws: the instance goes
  // first, then this, and the module they both refer to last. Keep the three declared in this
  // order.
  Initialised initialised(*module, plugin);
  zov::host::Instance instance(*module, size.width, size.height, depthCode(plan.depthBits), kOriginTopLeft);
  if (!instance.valid())
    throw Failure(plugin + " refused an instance of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                  " at " + std::to_string(plan.depthBits) + "-bit");
  // Ramps are given their start value before the first frame is processed. The loop sets nothing
  // until it is past rampStart, so frames fed before a ramp begins see that start value.
  applySettings(instance, settings, plugin, 0.0, true);

  Image picture(size), picture2(size);
  // Allocated once and reused for every frame. frame1 is also the output when processing in place;
  // result receives the output of a copy.
  HostFrame frame1(size, depthCode(plan.depthBits)), frame2(size, depthCode(plan.depthBits)),
      result(size, depthCode(plan.depthBits));
  Progress progress(frames.fed());
  const zov::platform::InterruptCatcher interrupts;
  uint64_t written = 0;
  for (uint64_t n = 0; n < frames.fed() && !interrupts.interrupted(); ++n) {
    // A ramp moves the way a hand moves a slider while recording.
    if (n > frames.rampStart()) applySettings(instance, settings, plugin, frames.position(n), false);
    // Frames that will not be written are read and processed too: the source moves on by reading,
    // and an effect may depend on the frames before.
    source->read(picture);
    frame1.load(picture);
    HostFrame* out = &frame1;
    uint32_t answer;
    if (plan.copy) {
      // Both pointers are listed, but the span below passes plan.inputs of them, so a plug-in with
      // one input is not shown frame2. They are taken before frame2 is loaded, so load has to fill
      // the same buffer.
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
    // Checked before the result is stored, so a failed frame is not written. The throw also skips
    // finishOutput, leaving the output unfinished.
    if (answer == FF_FAIL)
      throw Failure(plugin + " answered FF_FAIL to " + (plan.copy ? "processFrameCopy" : "processFrame") +
                    " on frame " + std::to_string(n));
    if (n >= frames.first) {
      // Overwrites the input picture with the plug-in's result, which is fine because the next
      // round reads a new one into it. showAlpha has to follow, as it needs the alpha the plug-in
      // wrote.
      out->store(picture);
      if (o.output.showAlpha) showAlpha(picture);
      output.write(picture);
      ++written;
    }
    // Counts frames fed, not written, so the bar also moves during the frames --start skips.
    progress.advance();
  }
  return finishOutput(output, progress, format, written, interrupts);
}

}  // namespace

Command addRunCommand(CLI::App& program) {
  auto o = std::make_shared<RunOptions>();
  CLI::App* command = zov::cli::addCommand(program, "run", kRunDescription);
  command->footer(kOutputNotes + ("\n" + testPictureList()) + kRunExamples);
  command->add_option("MODULE", o->module, "a module file or name (see zovHost --help)")->required();
  command
      ->add_option("--input", o->input,
                   "frames for input 1: an image or video file (any format FFmpeg reads; videos loop) or a test "
                   "picture (default test:card)")
      ->option_text("SOURCE")
      ->group("Input");
  o->input2Option =
      command->add_option("--input2", o->input2, "frames for input 2, for plug-ins that take two (default test:shapes)")
          ->option_text("SOURCE")
          ->group("Input");
  const char* effect = "Effect";
  // Each --set takes exactly one value. A repeatable option would otherwise go on collecting the
  // words after it, and the MODULE in "run --set Hue=0.3 zovTintMatte" would be taken for a second
  // setting.
  command
      ->add_option("--set", o->sets,
                   "set a parameter by name: a host value from 0 to 1, a ramp A..B over the frames written (for one "
                   "still, over the frames up to it), on or off "
                   "(a bare NAME: on), or a text parameter's text; repeat for more")
      ->allow_extra_args(false)
      ->option_text("NAME=VALUE")
      ->group(effect);
  command
      ->add_option("--settings", o->settingsLine,
                   "apply the line LABEL of a settings file (such as a plug-in's demo-settings.txt) before any --set")
      ->option_text("FILE:LABEL")
      ->group(effect);
  command->add_option("--depth", o->depth, "frame depth 16, 24 or 32 (default: the best the plug-in declares)")
      ->option_text("BITS")
      ->group(effect);
  CLI::Option* copy = command->add_flag("--copy", o->copy, "process through processFrameCopy")->group(effect);
  CLI::Option* inPlace = command
                             ->add_flag("--in-place", o->inPlace,
                                        "process in place through processFrame (default for both: as the capabilities "
                                        "say; two inputs need a copy)")
                             ->group(effect);
  copy->excludes(inPlace);
  addOutputOptions(*command, o->output);
  // Runs after parsing, when the options hold their values. Capturing o by value keeps alive the
  // fields CLI11 writes to.
  return {command, [o, command] { return run(*o, *command); }};
}

Command addPictureCommand(CLI::App& program) {
  auto o = std::make_shared<OutputOptions>();
  auto sourceName = std::make_shared<std::string>();
  CLI::App* command = zov::cli::addCommand(program, "picture", kPictureDescription);
  command->footer(kOutputNotes + ("\n" + testPictureList()));
  command->add_option("SOURCE", *sourceName, "an image or video file, or a test picture")->required();
  addOutputOptions(*command, *o);
  // The same steps as run without a module. There is no depth check for --show-alpha, because the
  // frames are not converted to a plug-in's depth and keep the alpha of their source. Skipped
  // frames are still read, so --frame N writes the picture that run would feed as frame N.
  return {command, [o, sourceName, command] {
            requireOutput(*o, *command);
            const FramePlan frames = planFrames(*o);
            checkNotAnInput(o->output, {sourceName.get()});
            const auto source = openSource(*sourceName, frameSize(*o));
            const OutputFormat format = outputFormat(*o, frames, *source);
            Image picture(source->size());
            MediaOutput output(format, source->size(), frames.written,
                               [command](const std::string& text) { zov::cli::warn(*command, text); });
            Progress progress(frames.fed());
            const zov::platform::InterruptCatcher interrupts;
            uint64_t written = 0;
            for (uint64_t n = 0; n < frames.fed() && !interrupts.interrupted(); ++n) {
              source->read(picture);
              if (n >= frames.first) {
                if (o->showAlpha) showAlpha(picture);
                output.write(picture);
                ++written;
              }
              progress.advance();
            }
            return finishOutput(output, progress, format, written, interrupts);
          }};
}

}  // namespace zov::tool
