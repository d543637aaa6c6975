// One user's share of the process-wide MIDI library. The library is initialised by the first live
// connection and terminated by the last, so no user's streams close under it; every library call
// is made under one mutex; users that open the same device share its one output stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zov::midi {

struct Device {
  std::optional<std::string> name;  // none for a null record
  bool output;
};

class MidiConnection {
 public:
  MidiConnection() = default;
  // Closes the output and leaves the library; failures go unreported (see closeOutput and leave).
  ~MidiConnection();
  MidiConnection(const MidiConnection&) = delete;
  MidiConnection& operator=(const MidiConnection&) = delete;

  // Takes a share of the library, initialising it if this is the first; false when that failed.
  bool join();
  bool joined() const { return joined_; }

  // The library's devices in ID order (empty when not joined).
  std::vector<Device> devices() const;
  // -1 when there is no output device or the library is not joined.
  int defaultOutput() const;

  // Opens the device for output, or shares the stream another connection has open on it.
  bool openOutput(int device);
  bool hasOutput() const { return device_ >= 0; }
  // Sends one message word at once; nothing without an output. The library's answer is not needed.
  void send(uint32_t message);
  // Gives up the output, closing its stream when no other connection shares it; false when that failed.
  bool closeOutput();
  // Gives up the share of the library, terminating it when this was the last; false when that failed.
  bool leave();

 private:
  bool joined_ = false;
  int device_ = -1;  // the device whose shared stream this connection uses
  void* stream_ = nullptr;
};

// The message word: status in bits 0..7, first data byte in 8..15, second in 16..23.
constexpr uint32_t message(uint32_t status, uint32_t data1, uint32_t data2) {
  return (status & 0xFF) | ((data1 & 0xFF) << 8) | ((data2 & 0xFF) << 16);
}

}  // namespace zov::midi
