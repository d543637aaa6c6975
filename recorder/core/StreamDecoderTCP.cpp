#include "zov/recorder/StreamDecoderTCP.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "NetworkSetup.h"
#include "zov/platform/Message.h"
#include "zov/recorder/FrameInflate.h"

using zov::platform::Socket;

namespace {

// Waiting for data returns as soon as some arrives; the limit only bounds how long a close or a new
// port waits for the receive lock.
constexpr int kPollWaitMs = 10;
constexpr auto kPauseWithoutListener = std::chrono::milliseconds(20);
// Inside a body the receive thread wakes for this much at a time, or for what the body still lacks:
// a wake-up per segment of a few kilobytes would cost more than the copy of its bytes.
constexpr int64_t kBodyWakeBytes = 256 * 1024;

}  // namespace

StreamDecoderTCP::StreamDecoderTCP(const VideoInfoStruct& outputFormat, std::string bindHost, DecoderClock clock)
    : StreamDecoder(outputFormat, true), bindHost_(std::move(bindHost)), clock_(std::move(clock)) {
  receiveBuffer_.resize(kReceiveBufferBytes);
  socketsStarted_ = zov::platform::startSockets();
  if (!socketsStarted_) {
    zov::platform::showMessage("StreamDecoderTCP", "Couldn't open WSock32 2.2");
    return;
  }
  startReceiveThread();
}

StreamDecoderTCP::~StreamDecoderTCP() {
  stopReceiveThread();
  client_.close();
  listener_.close();
  freeResources();
  if (socketsStarted_) zov::platform::stopSockets();
}

void StreamDecoderTCP::freeResources() { receiveBuffer_ = {}; }

void StreamDecoderTCP::open(uint16_t channel) {
  const zov::platform::HostAddress host = zov::platform::resolveHost(bindHost_);
  if (!host.found) {
    setTransportState(false, host.errorCode);
    zov::platform::showMessage(kInletCaption, unresolvedHostText(bindHost_, host.error));
    return;
  }
  listener_ = Socket::stream();
  if (!listener_.valid()) {
    setTransportState(false, zov::platform::lastSocketError());
    zov::platform::showMessage(kInletCaption, "Couldn't open socket");
    return;
  }
  // Without it the port stays refused for a minute after we closed a connection on it.
  listener_.reuseAddress();
  // Accepted connections inherit the listener's buffer, and only a buffer set before listen is honoured.
  // A smaller buffer costs a stream only speed, never data: what the system grants is taken silently.
  listener_.receiveBuffer(kSocketBufferBytes);
  if (!listener_.bindTo(host.address, portOfChannel(channel))) {
    const int error = zov::platform::lastSocketError();
    listener_.close();
    setTransportState(false, error);
    zov::platform::showMessage(kInletCaption, bindFailureText(channel, error));
    return;
  }
  if (!listener_.listen(kBacklog)) {
    setTransportState(false, zov::platform::lastSocketError());
    listener_.close();
    return;
  }
  channel_ = channel;
  setTransportState(true, 0);
}

void StreamDecoderTCP::close() {
  listener_.close();
  endConnection();
  setTransportState(false, transportState().lastError);
}

void StreamDecoderTCP::endConnection() {
  client_.close();
  wakeBytes_ = 1;
  inBody_ = false;
  leadInBytes_ = 0;
  bodyReceived_ = 0;
}

bool StreamDecoderTCP::poll(int /*argument*/) {
  if (!listener_.valid()) {
    pauseReceiving(kPauseWithoutListener);
    return false;
  }
  if (client_.valid() && clock_() - lastMessage_ >= kIdleLimit) {
    // Completing no message for so long, it holds the port from every other sender: let the next in.
    countIdleDropped();
    endConnection();
  }
  if (client_.valid()) {
    const int wake = inBody_ ? static_cast<int>(std::min(header_.bodySize - bodyReceived_, kBodyWakeBytes)) : 1;
    if (wake != wakeBytes_ && client_.wakeAtLeast(wake)) wakeBytes_ = wake;
  }
  // One sender at a time: further connections wait in the backlog until this one ends.
  const Socket& watched = client_.valid() ? client_ : listener_;
  const Socket::Readiness readiness = watched.waitReadable(kPollWaitMs);
  // A threshold the sender cannot reach must not stall the body: after a wait, read what is there.
  const bool readAnyway = readiness == Socket::Readiness::timeout && client_.valid() && wakeBytes_ > 1;
  if (readiness != Socket::Readiness::ready && !readAnyway) return false;
  if (!client_.valid()) {
    client_ = listener_.accept();
    lastMessage_ = clock_();
    return false;
  }
  return true;
}

bool StreamDecoderTCP::readFailed(ssize_t bytes) {
  if (bytes > 0 || bytes == kNoDataYet) return false;
  const int error = bytes < 0 ? zov::platform::lastSocketError() : 0;
  if (bytes < 0 && zov::platform::isWouldBlock(error)) return false;
  // The sender closed or the connection broke: listen for the next sender.
  if (error) setTransportState(listener_.valid(), error);
  endConnection();
  return true;
}

