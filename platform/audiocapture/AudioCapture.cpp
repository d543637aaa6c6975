/*
 * Keeps recently captured sound in a ring that a device fills, and hands out windows of the newest
 * frames. open creates the ring and passes it to the device, start sets the device running, and
 * window gives nothing until both have succeeded. The read position is refreshed at most once per
 * clock step, under a lock, so calls within one step work from the same position.
 */
#include "zov/platform/AudioCapture.h"

#include <cstring>

#include "zov/platform/Message.h"

namespace zov::platform {

void CaptureRing::write(const int16_t* interleaved, size_t frames) {
  uint32_t at = position_.load(std::memory_order_relaxed);
  size_t bytes = frames * kCaptureBlockAlign;
  const auto* from = reinterpret_cast<const uint8_t*>(interleaved);
  // More than a ring's worth: only the newest second survives.
  if (bytes > kCaptureRingBytes) {
    const size_t skipped = bytes - kCaptureRingBytes;
    // Moving on by the skipped bytes leaves the position where a full write would have: 400 bytes
    // too many start 400 further on and go once round.
    at = static_cast<uint32_t>((at + skipped) % kCaptureRingBytes);
    if (from) from += skipped;
    bytes = kCaptureRingBytes;
  }
  while (bytes > 0) {
    // A run stops at the ring's end. With 8 bytes left there and 20 to write, 8 go at the end and
    // 12 at the start.
    const size_t run = std::min<size_t>(bytes, kCaptureRingBytes - at);
    if (from) {
      std::memcpy(bytes_.data() + at, from, run);
      from += run;
    } else {
      // A null source writes silence of the same length.
      std::memset(bytes_.data() + at, 0, run);
    }
    bytes -= run;
    at = static_cast<uint32_t>((at + run) % kCaptureRingBytes);
  }
  // Stored last, with release order, so a reader that acquires the new position also sees the
  // bytes written before it.
  position_.store(at, std::memory_order_release);
}

const char* captureStatusText(CaptureStatus status) {
  switch (status) {
    case CaptureStatus::Ok: return nullptr;
    case CaptureStatus::InvalidParam: return "An invalid parameter was passed to the returning function.";
    case CaptureStatus::NoAggregation: return "The object does not support aggregation.";
    case CaptureStatus::OutOfMemory:
      return "The DirectSound subsystem could not allocate sufficient memory to complete the caller's request.";
    case CaptureStatus::Allocated:
      return "The request failed because resources, such as a priority level, were already in use by another "
             "caller.";
    case CaptureStatus::CreateBufferFailed: return "Failed to create capture buffer";
    case CaptureStatus::Unknown: break;
  }
  return "Unknown Error";
}

AudioCapture::AudioCapture(std::unique_ptr<CaptureDevice> device, MillisecondClock clock)
    : device_(std::move(device)), clock_(clock) {}

AudioCapture::~AudioCapture() {
  // The device was given a reference to the ring, so it must be closed before the ring goes.
  if (device_) device_->close();
  ring_.reset();
  device_.reset();
}

CaptureStatus AudioCapture::open() {
  if (opened_) return CaptureStatus::Ok;
  CaptureStatus status = CaptureStatus::Unknown;
  if (device_) {
    ring_ = std::make_unique<CaptureRing>();
    status = device_->open(*ring_);
  }
  if (status != CaptureStatus::Ok) {
    // opened_ stays false, so open can be tried again with a new ring.
    ring_.reset();
    showMessage("Debug", captureStatusText(status));
    return status;
  }
  opened_ = true;
  return status;
}

bool AudioCapture::start() {
  if (!opened_) return false;
  if (!started_) started_ = device_->start();
  return started_;
}

uint32_t AudioCapture::windowStart(uint32_t position, uint32_t frames) {
  // Signed 64-bit, as the start may lie before the ring's beginning. With 4-byte blocks, position
  // 100 and 50 frames give -100, which wraps to 100 bytes before the end.
  int64_t start = int64_t{position} - int64_t{kCaptureBlockAlign} * frames;
  if (start < 0) start += kCaptureRingBytes;
  return static_cast<uint32_t>(start) / kCaptureBlockAlign * kCaptureBlockAlign;
}

std::optional<CaptureWindow> AudioCapture::window(uint32_t frames) {
  // The product is taken in 64 bits so that a huge frame count cannot wrap round and pass. The
  // limit also means one added ring length is enough in windowStart.
  if (!started_ || uint64_t{frames} * kCaptureBlockAlign > kCaptureRingBytes) return std::nullopt;
  uint32_t position;
  {
    std::lock_guard lock(refresh_);
    // Rounds down to a whole step: with a step of 20, times 40 to 59 all give 40.
    const uint64_t step = clock_() / kRefreshStepMilliseconds * kRefreshStepMilliseconds;
    if (!fetched_ || step > lastRefresh_) {
      // A stream that stopped on its own has no position to give.
      if (!device_->running()) return std::nullopt;
      lastRefresh_ = step;
      position_ = ring_->position();
      fetched_ = true;
    }
    position = position_;
  }
  return CaptureWindow(ring_->bytes(), windowStart(position, frames), frames);
}

}  // namespace zov::platform
