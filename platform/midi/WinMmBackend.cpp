// The MIDI library calls over WinMM's MIDI output, which needs no initialising: the devices are
// WinMM's output devices in its order, and terminating closes the streams still open.
#include <windows.h>
// WinMM's header needs the types windows.h declares.
#include <mmsystem.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zov/platform/MidiBackend.h"

namespace zov::midi::backend {

namespace {

// The names of the device list read by initialize, as PortMidi reads its list once.
std::vector<std::string> names;
std::vector<HMIDIOUT> openStreams;

}  // namespace

int initialize() {
  if (!names.empty()) return 0;
  const UINT count = midiOutGetNumDevs();
  for (UINT id = 0; id < count; ++id) {
    MIDIOUTCAPSA caps{};
    names.push_back(midiOutGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR ? caps.szPname : "");
  }
  return 0;
}

int terminate() {
  int result = 0;
  for (HMIDIOUT stream : openStreams)
    if (midiOutClose(stream) != MMSYSERR_NOERROR) result = -1;
  openStreams.clear();
  names.clear();
  return result;
}

int countDevices() { return static_cast<int>(names.size()); }

DeviceRecord deviceInfo(int id) {
  if (id < 0 || id >= countDevices()) return {nullptr, false};
  return {names[static_cast<size_t>(id)].c_str(), true};
}

// WinMM's first device; its mapper is no device of the list.
int defaultOutputDevice() { return names.empty() ? -1 : 0; }

int openOutput(int id, void** stream) {
  *stream = nullptr;
  if (id < 0 || id >= countDevices()) return -1;
  HMIDIOUT opened = nullptr;
  if (midiOutOpen(&opened, static_cast<UINT>(id), 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return -1;
  openStreams.push_back(opened);
  *stream = opened;
  return 0;
}

int writeShort(void* stream, uint32_t message) {
  return midiOutShortMsg(static_cast<HMIDIOUT>(stream), message) == MMSYSERR_NOERROR ? 0 : -1;
}

int close(void* stream) {
  const auto found = std::find(openStreams.begin(), openStreams.end(), static_cast<HMIDIOUT>(stream));
  if (found == openStreams.end()) return -1;
  openStreams.erase(found);
  return midiOutClose(static_cast<HMIDIOUT>(stream)) == MMSYSERR_NOERROR ? 0 : -1;
}

}  // namespace zov::midi::backend
