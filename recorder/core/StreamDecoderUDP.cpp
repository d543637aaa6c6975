/*
 * Turns UDP datagrams into frames: poll waits for one, receive reads it, and takeDatagram copies
 * its rows into the staging frame. No datagram marks the end of a frame, so finishFrame runs when
 * a different frame number arrives, and the newest frame stays unpublished until its successor
 * begins. Lost rows don't hold a frame back; they only make it count as incomplete.
 */
#include "zov/recorder/StreamDecoderUDP.h"

#include <cerrno>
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

// Errors a datagram socket reports about one datagram or a passing shortage, not about itself.
bool isTransient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNREFUSED || error == ECONNRESET ||
         error == ENOBUFS || error == ENOMEM;
}

}  // namespace

StreamDecoderUDP::StreamDecoderUDP(const VideoInfoStruct& outputFormat) : StreamDecoder(outputFormat, true) {
  // Sized before the thread starts, because receive asks for this many bytes; a UDP length field
  // cannot exceed 65535, so no datagram is cut short.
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
  socket_ = Socket::datagram();
  if (!socket_.valid()) {
    setTransportState(false, zov::platform::lastSocketError());
    zov::platform::showMessage(kInletCaption, "Couldn't open socket");
    return;
  }
  requestReceiveBuffer(socket_, kSocketBufferBytes);
  if (!socket_.bindAny(portOfChannel(channel))) {
    // Read before close, which may overwrite the system's last error.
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
  const ssize_t length = socket_.receive(buffer, kReceiveBufferBytes);
  if (length < 0) {
    const int error = zov::platform::lastSocketError();
    if (isTransient(error)) return 0;
    // Anything else means the socket itself is broken: reception ends, and says why.
    setTransportState(false, error);
    stopReceiving();
    return 0;
  }
  takeDatagram(buffer, static_cast<size_t>(length));
  return 0;
}

void StreamDecoderUDP::takeDatagram(const uint8_t* datagram, size_t length) {
  if (length < kLeadInBytes) return;
  const StreamHeader header = parseStreamHeader(datagram);
  if (header.frameNumber != frameNumber_) {
    // Must come before changeFormat: the finished frame still has to be converted from its own
    // source format.
    finishFrame();
    frameNumber_ = header.frameNumber;
  }
  const VideoInfoStruct before = sourceFormat_;
  changeFormat(announcedFormat(header));
  if (!stagingFrame_) return;
  // A format change within a frame voids the rows counted so far, which belonged to the old
  // layout; the size test also sets up the map for the first frame.
  if (std::memcmp(&before, &sourceFormat_, sizeof before) != 0 || rowArrived_.size() != header.height) {
    rowArrived_.assign(header.height, false);
    rowsArrived_ = 0;
  }
  const DatagramRows rows = datagramRows(header, length);
  const uint64_t row = rowBytes(header);
  std::memcpy(stagingFrame_ + rows.first * row, datagram + kStreamHeaderBytes, rows.count * row);
  for (uint32_t i = rows.first; i < rows.first + rows.count; ++i) {
    // A repeated row is copied again but counted once: rows 0 to 3 followed by 2 to 5 make 6, not
    // 8.
    if (!rowArrived_[i]) ++rowsArrived_;
    rowArrived_[i] = true;
  }
}

void StreamDecoderUDP::finishFrame() {
  if (stagingFrame_ && rowsArrived_ < rowArrived_.size()) countIncompleteFrame();
  publishFrame();
  rowArrived_.assign(rowArrived_.size(), false);
  rowsArrived_ = 0;
}
