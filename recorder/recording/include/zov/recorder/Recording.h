// One receiving and recording session of zovCorvid, without a user interface: the dialog and the
// headless mode both drive it. Ticks come from the periodic timer, or from a test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zov/recorder/StreamDecoder.h"

namespace zov::recorder {

// Milliseconds on a monotonic clock; tests pass a fake one.
using MillisecondClock = std::function<uint64_t()>;

// The widest formats a recording takes, beyond what the dialog's controls offer.
constexpr int32_t kMaxRecordingSide = 4096;
constexpr int32_t kMaxRecordingFps = 240;
// Frames waiting for the encoder take at most this much memory (and room for two frames at least);
// slots that find it full are skipped and counted.
constexpr uint64_t kWriterQueueBytes = uint64_t{256} << 20;

// What the user chose: the size, depth and rate of the file.
struct RecordingFormat {
  int32_t width = 320;
  int32_t height = 240;
  int32_t depthCode = 2;  // 0 = 16-bit, 1 = 24-bit, 2 = 32-bit
  int32_t fps = 15;
};

// The format the sender announces, as the status line shows it; 0 while there is none.
struct SourceStatus {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 0;
};

// What one recording did, for the summary, the status line and the error box.
struct RecordingTotals {
  std::wstring fileName;
  uint64_t framesWritten = 0;        // slots the writer stored (new frames and repeats)
  uint64_t framesRepeated = 0;       // of those, slots that repeat the frame before: no new frame had come
  uint64_t writeFailures = 0;        // writeFrame failed (a full disk)
  uint64_t slotsSkipped = 0;         // slots not written because the encoder was behind and its queue full
  uint64_t slotsMissed = 0;          // slots more than a second late, or with no frame to write
  uint64_t framesReceived = 0;       // frames the receiver completed while recording
  uint64_t framesDropped = 0;        // of those, frames it dropped because the recorder held its frame
  uint64_t incompleteFrames = 0;     // network frames published with missing rows
  uint64_t bodiesDiscarded = 0;      // message bodies the receiver read and threw away
  uint64_t datagramsOverflowed = 0;  // datagrams the system dropped: the socket's receive buffer was full
  uint64_t framesRefused = 0;        // datagrams or messages of a format that cannot be recorded
  uint64_t idleConnections = 0;      // connections ended because they completed no message for too long
  std::string transportWarning;      // what the receiver says the user should know; empty when nothing
  int32_t closeResult = 0;           // the writer's close: 0, or the file could not be completed
  std::wstring closeMessage;         // the writer's text when close failed
};

// The text of the "Corvid Error" box for a recording whose writes failed or whose file could not
// be completed; empty when neither happened.
std::wstring writeFailureText(const RecordingTotals& totals);

class Recording {
 public:
  // Writes one frame of the recording and answers 0 or the write's error.
  using FrameWriter = std::function<int32_t(const uint8_t* pixels)>;

  // Without a clock, the platform's monotonic millisecond clock.
  explicit Recording(MillisecondClock clock = {});
  // Stops a recording and unlocks.
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Lock: a receiver of the given kind (kDecoderUdp, kDecoderTcp, kDecoderMemory) for the format,
  // on port, and the 1 ms tick timer. False when the receiver or the timer could not be set up;
  // unlock() then undoes only the steps that ran.
  // A network receiver binds bindHost, every address when it is empty.
  bool lock(const RecordingFormat& format, uint32_t decoderKind, uint16_t port, const std::string& bindHost = {});
  // The same on a receiver made by the caller; without runTimer, ticks come only from tick().
  bool lock(const RecordingFormat& format, std::unique_ptr<StreamDecoder> decoder, bool runTimer);
  // Stops a recording first, then the timer (waiting for a running tick), then the receiver.
  void unlock();
  bool isLocked() const;

  // Opens the file with the locked format and rate; 0, or the writer's error with its text in
  // message(). With a frame limit, writing ends by itself after that many frames. The recording
  // lock is not held while the writer opens, so a compressor chooser may run an event loop.
  int32_t startRecording(const std::wstring& fileName, uint64_t frameLimit = 0);
  const std::wstring& message() const { return message_; }
  // True once the frame limit was reached or writes failed for a whole second: the owner should
  // stop the recording. False again after the stop.
  bool recordingDone() const;
  // Ends the recording, waiting for a write in progress, and closes the file.
  RecordingTotals stopRecording();
  bool isRecording() const;

  // One timer period: counts a new frame and hands the slots that are due to the writer thread, a
  // new frame as a copy taken while the receiver waits, a repeat as no copy at all.
  void tick();
  // Waits until the writer thread has written every slot handed to it.
  void waitUntilWritten();

  // Replaces the file's writeFrame (tests: a full disk, a slow write); an empty one restores it.
  // It runs on the writer thread.
  void setFrameWriter(FrameWriter writer);
  // The memory of the frames waiting for the writer, kWriterQueueBytes unless set; applies from the
  // next startRecording.
  void setWriterQueueBytes(uint64_t bytes);

  SourceStatus sourceStatus() const;
  // Frames received since the last call, for the frames-per-second figure.
  uint32_t takeFramesReceived();
  // Ticks that found a new frame since lock: a sender is there once this is not 0.
  uint64_t framesSeen() const;
  // The totals so far of the recording in progress, or of the last one.
  RecordingTotals totals() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::wstring message_;
};

}  // namespace zov::recorder
