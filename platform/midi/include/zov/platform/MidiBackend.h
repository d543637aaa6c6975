// The MIDI library calls, one function each in the order of life of PortMidi's Pm_ functions. The
// module links either the real library behind them or, in tests, a fake with a scripted device list.
#pragma once

#include <cstdint>

namespace zov::midi::backend {

// One device as the library lists it. name is null for a null record.
struct DeviceRecord {
  const char* name;
  bool output;
};

// 0 on success; initialising an initialised library changes nothing.
int initialize();
// 0 on success; closes every stream still open and releases the device list.
int terminate();
// Input and output devices together; their IDs run 0..count-1.
int countDevices();
// The device's record; a null name when the library gives none for the ID.
DeviceRecord deviceInfo(int id);
// -1 when there is no output device.
int defaultOutputDevice();
// Opens the device for output with latency 0 (each message goes out at once); 0 on success.
int openOutput(int id, void** stream);
// The word as Pm_Message lays it out: status in bits 0..7, data bytes in 8..15 and 16..23.
int writeShort(void* stream, uint32_t message);
int close(void* stream);

}  // namespace zov::midi::backend
