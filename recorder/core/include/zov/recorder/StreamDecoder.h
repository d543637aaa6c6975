// The receiver: takes frames from a transport, converts each to the recording format and hands the
// newest one to the consumer through a double buffer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zov/VideoInfo.h"
#include "zov/platform/Event.h"
#include "zov/platform/ThreadCpuClock.h"
#include "zov/recorder/FrameConverter.h"

namespace zov::recorder {

// An allocator that leaves bytes uninitialised where a container would zero them: a receive buffer is
// always written before it is read, and a large one then costs no page touches until data arrives.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using ReceiveBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// Transport kinds of createDecoder.
constexpr uint32_t kDecoderUdp = 1;
constexpr uint32_t kDecoderTcp = 2;
constexpr uint32_t kDecoderMemory = 3;

// The channel value of a port: its two bytes swapped (the port in network byte order read back as a
// little-endian number), so port 30000 (0x7530) gives 0x3075.
constexpr uint16_t channelOfPort(uint16_t port) { return static_cast<uint16_t>((port >> 8) | (port << 8)); }

// The largest source frame a network sender may make us hold: one header could otherwise announce
// 65535 x 65535 pixels.
constexpr uint64_t kMaxSourceFrameBytes = uint64_t{256} << 20;

// How long a receiver waits for the consumer to give the front buffer back before it drops a frame:
// more than one copy of the largest recording frame takes.
constexpr std::chrono::milliseconds kFrontCopyWait{20};

// The time a receiver's limits are measured in (a sender's silence, how often a block's name is looked
// at again): the steady clock's, or one a test moves itself.
using DecoderClock = std::function<std::chrono::milliseconds()>;
std::chrono::milliseconds steadyMilliseconds();

// What a receiver has done so far, for the user and for tests.
struct DecoderCounters {
  uint64_t published = 0;    // frames converted and swapped to the front
  uint64_t dropped = 0;      // frames converted while the consumer held the front buffer past kFrontCopyWait
  uint64_t incomplete = 0;   // frames published with rows that no datagram carried
  uint64_t discarded = 0;    // message bodies read and thrown away
  uint64_t overflowed = 0;   // datagrams the system dropped because the socket's receive buffer was full
  uint64_t refused = 0;      // datagrams or messages of a format that cannot be recorded (depth, size)
  uint64_t idleDropped = 0;  // connections ended because they completed no message for too long
};

// Whether the transport is open, and the system error that last ended or refused it (0: none).
struct TransportState {
  bool open = false;
  int lastError = 0;
};

class StreamDecoder {
 public:
  virtual ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Consumer side, all from one thread. True when a frame was published since the last call
  // (several frames published in between count once).
  bool newFrameAvailable();
  // The newest frame in the output format, or none; valid until releaseFrame(), which must follow.
  const uint8_t* getFrame(int pollArgument);
  virtual void releaseFrame();

  // Reopens the transport for a new channel value; the channel already in use changes nothing.
  void setPort(uint16_t channel);

  // The format the sender announces, as the user interface shows it; 0 while there is no converter.
  // Safe from any thread.
  uint32_t sourceWidth() const;
  uint32_t sourceHeight() const;
  uint32_t sourceBitsPerPixel() const;

  const VideoInfoStruct& outputFormat() const { return outputFormat_; }

  // Safe from any thread.
  DecoderCounters counters() const;
  // Processor time the receive thread has used so far (0 without one): what a receiver costs the machine.
  std::chrono::nanoseconds receiveThreadCpuTime() const;
  TransportState transportState() const;
  // What the user should know about the transport, such as a receive buffer the system caps below one
  // frame and the setting that raises it; empty when there is nothing to say. Safe from any thread.
  virtual std::string transportWarning() const { return {}; }

  // Lowers the largest source frame a network transport takes (fuzzing keeps memory bounded so);
  // applies from the next format change.
  void setMaxSourceFrameBytes(uint64_t bytes) { maxSourceFrameBytes_ = bytes; }
  // Bytes held for the staging frame: it grows to the largest format seen and never shrinks, so a sender
  // flipping between formats costs no allocation and no clearing. Receive thread (or its stand-in) only.
  size_t stagingCapacity() const { return stagingStorage_.size(); }

 protected:
  StreamDecoder(const VideoInfoStruct& outputFormat, bool threaded);

