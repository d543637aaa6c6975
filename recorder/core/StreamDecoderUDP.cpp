#include "zov/recorder/StreamDecoderUDP.h"

#include <chrono>
#include <cstring>

#include "NetworkSetup.h"
#include "zov/platform/Message.h"
#include "zov/recorder/StreamMessage.h"

using zov::platform::Socket;

namespace {

// Waiting for a datagram returns as soon as one arrives; the limit only bounds how long a close or a
// new port waits for the receive lock.
constexpr int kPollWaitMs = 10;
constexpr auto kPauseWithoutSocket = std::chrono::milliseconds(20);
// Datagrams read after one wake-up while more are queued: a 1080p frame is some 130 datagrams, and a
// wait per datagram would cost more than its copy. Bounded, so a port change waits little.
constexpr int kDatagramsPerWake = 256;

}  // namespace

StreamDecoderUDP::StreamDecoderUDP(const VideoInfoStruct& outputFormat, std::string bindHost)
    : StreamDecoder(outputFormat, true), bindHost_(std::move(bindHost)) {
  receiveBuffer_.resize(kReceiveBufferBytes);
  startReceiveThread();
}

StreamDecoderUDP::~StreamDecoderUDP() {
  stopReceiveThread();
  socket_.close();
  freeResources();
}

void StreamDecoderUDP::freeResources() { receiveBuffer_ = {}; }

void StreamDecoderUDP::open(uint16_t channel) {
  const zov::platform::HostAddress host = zov::platform::resolveHost(bindHost_);
  if (!host.found) {
    setTransportState(false, host.errorCode);
    zov::platform::showMessage(kInletCaption, unresolvedHostText(bindHost_, host.error));
    return;
  }
  socket_ = Socket::datagram();
  if (!socket_.valid()) {
    setTransportState(false, zov::platform::lastSocketError());
    zov::platform::showMessage(kInletCaption, "Couldn't open socket");
    return;
  }
  socket_.receiveBuffer(kSocketBufferBytes);
  // A buffer sized for a frame before the reopen is asked for again.
  const uint64_t sizedFor = bufferSizedFor_;
  bufferSizedFor_ = 0;
  if (sizedFor) sizeSocketBuffer(sizedFor);
  dropsSoFar_ = 0;
  socket_.countDrops();
  if (!socket_.bindTo(host.address, portOfChannel(channel))) {
    const int error = zov::platform::lastSocketError();
    socket_.close();
    setTransportState(false, error);
    zov::platform::showMessage(kInletCaption, bindFailureText(channel, error));
    return;
  }
  channel_ = channel;
  setTransportState(true, 0);
}

void StreamDecoderUDP::close() {
  socket_.close();
  // Keeps the error already recorded, so the reason receive gave survives the closing.
  setTransportState(false, transportState().lastError);
}

bool StreamDecoderUDP::poll(int /*argument*/) {
  if (!socket_.valid()) {
    // Without this pause, a loop calling poll with no socket would spin.
    pauseReceiving(kPauseWithoutSocket);
    return false;
  }
  return socket_.waitReadable(kPollWaitMs) == Socket::Readiness::ready;
}

int StreamDecoderUDP::receive(uint8_t* buffer) {
  for (int i = 0; i < kDatagramsPerWake && socket_.valid(); ++i) {
    const uint32_t dropsBefore = dropsSoFar_;
    const ssize_t length = socket_.receiveCountingDrops(buffer, kReceiveBufferBytes, dropsSoFar_);
    if (length < 0) {
      const int error = zov::platform::lastSocketError();
      if (zov::platform::isWouldBlock(error)) return 0;
      if (zov::platform::isTransientDatagramError(error)) continue;
      // Anything else means the socket itself is broken: reception ends, and says why.
      setTransportState(false, error);
      stopReceiving();
      return 0;
    }
    countOverflowed(static_cast<uint32_t>(dropsSoFar_ - dropsBefore));  // the count wraps at 2^32
    takeDatagram(buffer, static_cast<size_t>(length));
  }
  return 0;
}

void StreamDecoderUDP::takeDatagram(const uint8_t* datagram, size_t length) {
  if (length < kLeadInBytes) return;
  const StreamHeader header = decodeStreamHeader(datagram);
  if (header.frameNumber != frameNumber_) {
    finishFrame();
    frameNumber_ = header.frameNumber;
  }
  const VideoInfoStruct before = sourceFormat_;
  changeFormat(announcedFormat(header));
  if (!stagingFrame_) {
    countRefused();
    return;
  }
  if (std::memcmp(&before, &sourceFormat_, sizeof before) != 0) {
    rowArrived_.assign(header.height, false);
    rowsArrived_ = 0;
    rowHeld_.assign(header.height, false);
  }
  const DatagramRows rows = datagramRows(header, length);
  const uint64_t row = rowBytes(header);
  std::memcpy(stagingFrame_ + rows.first * row, datagram + kStreamHeaderBytes, rows.count * row);
  for (uint32_t i = rows.first; i < rows.first + rows.count; ++i) {
    if (!rowArrived_[i]) ++rowsArrived_;
    rowArrived_[i] = true;
    rowHeld_[i] = true;
  }
  // Sized once rows of the format come, so that announcing a format alone grows nothing.
  if (rows.count) sizeSocketBuffer(sourceFrameBytes());
}

void StreamDecoderUDP::finishFrame() {
  // A frame of which no row arrived has nothing to show: announcing a format alone costs no conversion.
  if (!stagingFrame_ || rowsArrived_ == 0) return;
  if (rowsArrived_ < rowArrived_.size()) countIncompleteFrame();
  // Rows no datagram has carried since the format changed are black, as in a fresh frame.
  const size_t row = sourceFrameBytes() / rowHeld_.size();
  for (size_t i = 0; i < rowHeld_.size(); ++i) {
    if (rowHeld_[i]) continue;
    std::memset(stagingFrame_ + i * row, 0, row);
    rowHeld_[i] = true;
  }
  publishFrame();
  rowArrived_.assign(rowArrived_.size(), false);
  rowsArrived_ = 0;
}

void StreamDecoderUDP::sizeSocketBuffer(uint64_t frameBytes) {
  if (!socket_.valid() || frameBytes <= bufferSizedFor_) return;
  bufferSizedFor_ = frameBytes;
  const int wanted = wantedDatagramBuffer(frameBytes, kSocketBufferBytes);
  socket_.receiveBuffer(wanted);
  std::lock_guard lock(grantLock_);
  grant_ = {frameBytes, static_cast<uint64_t>(socket_.receiveBufferGranted()), static_cast<uint64_t>(wanted)};
}

std::string StreamDecoderUDP::transportWarning() const {
  std::lock_guard lock(grantLock_);
  if (grant_.frameBytes == 0) return {};
  return datagramBufferWarning(grant_.frameBytes, grant_.granted, grant_.wanted);
}
