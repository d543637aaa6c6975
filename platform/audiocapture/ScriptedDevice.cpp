// The scripted device and clock: the same two definitions the platform gives, driven by a test.
#include <mutex>

#include "zov/platform/ScriptedCapture.h"

namespace zov::platform {
namespace {

// State shared by the devices, the clock and the test's controls; every access goes through mutex,
// because a test may deliver or read from different threads.
struct Script {
  std::mutex mutex;
  CaptureStatus openStatus = CaptureStatus::Ok;
  bool startSucceeds = true;
  uint64_t clock = 0;
  CaptureRing* ring = nullptr;  // the open stream's
  bool running = false;
  int openStreams = 0;
  int liveDevices = 0;
};

// Built on first use, so it is ready even for a caller that runs during static initialisation.
Script& script() {
  static Script s;
  return s;
}

class ScriptedDevice final : public CaptureDevice {
 public:
  ScriptedDevice() {
    std::lock_guard lock(script().mutex);
    ++script().liveDevices;
  }
  ~ScriptedDevice() override {
    // close() takes the mutex itself, and std::mutex is not recursive: locking before this call
    // would deadlock.
    close();
    std::lock_guard lock(script().mutex);
    --script().liveDevices;
  }
  CaptureStatus open(CaptureRing& ring) override {
    std::lock_guard lock(script().mutex);
    // A scripted failure returns before anything changes, so openStreams counts successful opens
    // only.
    if (script().openStatus != CaptureStatus::Ok) return script().openStatus;
    script().ring = &ring;
    ++script().openStreams;
    open_ = true;
    return CaptureStatus::Ok;
  }
  bool start() override {
    std::lock_guard lock(script().mutex);
    if (!open_ || !script().startSucceeds) return false;
    script().running = true;
    return true;
  }
  bool running() const override {
    std::lock_guard lock(script().mutex);
    return open_ && script().running;
  }
  void close() override {
    std::lock_guard lock(script().mutex);
    // Makes a second close harmless: without it openStreams would drop twice, and a device that
    // never opened would wipe another's ring.
    if (!open_) return;
    open_ = false;
    script().ring = nullptr;
    script().running = false;
    --script().openStreams;
  }

 private:
  bool open_ = false;
};

}  // namespace

std::unique_ptr<CaptureDevice> makeDefaultCaptureDevice() { return std::make_unique<ScriptedDevice>(); }

uint64_t captureClockMilliseconds() {
  std::lock_guard lock(script().mutex);
  return script().clock;
}

namespace scripted {

// Restores the scripted answers and the clock; ring, running and both counts are left to follow
// the devices.
void reset() {
  std::lock_guard lock(script().mutex);
  script().openStatus = CaptureStatus::Ok;
  script().startSucceeds = true;
  script().clock = 0;
}
void setOpenStatus(CaptureStatus status) {
  std::lock_guard lock(script().mutex);
  script().openStatus = status;
}
void setStartSucceeds(bool succeeds) {
  std::lock_guard lock(script().mutex);
  script().startSucceeds = succeeds;
}
void setClock(uint64_t milliseconds) {
  std::lock_guard lock(script().mutex);
  script().clock = milliseconds;
}
// Needs an open stream, not a started one. Writing under the mutex keeps close() from dropping the
// ring halfway through.
bool deliver(const int16_t* interleaved, size_t frames) {
  std::lock_guard lock(script().mutex);
  if (!script().ring) return false;
  script().ring->write(interleaved, frames);
  return true;
}
// Leaves the ring and the open count alone: running() turns false, yet the stream still counts as
// open until close().
void stopStream() {
  std::lock_guard lock(script().mutex);
  script().running = false;
}
int openStreams() {
  std::lock_guard lock(script().mutex);
  return script().openStreams;
}
int liveDevices() {
  std::lock_guard lock(script().mutex);
  return script().liveDevices;
}

}  // namespace scripted
}  // namespace zov::platform