  virtual void freeResources() = 0;
  virtual void open(uint16_t channel) = 0;
  virtual void close() = 0;
  // True when data is waiting; may wait briefly.
  virtual bool poll(int argument) = 0;
  // Consumes what is waiting, assembles, publishes. The result is not used.
  virtual int receive(uint8_t* buffer) = 0;

  // A format announced by the sender: when it differs from sourceFormat in any field, the converter
  // is rebuilt for it and (network transports) the staging frame points at enough bytes for it. Those
  // bytes are not cleared: a transport fills what it publishes.
  void changeFormat(const VideoInfoStruct& announced);
  bool hasConverter() const { return converter_ != nullptr; }
  // Bytes of one frame in the source format; 0 without a converter.
  size_t sourceFrameBytes() const;
  // Converts the staging frame into the back buffer and swaps it to the front; without a converter
  // or staging frame nothing is swapped or signalled, so the consumer keeps the last real frame.
  void publishFrame();
  // The two steps of publishFrame, for a transport that must guard the conversion on its own.
  bool convertStagingFrame();
  void publishConvertedFrame();

  // Ends the receive loop from inside it; the loop then closes the transport.
  void stopReceiving() { running_ = false; }
  // Waits on the receive thread while there is nothing to watch; stopping the thread ends the wait.
  // The pause is taken after the receive lock is given back, so a new port never waits behind it.
  void pauseReceiving(std::chrono::milliseconds pause) { pauseWanted_ = pause; }
  void countIncompleteFrame() { ++incomplete_; }
  void countDiscardedBody() { ++discarded_; }
  void countOverflowed(uint64_t datagrams) { overflowed_ += datagrams; }
  void countRefused() { ++refused_; }
  void countIdleDropped() { ++idleDropped_; }
  void setTransportState(bool open, int lastError);

  // Network transports start the receive loop last in their constructors and stop it first in their
  // destructors, while the transport is still whole.
  void startReceiveThread();
  void stopReceiveThread();

  VideoInfoStruct sourceFormat_{};
  uint8_t* stagingFrame_ = nullptr;  // one frame in the source format
  ReceiveBuffer stagingStorage_;     // network transports own their staging frame here
  ReceiveBuffer receiveBuffer_;      // the transport's raw receive buffer
  uint16_t channel_ = 0;
  uint8_t frameNumber_ = 0;

 private:
  struct ShownFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
  };

  void receiveThread();

  const bool threaded_;
  const VideoInfoStruct outputFormat_;
  std::unique_ptr<FrameConverter> converter_;
  std::atomic<bool> running_ = true;
  std::thread thread_;
  std::atomic<bool> hasReceiveClock_ = false;
  zov::platform::ThreadCpuClock receiveClock_;
  zov::platform::Event receiveLock_{true};
  zov::platform::Event frontLock_{true};
  zov::platform::Event frameReady_{false};
  zov::platform::Event stopWake_{false};
  std::chrono::milliseconds pauseWanted_{0};  // the receive thread's alone
  std::vector<uint8_t> bufferA_;
  std::vector<uint8_t> bufferB_;
  uint8_t* frontFrame_;
  uint8_t* backFrame_;
  mutable std::mutex shownLock_;
  ShownFormat shown_;
  std::atomic<uint64_t> maxSourceFrameBytes_ = kMaxSourceFrameBytes;
  std::atomic<uint64_t> published_ = 0;
  std::atomic<uint64_t> dropped_ = 0;
  std::atomic<uint64_t> incomplete_ = 0;
  std::atomic<uint64_t> discarded_ = 0;
  std::atomic<uint64_t> overflowed_ = 0;
  std::atomic<uint64_t> refused_ = 0;
  std::atomic<uint64_t> idleDropped_ = 0;
  std::atomic<bool> transportOpen_ = false;
  std::atomic<int> lastError_ = 0;
};

// A receiver of the given transport kind recording in outputFormat; none for an unknown kind, a
// transport not built yet, or an output format no frame can have. A network receiver binds bindHost
// (every address when empty).
std::unique_ptr<StreamDecoder> createDecoder(const VideoInfoStruct& outputFormat, uint32_t kind,
                                             const std::string& bindHost = {});

}  // namespace zov::recorder
