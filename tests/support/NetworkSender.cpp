/*
 * Plays the sending end of the frame stream for tests: frames become a header plus body bytes,
 * which the senders push through loopback sockets without looking inside. A frame travels either
 * as datagrams of a few rows each, or as one message, raw or zlib-packed. TcpSender needs a
 * successful connect before send.
 */
#include "zov/test/NetworkSender.h"

#include <zlib.h>

#include <chrono>
#include <thread>

namespace zov::test {

using zov::platform::Socket;

Bytes encodeHeader(const WireHeader& header) {
  Bytes bytes(kStreamHeaderBytes);
  encodeStreamHeader(header, bytes.data());
  return bytes;
}

WireHeader headerOf(const Frame& frame, uint8_t frameNumber) {
  return {frameNumber,
          static_cast<uint8_t>(frame.depthCode()),
          0,
          static_cast<uint16_t>(frame.width()),
          static_cast<uint16_t>(frame.height()),
          static_cast<int32_t>(frame.size())};
}

std::vector<Bytes> frameDatagrams(const Frame& frame, uint8_t frameNumber, uint32_t rowsPerDatagram) {
  const size_t rowBytes = frame.size() / frame.height();
  std::vector<Bytes> datagrams;
  // rowsPerDatagram must be above zero or the loop never advances. With 10 rows and 4 per
  // datagram, they start at rows 0, 4 and 8, the last holding 2.
  for (uint32_t row = 0; row < frame.height(); row += rowsPerDatagram) {
    const uint32_t rows = std::min(rowsPerDatagram, frame.height() - row);
    WireHeader header = headerOf(frame, frameNumber);
    header.firstRow = static_cast<uint16_t>(row);
    header.bodySize = 0;
    Bytes datagram = encodeHeader(header);
    datagram.insert(datagram.end(), frame.data() + row * rowBytes, frame.data() + (row + rows) * rowBytes);
    datagram.insert(datagram.end(), 3, 0xEE);  // the trailing bytes every datagram carries
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

Bytes rawMessage(const Frame& frame, uint8_t frameNumber) {
  // Here the three filler bytes come before the pixels, whereas datagrams and zlib messages carry
  // them at the end.
  Bytes body(3, 0xEE);
  body.insert(body.end(), frame.bytes().begin(), frame.bytes().end());
  return message(headerOf(frame, frameNumber), body);
}

Bytes zlibMessage(const Frame& frame, uint8_t frameNumber, int level) {
  // Goes in as the buffer's capacity and comes back as the packed length, which bodySize reports
  // without the filler. A failed compression gives an empty message.
  uLongf size = compressBound(frame.size());
  Bytes packed(size);
  if (compress2(packed.data(), &size, frame.data(), frame.size(), level) != Z_OK) return {};
  packed.resize(size);
  packed.insert(packed.end(), 3, 0xEE);
  WireHeader header = headerOf(frame, frameNumber);
  header.bodySize = static_cast<int32_t>(size);
  return message(header, packed);
}

Bytes message(const WireHeader& header, const Bytes& afterHeader) {
  Bytes bytes = encodeHeader(header);
  bytes.insert(bytes.end(), afterHeader.begin(), afterHeader.end());
  return bytes;
}

UdpSender::UdpSender(uint16_t port) : port_(port), socket_(Socket::datagram()) {}

bool UdpSender::send(const Bytes& datagram) {
  // Loopback drops nothing while the receiver keeps up; a full send buffer only needs a moment.
  for (;;) {
    if (socket_.sendToLoopback(datagram.data(), datagram.size(), port_) == static_cast<ssize_t>(datagram.size()))
      return true;
    if (zov::platform::lastSocketError() != EAGAIN) return false;
    socket_.waitWritable(100);
  }
}

bool TcpSender::connect(uint16_t port) {
  socket_ = Socket::stream();
  return socket_.valid() && socket_.connectLoopback(port);
}

bool TcpSender::send(const Bytes& bytes, size_t piece) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // Caps each write at piece bytes, so 10 bytes with a piece of 4 need at least three calls. A
    // zero-byte result ends the send as a failure.
    const ssize_t moved = socket_.send(bytes.data() + sent, std::min(piece, bytes.size() - sent));
    if (moved > 0) {
      sent += static_cast<size_t>(moved);
    } else if (moved < 0 && zov::platform::lastSocketError() == EAGAIN) {
      if (socket_.waitWritable(10000) != Socket::Readiness::ready) return false;
    } else {
      return false;
    }
  }
  return true;
}

uint16_t freePort(bool stream) {
  Socket probe = stream ? Socket::stream() : Socket::datagram();
  // Binding to port 0 lets the system choose; a return of 0 means the bind failed.
  return probe.bindAny(0) ? probe.localPort() : 0;
}

bool eventually(const std::function<bool()>& done) {
  // Sleeps at least 20 seconds in total before giving up, then checks once more after the last
  // sleep.
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace zov::test
