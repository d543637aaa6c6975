#include "zov/recorder/StreamDecoder.h"

#include <chrono>
#include <new>

#include "zov/recorder/StreamMessage.h"

namespace zov::recorder {

std::chrono::milliseconds steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

StreamDecoder::StreamDecoder(const VideoInfoStruct& outputFormat, bool threaded)
    : threaded_(threaded), outputFormat_{outputFormat.frameWidth, outputFormat.frameHeight, outputFormat.bitDepth, 0} {
  // A format no frame can have gets no buffers, and getFrame then answers none.
  if (isConvertibleFormat(outputFormat_)) {
    const size_t bytes = createFrameBuffer(outputFormat_)->frameBytes();
    bufferA_.assign(bytes, 0);
    bufferB_.assign(bytes, 0);
  }
  backFrame_ = bufferA_.data();
  frontFrame_ = bufferB_.data();
}

StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::changeFormat(const VideoInfoStruct& announced) {
  if (announced.frameWidth == sourceFormat_.frameWidth && announced.frameHeight == sourceFormat_.frameHeight &&
      announced.bitDepth == sourceFormat_.bitDepth && announced.orientation == sourceFormat_.orientation)
    return;
  sourceFormat_ = announced;
  converter_.reset();
  if (threaded_) stagingFrame_ = nullptr;
  // A network frame larger than the cap is refused before anything is allocated for it.
  const uint64_t sourceBytes =
      uint64_t{sourceFormat_.frameWidth} * sourceFormat_.frameHeight * bytesPerPixel(sourceFormat_.bitDepth);
  if (!threaded_ || sourceBytes <= maxSourceFrameBytes_)
    converter_ = FrameConverter::create(sourceFormat_, outputFormat_);
  if (converter_ && threaded_) {
    const size_t bytes = converter_->sourceBuffer().frameBytes();
    try {
      // Grown afresh rather than resized, so the old bytes are not copied; never shrunk, never cleared.
      if (stagingStorage_.size() < bytes) {
        stagingStorage_ = {};
        stagingStorage_.resize(bytes);
      }
      stagingFrame_ = stagingStorage_.data();
    } catch (const std::bad_alloc&) {
      converter_.reset();  // without a staging frame the converter has nothing to convert
    }
  }
  ShownFormat shown;
  if (converter_) {
    const ffFrameBuffer& source = converter_->sourceBuffer();
    shown = {source.width(), source.height(), source.bitsPerPixel()};
  }
  std::lock_guard lock(shownLock_);
  shown_ = shown;
}

size_t StreamDecoder::sourceFrameBytes() const { return converter_ ? converter_->sourceBuffer().frameBytes() : 0; }

void StreamDecoder::publishFrame() {
  if (convertStagingFrame()) publishConvertedFrame();
}

bool StreamDecoder::convertStagingFrame() {
  if (!converter_ || !stagingFrame_ || !backFrame_) return false;
  converter_->convert(stagingFrame_, backFrame_);
  return true;
}

void StreamDecoder::publishConvertedFrame() {
  // The consumer holds the front buffer for one copy: the producer waits that long at most, and drops
  // the frame when it is held longer.
  if (threaded_ && !frontLock_.wait(kFrontCopyWait)) {
    ++dropped_;
    return;
  }
  std::swap(frontFrame_, backFrame_);
  if (threaded_) frontLock_.set();
  ++published_;
  frameReady_.set();
}

DecoderCounters StreamDecoder::counters() const {
  return {published_, dropped_, incomplete_, discarded_, overflowed_, refused_, idleDropped_};
}

TransportState StreamDecoder::transportState() const { return {transportOpen_, lastError_}; }

void StreamDecoder::setTransportState(bool open, int lastError) {
  transportOpen_ = open;
  lastError_ = lastError;
}

bool StreamDecoder::newFrameAvailable() {
  if (!threaded_ && poll(0)) receive(backFrame_);
  return frameReady_.wait(std::chrono::milliseconds(0));
}

const uint8_t* StreamDecoder::getFrame(int pollArgument) {
  if (!threaded_) {
    if (poll(pollArgument)) {
      receive(backFrame_);
      // Uses up the signal set by publishing, so that newFrameAvailable does not report a frame
      // already returned here.
      frameReady_.wait(std::chrono::milliseconds(0));
    }
    return frontFrame_;
  }
  // Held until releaseFrame; meanwhile newly converted frames are counted as dropped.
  frontLock_.wait();
  return frontFrame_;
}

void StreamDecoder::releaseFrame() {
  if (threaded_) frontLock_.set();
}

void StreamDecoder::setPort(uint16_t channel) {
  if (channel == channel_) return;
  // Keeps the receive thread out of poll and receive while the transport changes port.
  if (threaded_) receiveLock_.wait();
  close();
  open(channel);
  if (threaded_) receiveLock_.set();
}

uint32_t StreamDecoder::sourceWidth() const {
  std::lock_guard lock(shownLock_);
  return shown_.width;
}

uint32_t StreamDecoder::sourceHeight() const {
  std::lock_guard lock(shownLock_);
  return shown_.height;
}

uint32_t StreamDecoder::sourceBitsPerPixel() const {
  std::lock_guard lock(shownLock_);
  return shown_.bitsPerPixel;
}

void StreamDecoder::startReceiveThread() {
  if (thread_.joinable()) return;
  thread_ = std::thread(&StreamDecoder::receiveThread, this);
  receiveClock_ = zov::platform::ThreadCpuClock::of(thread_);
  hasReceiveClock_ = receiveClock_.valid();
}

std::chrono::nanoseconds StreamDecoder::receiveThreadCpuTime() const {
  return hasReceiveClock_ ? receiveClock_.used() : std::chrono::nanoseconds{};
}

// Must run before the transport's own members are destroyed, since the thread calls close on its
// way out.
void StreamDecoder::stopReceiveThread() {
  if (!thread_.joinable()) return;
  hasReceiveClock_ = false;  // the clock ends with the thread
  running_ = false;
  stopWake_.set();
  thread_.join();
}

void StreamDecoder::receiveThread() {
  while (running_) {
    receiveLock_.wait();
    if (running_ && poll(0)) receive(receiveBuffer_.data());
    receiveLock_.set();
    // Waiting while holding the lock would let this thread take it again at once, round after round,
    // and starve a setPort waiting for it (seen under ThreadSanitizer's scheduling).
    if (pauseWanted_.count() > 0) {
      stopWake_.wait(pauseWanted_);
      pauseWanted_ = std::chrono::milliseconds{0};
    }
  }
  close();
}

}  // namespace zov::recorder
