// Loopback senders for the network receivers' tests: messages written with the stream format's
// encoder, UDP datagrams in any order or with gaps, TCP messages raw or zlib, in any pieces, with lying
// sizes, cut short or disconnected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "zov/platform/Socket.h"
#include "zov/recorder/StreamMessage.h"
#include "zov/test/Frame.h"

namespace zov::test {

using Bytes = std::vector<uint8_t>;

using WireHeader = StreamHeader;

// The 12 header bytes, little-endian.
Bytes encodeHeader(const WireHeader& header);
WireHeader headerOf(const Frame& frame, uint8_t frameNumber);

// The datagrams of one frame, rowsPerDatagram rows each (the last may carry fewer), in row order.
std::vector<Bytes> frameDatagrams(const Frame& frame, uint8_t frameNumber, uint32_t rowsPerDatagram);

// A raw message: header, three filler bytes, the frame.
Bytes rawMessage(const Frame& frame, uint8_t frameNumber);
// A compressed message: header, the zlib stream of the frame at level, three filler bytes.
Bytes zlibMessage(const Frame& frame, uint8_t frameNumber, int level);
// Any message: header (its bodySize as given) followed by these bytes.
Bytes message(const WireHeader& header, const Bytes& afterHeader);

class UdpSender {
 public:
  explicit UdpSender(uint16_t port);
  // False when the system refused the datagram.
  bool send(const Bytes& datagram);

 private:
  uint16_t port_;
  zov::platform::Socket socket_;
};

class TcpSender {
 public:
  // Connects to 127.0.0.1:port.
  bool connect(uint16_t port);
  // Writes all bytes, in pieces of at most piece bytes; false when the connection fails.
  bool send(const Bytes& bytes, size_t piece = SIZE_MAX);
  void close() { socket_.close(); }
  bool connected() const { return socket_.valid(); }

 private:
  zov::platform::Socket socket_;
};

// A port nobody on this machine uses right now (picked by the system; another process may take it
// before the caller does, so callers retry).
uint16_t freePort(bool stream);

// Waits until done() holds, checking every millisecond; false after a generous limit, so a fault
// fails the test instead of hanging it.
bool eventually(const std::function<bool()>& done);

}  // namespace zov::test
