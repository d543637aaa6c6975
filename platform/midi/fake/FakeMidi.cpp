/*
 * Plays a MIDI library from one process-wide state. The functions in fake script that state and
 * read it back, while those in backend answer the code under test from it. A test calls reset
 * first, may inject failures, runs its code, then looks at the sent messages, the call counts and
 * the streams still open. Each function takes the state's mutex itself, so none may call another
 * while holding it.
 */
#include "zov/platform/FakeMidi.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "zov/platform/MidiBackend.h"

namespace zov::midi {
namespace {

struct State {
  std::mutex mutex;
  std::vector<fake::FakeDevice> devices;
  int defaultOutput = -1;
  fake::Failures failures;
  bool initialized = false;
  int initializeCalls = 0;
  int terminateCalls = 0;
  int openCalls = 0;
  // Starts at 1 because handle 0 would become a null pointer, which MidiConnection takes for a
  // failed open. reset leaves it running, so a handle from before a reset matches no later stream.
  uintptr_t nextStream = 1;
  std::map<uintptr_t, int> streams;  // open stream -> device
  std::vector<fake::Sent> sent;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

namespace fake {

void reset(std::vector<FakeDevice> devices, int defaultOutput) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.devices = std::move(devices);
  s.defaultOutput = defaultOutput;
  s.failures = {};
  s.initialized = false;
  s.initializeCalls = s.terminateCalls = s.openCalls = 0;
  s.streams.clear();
  s.sent.clear();
}

void setFailures(const Failures& failures) {
  std::lock_guard lock(state().mutex);
  state().failures = failures;
}

std::vector<Sent> takeSent() {
  std::lock_guard lock(state().mutex);
  // Hands over the list and leaves an empty one, so a second take returns only newer messages.
  return std::exchange(state().sent, {});
}

bool initialized() {
  std::lock_guard lock(state().mutex);
  return state().initialized;
}
int initializeCalls() {
  std::lock_guard lock(state().mutex);
  return state().initializeCalls;
}
int terminateCalls() {
  std::lock_guard lock(state().mutex);
  return state().terminateCalls;
}
int openCalls() {
  std::lock_guard lock(state().mutex);
  return state().openCalls;
}
int openStreams() {
  std::lock_guard lock(state().mutex);
  return static_cast<int>(state().streams.size());
}

}  // namespace fake

namespace backend {

int initialize() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Counted before the injected failure is looked at, so failed attempts show in the count too.
  ++s.initializeCalls;
  if (s.failures.initialize) return -1;
  s.initialized = true;
  return 0;
}

int terminate() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.terminateCalls;
  // The streams go and the library stops even when a failure is injected; only the answer changes.
  s.streams.clear();
  s.initialized = false;
  return s.failures.terminate ? -1 : 0;
}

int countDevices() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.initialized ? static_cast<int>(s.devices.size()) : 0;
}

DeviceRecord deviceInfo(int id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized || id < 0 || static_cast<size_t>(id) >= s.devices.size()) return {nullptr, false};
  const fake::FakeDevice& d = s.devices[static_cast<size_t>(id)];
  // The pointer refers to the string in the device list and holds until reset replaces that list,
  // so callers must copy the name.
  return {d.name ? d.name->c_str() : nullptr, d.output};
}

int defaultOutputDevice() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.initialized ? s.defaultOutput : -1;
}

int openOutput(int id, void** stream) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.openCalls;
  *stream = nullptr;
  // With two devices, IDs 0 and 1 pass the range check and 2 is refused; an input-only device is
  // refused as well.
  if (!s.initialized || s.failures.open || id < 0 || static_cast<size_t>(id) >= s.devices.size() ||
      !s.devices[static_cast<size_t>(id)].output)
    return -1;
  const uintptr_t handle = s.nextStream++;
  s.streams.emplace(handle, id);
  *stream = reinterpret_cast<void*>(handle);
  return 0;
}

int writeShort(void* stream, uint32_t message) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto open = s.streams.find(reinterpret_cast<uintptr_t>(stream));
  if (open == s.streams.end()) return -1;  // a closed stream, or one the library's termination closed
  // Records the device, not the handle, so a test can compare against the IDs it scripted.
  s.sent.push_back({open->second, message});
  return 0;
}

int close(void* stream) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // An injected failure leaves the stream in the map, so openStreams still counts it.
  if (s.failures.close) return -1;
  // erase answers 1 for an open handle and 0 for an unknown one, so closing twice gives -1 the
  // second time.
  return s.streams.erase(reinterpret_cast<uintptr_t>(stream)) == 1 ? 0 : -1;
}

}  // namespace backend
}  // namespace zov::midi
