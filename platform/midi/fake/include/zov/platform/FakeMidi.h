// A MIDI library for tests, linked in place of the real one: a scripted device list, every message
// word written to an open stream recorded with its device, and failures injected on request.
// Shared between a test program and the module it loads, so both see one library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zov::midi::fake {

struct FakeDevice {
  std::optional<std::string> name;  // none: the library gives a null record for this ID
  bool output;
};

struct Sent {
  int device;
  uint32_t message;
  bool operator==(const Sent&) const = default;
};

struct Failures {
  bool initialize = false;
  bool open = false;
  bool close = false;
  bool terminate = false;
};

// A fresh library, not initialised, with these devices and default output device (-1 for none).
void reset(std::vector<FakeDevice> devices, int defaultOutput);
void setFailures(const Failures& failures);

// Messages written to open streams since the last take, oldest first.
std::vector<Sent> takeSent();
bool initialized();
int initializeCalls();
int terminateCalls();
int openCalls();
// Streams open now.
int openStreams();

}  // namespace zov::midi::fake
