/*
 * Sends packed frames to a receiver on the loopback interface, either as UDP datagrams or over one
 * TCP connection. Both ways put the same 12-byte header in front of the pixels. UDP cuts the frame
 * into runs of whole rows, each datagram naming its first row, while TCP sends the frame as one
 * message whose header carries the body size. Constructors throw Failure when they get no socket
 * or connection; later, send returns false when the socket fails.
 */
#include "StreamSender.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "Failure.h"

namespace zov::tool {

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kLeadInBytes = 15;
constexpr size_t kLargestDatagram = 65536;

uint32_t bytesPerPixel(uint32_t depth) { return depth == 0 ? 2 : depth == 1 ? 3 : depth == 2 ? 4 : 1; }

// Multi-byte fields go low byte first whatever the host's byte order: a width of 640 (0x0280)
// becomes 0x80, 0x02. Rows and sides keep only their low 16 bits, so callers must hold sides to
// 65535.
void putHeader(uint8_t* into, uint8_t frameNumber, const VideoInfoStruct& format, uint32_t firstRow, int32_t bodySize) {
  const auto body = static_cast<uint32_t>(bodySize);
  const uint8_t bytes[kHeaderBytes] = {frameNumber,
                                       static_cast<uint8_t>(format.bitDepth),
                                       static_cast<uint8_t>(firstRow),
                                       static_cast<uint8_t>(firstRow >> 8),
                                       static_cast<uint8_t>(format.frameWidth),
                                       static_cast<uint8_t>(format.frameWidth >> 8),
                                       static_cast<uint8_t>(format.frameHeight),
                                       static_cast<uint8_t>(format.frameHeight >> 8),
                                       static_cast<uint8_t>(body),
                                       static_cast<uint8_t>(body >> 8),
                                       static_cast<uint8_t>(body >> 16),
                                       static_cast<uint8_t>(body >> 24)};
  std::copy(bytes, bytes + kHeaderBytes, into);
}

}  // namespace

UdpStreamSender::UdpStreamSender(uint16_t port) : port_(port), socket_(zov::platform::Socket::datagram()) {
  if (!socket_.valid()) throw Failure("cannot open a UDP socket");
  datagram_.resize(kLargestDatagram);
}

bool UdpStreamSender::send(const std::vector<uint8_t>& frame, const VideoInfoStruct& format, uint8_t frameNumber) {
  const size_t rowBytes = size_t{format.frameWidth} * bytesPerPixel(format.bitDepth);
  // At 640 pixels of 4 bytes a row is 2560 bytes, so 65521 / 2560 gives 25 rows; 480 rows then
  // take 20 datagrams, the last with 5.
  const size_t rowsPerDatagram = (kLargestDatagram - kLeadInBytes) / rowBytes;
  if (rowsPerDatagram == 0) throw Failure("a row is longer than a datagram holds; choose a narrower size");
  for (uint32_t row = 0; row < format.frameHeight; row += static_cast<uint32_t>(rowsPerDatagram)) {
    const size_t rows = std::min<size_t>(rowsPerDatagram, format.frameHeight - row);
    putHeader(datagram_.data(), frameNumber, format, row, 0);
    std::copy_n(frame.data() + row * rowBytes, rows * rowBytes, datagram_.data() + kHeaderBytes);
    const size_t length = kLeadInBytes + rows * rowBytes;
    // A full send buffer is waited out; the receiver may still drop what it cannot take.
    while (socket_.sendToLoopback(datagram_.data(), length, port_) < 0) {
      if (zov::platform::lastSocketError() != EAGAIN) return false;
      socket_.waitWritable(100);
    }
  }
  return true;
}

TcpStreamSender::TcpStreamSender(uint16_t port, int zlibLevel) : zlibLevel_(zlibLevel) {
  socket_ = zov::platform::Socket::stream();
  if (!socket_.valid() || !socket_.connectLoopback(port))
    throw Failure("cannot connect to 127.0.0.1:" + std::to_string(port) + " (is the receiver listening?)");
}

// A stream socket may take fewer bytes than offered, so this loops until all are gone. A false
// return can leave a message cut short, so the connection can't be used for another.
bool TcpStreamSender::write(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t sent = socket_.send(bytes, count);
    if (sent > 0) {
      bytes += sent;
      count -= static_cast<size_t>(sent);
    } else if (sent < 0 && zov::platform::lastSocketError() == EAGAIN) {
      socket_.waitWritable(1000);
    } else {
      return false;
    }
  }
  return true;
}

bool TcpStreamSender::send(const std::vector<uint8_t>& frame, const VideoInfoStruct& format, uint8_t frameNumber) {
  if (zlibLevel_ == 0) {
    // Here the 3 bytes beyond the header come before the body; in a compressed message they follow
    // it.
    message_.assign(kLeadInBytes, 0);
    putHeader(message_.data(), frameNumber, format, 0, static_cast<int32_t>(frame.size()));
    return write(message_.data(), message_.size()) && write(frame.data(), frame.size());
  }
  uLongf packed = compressBound(frame.size());
  // Sized for the worst case; compress2 then lowers packed to the bytes really written, and the
  // message is sent at that shorter length.
  message_.resize(kHeaderBytes + packed + 3);
  if (compress2(message_.data() + kHeaderBytes, &packed, frame.data(), frame.size(), zlibLevel_) != Z_OK) return false;
  // A compressed body of exactly the raw size would be taken raw: one more byte of padding tells them apart.
  if (packed == frame.size()) message_[kHeaderBytes + packed++] = 0;
  putHeader(message_.data(), frameNumber, format, 0, static_cast<int32_t>(packed));
  return write(message_.data(), kHeaderBytes + packed + 3);
}

}  // namespace zov::tool
