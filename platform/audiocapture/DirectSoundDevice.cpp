// The default input through DirectSound, and the steady millisecond clock. The capture buffer is the
// one-second ring of the capture format; a thread of the device's own follows its read position and
// copies each newly captured stretch, through the buffer's two-part lock, into the ring at the same
// offsets.
#include <windows.h>
// The capture headers need the types windows.h declares.
#include <dsound.h>
#include <mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "zov/platform/AudioCapture.h"

namespace zov::platform {
namespace {

// Often enough that a window ending at the read position never waits long for its bytes.
constexpr auto kFollowInterval = std::chrono::milliseconds(5);

CaptureStatus statusOf(HRESULT result) {
  switch (result) {
    case DSERR_INVALIDPARAM: return CaptureStatus::InvalidParam;
    case DSERR_NOAGGREGATION: return CaptureStatus::NoAggregation;
    case DSERR_OUTOFMEMORY: return CaptureStatus::OutOfMemory;
    case DSERR_ALLOCATED: return CaptureStatus::Allocated;
    default: return CaptureStatus::Unknown;
  }
}

class DirectSoundDevice final : public CaptureDevice {
 public:
  ~DirectSoundDevice() override { close(); }

  CaptureStatus open(CaptureRing& ring) override {
    if (buffer_) return CaptureStatus::Ok;
    const HRESULT created = DirectSoundCaptureCreate(nullptr, &device_, nullptr);
    if (FAILED(created)) {
      device_ = nullptr;
      return statusOf(created);
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kCaptureChannels;
    format.nSamplesPerSec = kCaptureSampleRate;
    format.nAvgBytesPerSec = kCaptureRingBytes;
    format.nBlockAlign = kCaptureBlockAlign;
    format.wBitsPerSample = 16;
    DSCBUFFERDESC description{};
    description.dwSize = sizeof description;
    description.dwBufferBytes = kCaptureRingBytes;
    description.lpwfxFormat = &format;
    if (FAILED(device_->CreateCaptureBuffer(&description, &buffer_, nullptr))) {
      buffer_ = nullptr;
      device_->Release();
      device_ = nullptr;
      return CaptureStatus::CreateBufferFailed;
    }
    ring_ = &ring;
    return CaptureStatus::Ok;
  }

  bool start() override {
    if (!buffer_ || FAILED(buffer_->Start(DSCBSTART_LOOPING))) return false;
    if (!follower_.joinable()) {
      stopping_ = false;
      follower_ = std::thread(&DirectSoundDevice::follow, this);
    }
    return true;
  }

  bool running() const override {
    DWORD status = 0;
    return buffer_ && SUCCEEDED(buffer_->GetStatus(&status)) && (status & DSCBSTATUS_CAPTURING);
  }

  void close() override {
    if (follower_.joinable()) {
      {
        std::lock_guard hold(lock_);
        stopping_ = true;
      }
      wake_.notify_all();
      follower_.join();
    }
    if (buffer_) {
      buffer_->Stop();
      buffer_->Release();
      buffer_ = nullptr;
    }
    if (device_) {
      device_->Release();
      device_ = nullptr;
    }
    ring_ = nullptr;
  }

 private:
  // On the follower thread: copies from where the last copy ended up to the read position.
  void follow() {
    DWORD copied = 0;
    std::unique_lock hold(lock_);
    while (!wake_.wait_for(hold, kFollowInterval, [this] { return stopping_; })) {
      DWORD read = 0;
      if (FAILED(buffer_->GetCurrentPosition(nullptr, &read)) || read == copied) continue;
      const DWORD bytes = (read + kCaptureRingBytes - copied) % kCaptureRingBytes;
      void* first = nullptr;
      void* second = nullptr;
      DWORD firstBytes = 0, secondBytes = 0;
      if (FAILED(buffer_->Lock(copied, bytes, &first, &firstBytes, &second, &secondBytes, 0))) continue;
      ring_->write(static_cast<const int16_t*>(first), firstBytes / kCaptureBlockAlign);
      if (second) ring_->write(static_cast<const int16_t*>(second), secondBytes / kCaptureBlockAlign);
      buffer_->Unlock(first, firstBytes, second, secondBytes);
      copied = read;
    }
  }

  IDirectSoundCapture* device_ = nullptr;
  IDirectSoundCaptureBuffer* buffer_ = nullptr;
  CaptureRing* ring_ = nullptr;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread follower_;
};

}  // namespace

std::unique_ptr<CaptureDevice> makeDefaultCaptureDevice() { return std::make_unique<DirectSoundDevice>(); }

uint64_t captureClockMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace zov::platform
