// The connection transport: listens on a port of all local addresses, takes one sender at a time
// and reads its messages (15-byte lead-in, then a raw or zlib-compressed body) on the receive thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zov/platform/Socket.h"
#include "zov/recorder/StreamDecoder.h"
#include "zov/recorder/StreamMessage.h"

class StreamDecoderTCP final : public StreamDecoder {
 public:
  static constexpr size_t kReceiveBufferBytes = 2457600;
  // The largest compressed body every format accepts; larger formats accept what zlib may need.
  static constexpr size_t kLargestBody = kReceiveBufferBytes - kLeadInBytes;
  static constexpr int kSocketBufferBytes = 2457600;
  static constexpr int kBacklog = 1;

  explicit StreamDecoderTCP(const VideoInfoStruct& outputFormat);
  ~StreamDecoderTCP() override;

  // The reading of a connection's bytes, apart from the socket: takeBytes as if they had just arrived,
  // takeDisconnect as if the sender had closed. A caller of its own must keep the receiver without a
  // port meanwhile.
  void takeBytes(const uint8_t* bytes, size_t size);
  void takeDisconnect();

 protected:
  void freeResources() override;
  void open(uint16_t channel) override;
  void close() override;
  bool poll(int argument) override;
  // Reads into the receive buffer, which a format change may grow: the argument is not used.
  int receive(uint8_t* buffer) override;

 private:
  // Where the body of the current message goes.
  enum class BodyTarget { staging, buffer, discard };

  // Reads of at most the asked bytes from the connection: the count read, 0 when the sender closed, or
  // below 0 with the error in lastSocketError(), as recv answers.
  using Read = ssize_t (*)(void* source, uint8_t* into, size_t asked);
  // One read of the lead-in or the body, and what it completes.
  void step(Read read, void* source);
  void takeLeadIn();
  void readBody(Read read, void* source);
  void finishBody();
  void endConnection();
  // False for a read that found no data yet.
  bool readFailed(ssize_t bytes);

  zov::platform::Socket listener_;
  zov::platform::Socket client_;
  bool inBody_ = false;
  int64_t bodyReceived_ = 0;
  size_t leadInBytes_ = 0;
  StreamHeader header_;
  BodyTarget target_ = BodyTarget::discard;
  size_t largestBody_ = kLargestBody;
  // False while the staging frame holds a torn body or a failed inflate, which is never published.
  bool stagingWhole_ = true;
  bool socketsStarted_ = false;
  int wakeBytes_ = 1;  // the connection's wake-up threshold, as last set
};
