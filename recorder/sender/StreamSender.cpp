/*
 * Puts stream headers in front of frames and pushes them through a socket. The UDP sender cuts a
 * frame into datagrams of whole rows, each with a header giving its first row, while the TCP
 * sender writes one header and then the whole frame, raw or zlib-compressed. Each sender reuses
 * one buffer between calls, so calls on the same object must not overlap.
 */
#include "zov/sender/StreamSender.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "zov/recorder/StreamMessage.h"

namespace zov::sender {

namespace {

// Takes the highest byte first: 0x7F000001 gives 127.0.0.1.
std::string dotted(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

StreamHeader headerOf(const VideoInfoStruct& format, uint8_t frameNumber, uint32_t firstRow, size_t bodySize) {
  return {frameNumber,
          static_cast<uint8_t>(format.bitDepth),
          static_cast<uint16_t>(firstRow),
          static_cast<uint16_t>(format.frameWidth),
          static_cast<uint16_t>(format.frameHeight),
          static_cast<int32_t>(bodySize)};
}

}  // namespace

UdpStreamSender::UdpStreamSender(uint32_t address, uint16_t port)
    : address_(address), port_(port), socket_(zov::platform::Socket::datagram()) {
  if (!socket_.valid()) throw std::runtime_error("cannot open a UDP socket");
  datagram_.resize(kLargestDatagram);
}

// True means that each datagram was handed to the socket, not that it arrived. After a false,
// earlier rows of the frame may already be out.
bool UdpStreamSender::send(const std::vector<uint8_t>& frame, const VideoInfoStruct& format, uint8_t frameNumber) {
  const size_t rowBytes = size_t{format.frameWidth} * bytesPerPixel(format.bitDepth);
  const size_t rows = rowsPerDatagram(rowBytes);
  if (rows == 0) throw std::runtime_error("a row is longer than a datagram holds; choose a narrower size");
  for (uint32_t row = 0; row < format.frameHeight; row += static_cast<uint32_t>(rows)) {
    // The last datagram may carry fewer rows: 240 rows at 100 per datagram go out as 100, 100 and
    // 40.
    const size_t carried = std::min<size_t>(rows, format.frameHeight - row);
    encodeStreamHeader(headerOf(format, frameNumber, row, 0), datagram_.data());
    std::copy_n(frame.data() + row * rowBytes, carried * rowBytes, datagram_.data() + kStreamHeaderBytes);
    const size_t length = kLeadInBytes + carried * rowBytes;
    // A full send buffer is waited out; the receiver may still drop what it cannot take.
    while (socket_.sendTo(datagram_.data(), length, address_, port_) < 0) {
      if (!zov::platform::isWouldBlock(zov::platform::lastSocketError())) return false;
      socket_.waitWritable(100);
    }
  }
  return true;
}

TcpStreamSender::TcpStreamSender(uint32_t address, uint16_t port, int zlibLevel) : zlibLevel_(zlibLevel) {
  socket_ = zov::platform::Socket::stream();
  if (!socket_.valid() || !socket_.connectTo(address, port))
    throw std::runtime_error("cannot connect to " + dotted(address) + ":" + std::to_string(port) +
                             " (is the receiver listening?)");
}

// A stream socket may take only part of the bytes, so the loop moves on by what was sent until
// nothing is left.
bool TcpStreamSender::write(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t sent = socket_.send(bytes, count);
    if (sent > 0) {
      bytes += sent;
      count -= static_cast<size_t>(sent);
    } else if (sent < 0 && zov::platform::isWouldBlock(zov::platform::lastSocketError())) {
      socket_.waitWritable(1000);
    } else {
      return false;
    }
  }
  return true;
}

bool TcpStreamSender::send(const std::vector<uint8_t>& frame, const VideoInfoStruct& format, uint8_t frameNumber) {
  if (zlibLevel_ == 0) {
    message_.assign(kLeadInBytes, 0);
    encodeStreamHeader(headerOf(format, frameNumber, 0, frame.size()), message_.data());
    // The frame goes out straight from the caller's vector, without a copy; if the header fails,
    // the body is not tried.
    return write(message_.data(), message_.size()) && write(frame.data(), frame.size());
  }
  // compressBound gives the worst case, so compress2 cannot run out of room; the call then
  // replaces packed with the real size.
  uLongf packed = compressBound(frame.size());
  message_.resize(kStreamHeaderBytes + packed + 3);
  if (compress2(message_.data() + kStreamHeaderBytes, &packed, frame.data(), frame.size(), zlibLevel_) != Z_OK)
    return false;
  // A compressed body of exactly the raw size would be taken raw: one more byte of padding tells them apart.
  if (packed == frame.size()) message_[kStreamHeaderBytes + packed++] = 0;
  // Encoded only now because the header carries the final body size, including that extra byte.
  encodeStreamHeader(headerOf(format, frameNumber, 0, packed), message_.data());
  return write(message_.data(), kStreamHeaderBytes + packed + 3);
}

}  // namespace zov::sender
