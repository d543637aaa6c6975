// The connection transport: listens on a port of one local address (all by default), takes one sender
// at a time and reads its messages (15-byte lead-in, then a raw or zlib-compressed body) on the receive
// thread. A sender that completes no message for kIdleLimit is dropped, so it cannot keep others out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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
  static constexpr std::chrono::milliseconds kIdleLimit{5000};

  // bindHost: the local address (name or dotted quad) to listen on; empty for every address.
  explicit StreamDecoderTCP(const VideoInfoStruct& outputFormat, std::string bindHost = {},
                            DecoderClock clock = steadyMilliseconds);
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

  // Reads of at most the asked bytes from the connection: the count read, 0 when the sender closed,
  // kNoDataYet, or -1 with the error in lastSocketError(), as recv answers.
  using Read = ssize_t (*)(void* source, uint8_t* into, size_t asked);
  static constexpr ssize_t kNoDataYet = -2;
  // One read of the lead-in or the body, and what it completes.
  void step(Read read, void* source);
  void takeLeadIn();
  void readBody(Read read, void* source);
  void finishBody();
  void endConnection();
  // False for a read that found no data yet.
  bool readFailed(ssize_t bytes);

  const std::string bindHost_;
  const DecoderClock clock_;
  std::chrono::milliseconds lastMessage_{};  // when the connection began or last completed a message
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
