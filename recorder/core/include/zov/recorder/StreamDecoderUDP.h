// The datagram transport: one UDP socket on a port of one local address (all by default), read on the
// receive thread; frames are reassembled from the whole rows each datagram carries.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "zov/platform/Socket.h"
#include "zov/recorder/StreamDecoder.h"

class StreamDecoderUDP final : public StreamDecoder {
 public:
  static constexpr size_t kReceiveBufferBytes = 65536;
  // The socket receive buffer asked for before any frame's size is known.
  static constexpr int kSocketBufferBytes = 2097152;

  // bindHost: the local address (name or dotted quad) to receive on; empty for every address.
  explicit StreamDecoderUDP(const VideoInfoStruct& outputFormat, std::string bindHost = {});
  ~StreamDecoderUDP() override;

  // The assembly of one datagram of length bytes, apart from the socket. The receive thread calls it;
  // a caller of its own must keep the receiver without a socket meanwhile.
  void takeDatagram(const uint8_t* datagram, size_t length);

  // Says so when the system holds the socket's receive buffer below one frame of the format received.
  std::string transportWarning() const override;

 protected:
  void freeResources() override;
  void open(uint16_t channel) override;
  void close() override;
  bool poll(int argument) override;
  int receive(uint8_t* buffer) override;

 private:
  // Publishes the frame assembled so far, counting it when some of its rows never arrived.
  void finishFrame();
  // Asks for a receive buffer of two frames of the format just published, once per larger format.
  void sizeSocketBuffer(uint64_t frameBytes);

  const std::string bindHost_;
  zov::platform::Socket socket_;
  uint32_t dropsSoFar_ = 0;       // the system's count of datagrams it dropped on this socket
  std::vector<bool> rowArrived_;  // of the frame being assembled
  uint32_t rowsArrived_ = 0;
  // Rows written since the last format change; the others are cleared before a frame is published,
  // so a format change costs nothing until a frame of it arrives.
  std::vector<bool> rowHeld_;
  uint64_t bufferSizedFor_ = 0;  // frame bytes the socket's buffer was last asked to hold

  struct BufferGrant {
    uint64_t frameBytes = 0;
    uint64_t granted = 0;
    uint64_t wanted = 0;
  };
  mutable std::mutex grantLock_;
  BufferGrant grant_;
};
