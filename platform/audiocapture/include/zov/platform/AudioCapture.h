// Audio capture from the default input: a one-second ring of 16-bit stereo at 44.1 kHz filled on
// the audio library's own thread, a read position refreshed once per 15-ms step, and windows of
// the most recent stereo frames ending at that position.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace zov::platform {

inline constexpr uint32_t kCaptureSampleRate = 44100;
inline constexpr uint32_t kCaptureChannels = 2;
inline constexpr uint32_t kCaptureBlockAlign = 4;  // one stereo frame: left then right, 16-bit little-endian
inline constexpr uint32_t kCaptureRingBytes = kCaptureSampleRate * kCaptureBlockAlign;  // one second: 176400
inline constexpr uint64_t kRefreshStepMilliseconds = 15;

// The ring the device thread writes and any thread reads. It starts silent; the write position is
// published with release after the bytes, so a reader that acquires it sees them complete.
class CaptureRing {
 public:
  // Appends frames stereo frames of interleaved samples; null input is silence. Never locks or allocates.
  void write(const int16_t* interleaved, size_t frames);
  // Byte offset in the ring up to which captured data is complete.
  uint32_t position() const { return position_.load(std::memory_order_acquire); }
  const uint8_t* bytes() const { return bytes_.data(); }

 private:
  std::array<uint8_t, kCaptureRingBytes> bytes_{};
  std::atomic<uint32_t> position_{0};
};

// How a device open ends; each failure has its own message text.
enum class CaptureStatus {
  Ok,
  InvalidParam,
  NoAggregation,
  OutOfMemory,
  Allocated,           // the device is busy
  CreateBufferFailed,  // the stream could not be opened
  Unknown,             // the library did not start, there is no default input, or anything else
};

// The text shown for a failed open; null for Ok.
const char* captureStatusText(CaptureStatus status);

// The device behind a capture: the platform's default input, or one a test controls.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // Opens the default input in the capture format, to deliver into ring from the device's own thread.
  virtual CaptureStatus open(CaptureRing& ring) = 0;
  // Starts delivering, looping over the ring for ever; false when it could not start.
  virtual bool start() = 0;
  // False once the stream has stopped on its own (the device went away) or was never started.
  virtual bool running() const = 0;
  // Stops and closes the stream: nothing is delivered after it returns. Safe to call twice.
  virtual void close() = 0;
};

// A milliseconds clock that only moves forward.
using MillisecondClock = uint64_t (*)();

// The platform's device (the default input) and clock; tests link other definitions of these two.
std::unique_ptr<CaptureDevice> makeDefaultCaptureDevice();
uint64_t captureClockMilliseconds();

// A stretch of the ring: frames stereo frames from byte start, running on over the ring's end.
class CaptureWindow {
 public:
  CaptureWindow(const uint8_t* ring, uint32_t start, uint32_t frames) : ring_(ring), start_(start), frames_(frames) {}
  uint32_t start() const { return start_; }
  uint32_t frames() const { return frames_; }
  // The left sample of stereo frame i scaled to -1 .. just under +1; 0 past the window.
  float sample(uint32_t i) const {
    if (i >= frames_) return 0.0f;
    const uint32_t at = start_ + 4 * i;  // below 2 x ring size: no overflow
    const uint32_t low = at < kCaptureRingBytes ? at : at - kCaptureRingBytes;
    const uint32_t high = low + 1 < kCaptureRingBytes ? low + 1 : 0;  // a sample over the ring's end, byte-wise
    const auto value = static_cast<int16_t>(static_cast<uint16_t>(ring_[low] | (ring_[high] << 8)));
    return static_cast<float>(value) * (1.0f / 32768.0f);
  }

 private:
  const uint8_t* ring_;
  uint32_t start_;
  uint32_t frames_;
};

// One capture: the ring, its device and the refreshed read position. Windows may be taken from
// several threads at once; only the refresh of the position is under a mutex.
class AudioCapture {
 public:
  AudioCapture(std::unique_ptr<CaptureDevice> device, MillisecondClock clock);
  // Stops and closes the stream first, then frees the ring, then the device.
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Opens the device; a failure is shown as a "Debug" message with its text and leaves no stream.
  CaptureStatus open();
  // Starts looping capture; false when there is no open stream or it would not start.
  bool start();
  bool opened() const { return opened_; }
  bool started() const { return started_; }

  // The window of frames stereo frames ending at the read position, refreshed at most once per
  // 15-ms step; none when the capture is not running or the window would exceed the ring.
  std::optional<CaptureWindow> window(uint32_t frames);

  // Where a window of frames stereo frames ending at position starts: a multiple of 4 in the ring.
  static uint32_t windowStart(uint32_t position, uint32_t frames);

 private:
  std::unique_ptr<CaptureDevice> device_;
  MillisecondClock clock_;
  std::unique_ptr<CaptureRing> ring_;
  bool opened_ = false;
  bool started_ = false;
  std::mutex refresh_;
  bool fetched_ = false;  // the read position has been fetched at least once
  uint64_t lastRefresh_ = 0;
  uint32_t position_ = 0;
};

}  // namespace zov::platform
