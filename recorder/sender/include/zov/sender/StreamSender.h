// Frames written as the recorder's network receivers read them: datagrams of whole rows, or
// messages with a raw or zlib-compressed body, to a host and port.
#pragma once

#include <cstdint>
#include <vector>

#include "zov/VideoInfo.h"
#include "zov/platform/Socket.h"

namespace zov::sender {

class StreamSender {
 public:
  virtual ~StreamSender() = default;
  // False when the connection failed; the caller stops. Throws std::runtime_error for a format the
  // messages cannot carry.
  virtual bool send(const std::vector<uint8_t>& frame, const VideoInfoStruct& format, uint8_t frameNumber) = 0;
};

class UdpStreamSender final : public StreamSender {
 public:
  // address in host byte order. Throws std::runtime_error when no socket can be had.
  UdpStreamSender(uint32_t address, uint16_t port);
  bool send(const std::vector<uint8_t>& frame, const VideoInfoStruct& format, uint8_t frameNumber) override;

 private:
  uint32_t address_;
  uint16_t port_;
  zov::platform::Socket socket_;
  std::vector<uint8_t> datagram_;
};

class TcpStreamSender final : public StreamSender {
 public:
  // zlibLevel 0 sends raw bodies. Connects at once, waiting for the receiver to listen; throws
  // std::runtime_error when it cannot.
  TcpStreamSender(uint32_t address, uint16_t port, int zlibLevel);
  bool send(const std::vector<uint8_t>& frame, const VideoInfoStruct& format, uint8_t frameNumber) override;

 private:
  bool write(const uint8_t* bytes, size_t count);

  int zlibLevel_;
  zov::platform::Socket socket_;
  std::vector<uint8_t> message_;
};

}  // namespace zov::sender
