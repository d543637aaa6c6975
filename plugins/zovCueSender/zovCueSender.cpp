// MIDI from parameters: each frame sends a Control Change for every control whose value changed
// and a Note On or Note Off for every trigger switched, on the chosen channel. The video is untouched.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "DeviceFile.h"
#include "zov/FrameInstance.h"
#include "zov/Plugin.h"
#include "zov/platform/Message.h"
#include "zov/platform/MidiConnection.h"

namespace {

// These are positions in kParameters, so table and enum have to change together. Pair i reads
// parameters 1 + i and 9 + i, so the eighth pair uses 8 and 16.
enum Parameter : uint32_t { kChannel = 0, kFirstControl = 1, kFirstTrigger = 9 };
constexpr int kPairs = 8;

const ParameterInfo kParameters[] = {
    {"Midi Channel", FF_TYPE_STANDARD, 0.0f, 1.0f, 16.0f}, {"Control 01", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},
    {"Control 02", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},  {"Control 03", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},
    {"Control 04", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},  {"Control 05", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},
    {"Control 06", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},  {"Control 07", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},
    {"Control 08", FF_TYPE_STANDARD, 0.0f, 0.0f, 255.0f},  {"Trigger 01", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Trigger 02", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},     {"Trigger 03", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Trigger 04", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},     {"Trigger 05", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Trigger 06", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},     {"Trigger 07", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Trigger 08", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV05", "zovCueSender", 1, 1, "CueSender", "zov MIDI control", kOpensDevices};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 1},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 1},
};

constexpr const char* kCaption = "zovCueSender";
constexpr uint32_t kControlChange = 0xB0;
constexpr uint32_t kNoteOn = 0x90;
constexpr uint32_t kNoteOff = 0x80;
// With eight pairs the controllers run 32..39 and the notes 60..67, well below the 128 that would
// spill into the status bit.
constexpr uint32_t kFirstController = 32;
constexpr uint32_t kFirstNote = 60;
constexpr uint32_t kVelocity = 127;
constexpr int kLargestDataByte = 127;  // a data byte with its top bit set would read as a status byte

void tell(const std::string& text) { zov::platform::showMessage(kCaption, text); }

class ffInstance final : public InPlaceInstance {
 public:
  // A failure while opening is only told to the user. The instance stays usable and its frames
  // still succeed, with no device to hear them.
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video) : InPlaceInstance(plugin, video) {
    openDevice();
  }

  ~ffInstance() override {
    // A note still sounding would hang on the receiver once its stream is gone.
    for (int i = 0; i < kPairs; ++i) {
      // The note ends on the channel it began on, whatever the channel parameter says now, and
      // before the stream is closed below.
      if (lastTrigger_[i]) midi_.send(zov::midi::message(kNoteOff + noteChannel_[i], kFirstNote + i, 0));
    }
    // The stream is closed while the library is still joined. leave() runs even when closing
    // failed, so the two failures are told separately.
    if (!midi_.closeOutput()) tell("Pm_Terminate() failed");
    if (!midi_.leave()) tell("Pm_Terminate() failed");
  }

  uint32_t processFrame(void*) override {
    const uint32_t channel = channelIndex();
    for (int i = 0; i < kPairs; ++i) {
      const uint8_t value = controllerValue(i);
      // The comparison is made on the clamped value, so a move from 0.5 to 0.9 stays at 127 and
      // sends nothing.
      if (value != lastControl_[i]) {
        midi_.send(zov::midi::message(kControlChange + channel, kFirstController + i, value));
        lastControl_[i] = value;
      }
      const uint8_t on = paramBool(kFirstTrigger + i) ? 1 : 0;
      if (on != lastTrigger_[i]) {
        if (on) {
          midi_.send(zov::midi::message(kNoteOn + channel, kFirstNote + i, kVelocity));
          // Kept for the Note Off, since the channel may move while the note sounds.
          noteChannel_[i] = static_cast<uint8_t>(channel);
        } else {
          midi_.send(zov::midi::message(kNoteOff + noteChannel_[i], kFirstNote + i, 0));
        }
        lastTrigger_[i] = on;
      }
    }
    return FF_SUCCESS;
  }

 private:
  // Channel 1..16 as 0..15, from the host value in double precision; values outside 0..1 give the nearer end.
  uint32_t channelIndex() const {
    // A host value of 0.3 gives 5.5, which is cut to channel 5 and returned as 4.
    const double channel = 15.0 * static_cast<double>(hostValue(kChannel)) + 1.0;
    if (!(channel >= 1.0)) return 0;  // NaN too
    // The upper limit is applied before the cast, because converting a double too large for
    // uint32_t is undefined.
    return static_cast<uint32_t>(std::min(channel, 16.0)) - 1;
  }

  uint8_t controllerValue(int i) const {
    // The parameter runs to 255, so everything from about half way up is held at 127: 0.2 gives
    // 51, 1.0 gives 127.
    return static_cast<uint8_t>(std::clamp(paramInt(kFirstControl + i), 0, kLargestDataByte));
  }

  void openDevice() {
    if (!midi_.join()) {
      tell("Pm_Initialise() failed");
      return;
    }
    const std::vector<zov::midi::Device> devices = midi_.devices();
    std::error_code error;
    // The error_code form doesn't throw. Without a working directory the file is neither looked
    // for nor written, and the default output is used.
    const std::filesystem::path workingDir = std::filesystem::current_path(error);
    const bool haveWorkingDir = !error && !workingDir.empty();
    if (haveWorkingDir) device_ = deviceNamedInFile(workingDir, devices);
    // Reached both when no file was found and when the file found names no present output. In the
    // second case a file in the working directory is replaced below.
    if (device_ < 0) {
      device_ = midi_.defaultOutput();
      if (device_ < 0) {
        tell("No output MIDI device found");
        return;
      }
      if (haveWorkingDir) {
        const std::string file = (workingDir / kDeviceFileName).string();
        // A failed write is only told; the default device is opened all the same.
        tell(writeDeviceFile(file, devices, device_) ? "Wrote config to " + file : "Couldn't open config file " + file);
      }
    }
    if (!midi_.openOutput(device_)) tell("Error opening MIDI output device");
  }

  zov::midi::MidiConnection midi_;
  int device_ = -1;
  // Zeros match the parameters' defaults, so a first frame with nothing changed sends nothing.
  uint8_t lastControl_[kPairs] = {};
  uint8_t lastTrigger_[kPairs] = {};
  uint8_t noteChannel_[kPairs] = {};  // the channel (0..15) each sounding note went out on
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
