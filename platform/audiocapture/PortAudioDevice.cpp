// The default input through PortAudio, and the steady millisecond clock.
#include <portaudio.h>

#include <cerrno>
#include <chrono>

#include "zov/platform/AudioCapture.h"

namespace zov::platform {
namespace {

// Ring and stream hang together by one rule: stream_ is non-null exactly while a stream is open,
// and start(), running() and close() decide by that alone.
class PortAudioDevice final : public CaptureDevice {
 public:
  ~PortAudioDevice() override {
    // The stream has to be closed while the library is still up, so this comes before
    // Pa_Terminate, which balances only a successful Pa_Initialize.
    close();
    if (initialised_) Pa_Terminate();
  }

  CaptureStatus open(CaptureRing& ring) override {
    // Survives close(), so reopening does not initialise twice; after a failed start of the
    // library it stays false and the next open tries again.
    if (!initialised_) {
      const PaError error = Pa_Initialize();
      if (error != paNoError)
        return error == paInsufficientMemory ? CaptureStatus::OutOfMemory : CaptureStatus::Unknown;
      initialised_ = true;
    }
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return CaptureStatus::Unknown;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = kCaptureChannels;
    input.sampleFormat = paInt16;
    input.suggestedLatency = info ? info->defaultLowInputLatency : 0.0;
    // The ring's address travels as the callback's user data, so the ring must outlive the stream.
    const PaError error = Pa_OpenStream(&stream_, &input, nullptr, kCaptureSampleRate, paFramesPerBufferUnspecified,
                                        paNoFlag, &PortAudioDevice::deliver, &ring);
    if (error == paNoError) return CaptureStatus::Ok;
    stream_ = nullptr;
    return busy(error) ? CaptureStatus::Allocated : CaptureStatus::CreateBufferFailed;
  }

  bool start() override { return stream_ && Pa_StartStream(stream_) == paNoError; }

  // The call answers 1, 0 or a negative error code; comparing with 1 makes an error count as not
  // running.
  bool running() const override { return stream_ && Pa_IsStreamActive(stream_) == 1; }

  void close() override {
    if (!stream_) return;
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
  }

 private:
  // On PortAudio's thread: copies and publishes, never locks or allocates.
  static int deliver(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* ring) {
    static_cast<CaptureRing*>(ring)->write(static_cast<const int16_t*>(input), frames);
    return paContinue;
  }

  // A busy device may also arrive as an unanticipated host error, with the cause as a negative
  // errno value in the host's own record.
  static bool busy(PaError error) {
    if (error == paDeviceUnavailable) return true;
    if (error != paUnanticipatedHostError) return false;
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    return host && host->errorCode == -EBUSY;
  }

  bool initialised_ = false;
  PaStream* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<CaptureDevice> makeDefaultCaptureDevice() { return std::make_unique<PortAudioDevice>(); }

uint64_t captureClockMilliseconds() {
  // The epoch of a steady clock is arbitrary, so only differences between readings mean anything.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace zov::platform
