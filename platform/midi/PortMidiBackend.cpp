// The MIDI library calls over PortMidi, linked into the module itself.
#include <portmidi.h>

#include "zov/platform/MidiBackend.h"

namespace zov::midi::backend {

int initialize() { return Pm_Initialize(); }
int terminate() { return Pm_Terminate(); }
int countDevices() { return Pm_CountDevices(); }

DeviceRecord deviceInfo(int id) {
  const PmDeviceInfo* info = Pm_GetDeviceInfo(id);
  // PortMidi gives null for an ID it does not list.
  if (!info) return {nullptr, false};
  return {info->name, info->output > 0};
}

int defaultOutputDevice() { return Pm_GetDefaultOutputDeviceID(); }

int openOutput(int id, void** stream) {
  PortMidiStream* opened = nullptr;
  // The last 0 is the latency. With it PortMidi ignores timestamps, so no time source is passed
  // here and writeShort can give 0 as its time.
  const PmError result = Pm_OpenOutput(&opened, id, nullptr, 0, nullptr, nullptr, 0);
  *stream = opened;
  return result;
}

int writeShort(void* stream, uint32_t message) {
  // PortMidi's message is a signed 32-bit word; the cast keeps the bits.
  return Pm_WriteShort(static_cast<PortMidiStream*>(stream), 0, static_cast<int32_t>(message));
}

int close(void* stream) { return Pm_Close(static_cast<PortMidiStream*>(stream)); }

}  // namespace zov::midi::backend