int StreamDecoderTCP::receive(uint8_t* /*buffer*/) {
  if (!client_.valid()) return 0;
  step([](void* client, uint8_t* into, size_t asked) { return static_cast<Socket*>(client)->receive(into, asked); },
       &client_);
  return 0;
}

void StreamDecoderTCP::takeBytes(const uint8_t* bytes, size_t size) {
  struct Pending {
    const uint8_t* bytes;
    size_t size;
  } pending{bytes, size};
  // Every step asks for at least one byte, so the bytes run out.
  while (pending.size > 0) {
    step(
        [](void* source, uint8_t* into, size_t asked) {
          auto& from = *static_cast<Pending*>(source);
          // Nothing left is "no data yet", as on a non-blocking socket, never the sender closing.
          if (from.size == 0) return kNoDataYet;
          const size_t taken = std::min(asked, from.size);
          std::memcpy(into, from.bytes, taken);
          from.bytes += taken;
          from.size -= taken;
          return static_cast<ssize_t>(taken);
        },
        &pending);
  }
}

void StreamDecoderTCP::takeDisconnect() { readFailed(0); }

void StreamDecoderTCP::step(Read read, void* source) {
  if (!inBody_) {
    const ssize_t got = read(source, receiveBuffer_.data() + leadInBytes_, kLeadInBytes - leadInBytes_);
    if (readFailed(got) || got <= 0) return;
    leadInBytes_ += static_cast<size_t>(got);
    if (leadInBytes_ < kLeadInBytes) return;
    takeLeadIn();
    if (!inBody_) return;
  }
  readBody(read, source);
}

void StreamDecoderTCP::takeLeadIn() {
  leadInBytes_ = 0;
  header_ = decodeStreamHeader(receiveBuffer_.data());
  // No message has an empty or negative body: whatever follows cannot be found again.
  if (header_.bodySize < 1) {
    endConnection();
    return;
  }
  inBody_ = true;
  bodyReceived_ = 0;
  if (header_.frameNumber != frameNumber_) {
    if (stagingWhole_) publishFrame();
    frameNumber_ = header_.frameNumber;
  }
  const VideoInfoStruct before = sourceFormat_;
  changeFormat(announcedFormat(header_));
  const uint64_t raw = rawFrameBytes(header_);
  if (std::memcmp(&before, &sourceFormat_, sizeof before) != 0) {
    stagingWhole_ = false;  // nothing of the new format is held yet
    // Real senders' compressed noise can be larger than the frame; the cap on raw frames bounds it.
    largestBody_ = stagingFrame_ ? std::max<size_t>(kLargestBody, largestCompressedFrame(raw)) : kLargestBody;
    if (receiveBuffer_.size() < kLeadInBytes + largestBody_) receiveBuffer_.resize(kLeadInBytes + largestBody_);
  }
  const auto size = static_cast<uint64_t>(header_.bodySize);
  if (!stagingFrame_) {
    countRefused();
    target_ = BodyTarget::discard;  // read anyway, so the stream stays aligned
  } else if (size == raw) {
    target_ = BodyTarget::staging;
  } else if (size <= largestBody_) {
    target_ = BodyTarget::buffer;
  } else {
    target_ = BodyTarget::discard;
  }
}

void StreamDecoderTCP::readBody(Read read, void* source) {
  const auto missing = static_cast<size_t>(header_.bodySize - bodyReceived_);
  uint8_t* into = receiveBuffer_.data() + kLeadInBytes;
  size_t asked = missing;
  switch (target_) {
    case BodyTarget::staging: into = stagingFrame_ + bodyReceived_; break;
    case BodyTarget::buffer: into += bodyReceived_; break;
    case BodyTarget::discard: asked = std::min(missing, receiveBuffer_.size() - kLeadInBytes); break;
  }
  const ssize_t got = read(source, into, asked);
  if (readFailed(got) || got <= 0) return;
  if (target_ == BodyTarget::staging) stagingWhole_ = false;  // torn until the last byte is in
  bodyReceived_ += got;
  if (bodyReceived_ == header_.bodySize) finishBody();
}

void StreamDecoderTCP::finishBody() {
  inBody_ = false;
  switch (target_) {
    case BodyTarget::staging:
      stagingWhole_ = true;
      publishFrame();
      break;
    case BodyTarget::buffer: {
      // The zlib stream starts in the lead-in's last three bytes.
      stagingWhole_ = inflateFrame(receiveBuffer_.data() + kStreamHeaderBytes, static_cast<size_t>(header_.bodySize),
                                   stagingFrame_, static_cast<size_t>(rawFrameBytes(header_)));
      if (stagingWhole_)
        publishFrame();
      else
        countDiscardedBody();
      break;
    }
    case BodyTarget::discard: countDiscardedBody(); break;
  }
  lastMessage_ = clock_();
  ++frameNumber_;
}
