#include "zov/recorder/StreamDecoder.h"

#include <chrono>
#include <new>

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
  if (threaded_) {
    stagingStorage_ = {};
    stagingFrame_ = nullptr;
  }
  converter_ = FrameConverter::create(sourceFormat_, outputFormat_);
  if (converter_ && threaded_) {
    try {
      stagingStorage_.assign(converter_->sourceBuffer().frameBytes(), 0);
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
  convertStagingFrame();
  publishConvertedFrame();
}

void StreamDecoder::convertStagingFrame() {
  if (converter_ && stagingFrame_ && backFrame_) converter_->convert(stagingFrame_, backFrame_);
}

void StreamDecoder::publishConvertedFrame() {
  // The producer never waits for the consumer: while it reads the front buffer this frame is dropped.
  if (threaded_ && !frontLock_.wait(std::chrono::milliseconds(0))) return;
  std::swap(frontFrame_, backFrame_);
  if (threaded_) frontLock_.set();
  frameReady_.set();
}

bool StreamDecoder::newFrameAvailable() {
  if (!threaded_ && poll(0)) receive(backFrame_);
  return frameReady_.wait(std::chrono::milliseconds(0));
}

const uint8_t* StreamDecoder::getFrame(int pollArgument) {
  if (!threaded_) {
    if (poll(pollArgument)) {
      receive(backFrame_);
      frameReady_.wait(std::chrono::milliseconds(0));
    }
    return frontFrame_;
  }
  frontLock_.wait();
  return frontFrame_;
}

void StreamDecoder::releaseFrame() {
  if (threaded_) frontLock_.set();
}

void StreamDecoder::setPort(uint16_t channel) {
  if (channel == channel_) return;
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
  if (!thread_.joinable()) thread_ = std::thread(&StreamDecoder::receiveThread, this);
}

void StreamDecoder::stopReceiveThread() {
  if (!thread_.joinable()) return;
  running_ = false;
  thread_.join();
}

void StreamDecoder::receiveThread() {
  while (running_) {
    receiveLock_.wait();
    if (running_ && poll(0)) receive(receiveBuffer_.data());
    receiveLock_.set();
  }
  close();
}
