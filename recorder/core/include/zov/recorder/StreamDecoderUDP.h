// The datagram transport: one UDP socket on a port of all local addresses, read on the receive
// thread; frames are reassembled from the whole rows each datagram carries.
#pragma once

#include <cstddef>
#include <vector>

#include "zov/platform/Socket.h"
#include "zov/recorder/StreamDecoder.h"

class StreamDecoderUDP final : public StreamDecoder {
 public:
  static constexpr size_t kReceiveBufferBytes = 65536;
  static constexpr int kSocketBufferBytes = 2097152;

  explicit StreamDecoderUDP(const VideoInfoStruct& outputFormat);
  ~StreamDecoderUDP() override;

  // The assembly of one datagram of length bytes, apart from the socket. The receive thread calls it;
  // a caller of its own must keep the receiver without a socket meanwhile.
  void takeDatagram(const uint8_t* datagram, size_t length);

 protected:
  void freeResources() override;
  void open(uint16_t channel) override;
  void close() override;
  bool poll(int argument) override;
  int receive(uint8_t* buffer) override;

 private:
  // Publishes the frame assembled so far, counting it when some of its rows never arrived.
  void finishFrame();

  zov::platform::Socket socket_;
  std::vector<bool> rowArrived_;  // of the frame being assembled
  uint32_t rowsArrived_ = 0;
};
