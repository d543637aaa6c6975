/*
 * Turns an irregular stream of decoded frames into an AVI file of constant rate: a timer calls
 * tick, which polls the decoder and writes the newest frame once for each time slot that has
 * fallen due. lock sets up decoder and timer, startRecording opens the writer, stopRecording
 * closes it and unlock undoes lock. Ticks and callers share one State, where recordLock guards the
 * recording and its totals, and atomics carry the frame counts and the done flag. A tick never
 * closes the file: it sets done, and the caller who sees this calls stopRecording.
 */
#include "zov/recorder/Recording.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "zov/AviWriter.h"
#include "zov/platform/Timer.h"

namespace zov::recorder {

namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;
// Indexed by depth code: 0 is 16 bits, 1 is 24 and 2 is 32. formatIsValid keeps the index in
// range.
constexpr uint32_t kBytesPerPixel[] = {2, 3, 4};

bool formatIsValid(const RecordingFormat& format) {
  return format.width >= 1 && format.width <= kMaxRecordingSide && format.height >= 1 &&
         format.height <= kMaxRecordingSide && format.depthCode >= 0 && format.depthCode <= 2 && format.fps >= 1 &&
         format.fps <= kMaxRecordingFps;
}

// How many slots are due by elapsed milliseconds after the first: slot k is due at floor(k * 1000 / fps).
uint64_t slotsDueBy(uint64_t elapsed, uint64_t fps) {
  // Slot k counts once k * 1000 / fps < elapsed + 1, so this is (elapsed + 1) * fps / 1000 rounded
  // up. At 30 fps, 0 ms gives 1 slot, 32 ms still 1 (990 rounded up to 1000), and 33 ms gives 2.
  return ((elapsed + 1) * fps + kMillisecondsPerSecond - 1) / kMillisecondsPerSecond;
}

}  // namespace

std::wstring writeFailureText(const RecordingTotals& totals) {
  std::wstring text;
  if (totals.writeFailures > 0) {
    text = std::to_wstring(totals.writeFailures) + (totals.writeFailures == 1 ? L" frame" : L" frames") +
           L" could not be written to " + totals.fileName + L".";
  }
  // A failed close can follow failed writes, so both sentences may appear; with neither the text
  // is empty.
  if (totals.closeResult != 0) text += (text.empty() ? L"" : L" ") + totals.closeMessage;
  return text;
}

struct Recording::State {
  MillisecondClock clock;
  RecordingFormat format;

  // Steps of lock that ran, so that unlock undoes exactly those.
  std::unique_ptr<StreamDecoder> decoder;
  uint32_t periodRequested = 0;  // the timer period begun, or 0
  zov::platform::PeriodicTimer timer;
  bool locked = false;

  std::atomic<uint32_t> framesSinceTake = 0;
  std::atomic<uint64_t> framesSeen = 0;
  std::atomic<bool> done = false;

  // Held by the tick from its "recording?" test through writeFrame, and by start and stop.
  mutable std::mutex recordLock;
  bool recording = false;
  AviWriter writer;
  FrameWriter frameWriter;
  // Kept after a stop, until the next start resets them.
  RecordingTotals totals;
  // 0 means no limit.
  uint64_t frameLimit = 0;
  // The decoder counts from its creation, so a recording's own share is the difference from this
  // value.
  uint64_t incompleteAtStart = 0;
  bool slotStarted = false;  // no slot yet: the first tick of the recording sets the first slot's time
  uint64_t firstSlotTime = 0;
  // The first slot not yet dealt with, whether by writing, failing or being counted as missed.
  uint64_t nextSlot = 0;
  uint64_t failedInARow = 0;

  uint64_t incompleteNow() const { return decoder ? decoder->counters().incomplete : 0; }

  RecordingTotals currentTotals() const {
    RecordingTotals current = totals;
    // Added only while recording; stopRecording stores the final figure, which later frames must
    // not change.
    if (recording) current.incompleteFrames = incompleteNow() - incompleteAtStart;
    return current;
  }

  int32_t write(const uint8_t* pixels) { return frameWriter ? frameWriter(pixels) : writer.writeFrame(pixels); }
};

Recording::Recording(MillisecondClock clock) : state_(std::make_unique<State>()) {
  state_->clock = clock ? std::move(clock) : MillisecondClock(zov::platform::monotonicMilliseconds);
}

// The timer's callback holds this object's address, so it has to be stopped before the members go.
Recording::~Recording() { unlock(); }

bool Recording::lock(const RecordingFormat& format, uint32_t decoderKind, uint16_t port) {
  unlock();
  if (!formatIsValid(format)) {
    message_ = L"The recording format is out of range.";
    return false;
  }
  const VideoInfoStruct output{static_cast<uint32_t>(format.width), static_cast<uint32_t>(format.height),
                               static_cast<uint32_t>(format.depthCode), 0};
  std::unique_ptr<StreamDecoder> decoder = createDecoder(output, decoderKind);
  if (!decoder) {
    message_ = L"The receiver could not be created.";
    return false;
  }
  decoder->setPort(channelOfPort(port));
  // A network receiver that could not bind has said why already; it would receive nothing.
  if (decoderKind != kDecoderMemory && !decoder->transportState().open) {
    message_ = L"The receiver could not open port " + std::to_wstring(port) + L".";
    return false;
  }
  return lock(format, std::move(decoder), true);
}

bool Recording::lock(const RecordingFormat& format, std::unique_ptr<StreamDecoder> decoder, bool runTimer) {
  unlock();
  State& state = *state_;
  if (!formatIsValid(format) || !decoder) {
    message_ = decoder ? L"The recording format is out of range." : L"The receiver could not be created.";
    return false;
  }
  state.format = format;
  state.decoder = std::move(decoder);
  state.framesSinceTake = 0;
  state.framesSeen = 0;
  if (runTimer) {
    const uint32_t period = zov::platform::timerCapabilities().minimumPeriod;
    if (!zov::platform::beginTimerPeriod(period)) {
      message_ = L"The timer resolution could not be set.";
      return false;
    }
    // Noted as soon as the period has begun, so that unlock ends it even if the timer then fails
    // to start.
    state.periodRequested = period;
    if (!state.timer.start(period, [this] { tick(); })) {
      message_ = L"The timer could not be started.";
      return false;
    }
  }
  state.locked = true;
  return true;
}

void Recording::unlock() {
  State& state = *state_;
  // Stopped first, while the decoder can still give its final count of incomplete frames.
  // isRecording has released recordLock by the time stopRecording takes it; the mutex is not
  // recursive.
  if (isRecording()) stopRecording();
  // Ticks use the decoder, so the timer goes before it.
  state.timer.kill();
  if (state.periodRequested) {
    zov::platform::endTimerPeriod(state.periodRequested);
    state.periodRequested = 0;
  }
  state.decoder.reset();
  state.locked = false;
}

bool Recording::isLocked() const { return state_->locked; }

int32_t Recording::startRecording(const std::wstring& fileName, uint64_t frameLimit) {
  State& state = *state_;
  {
    std::lock_guard lock(state.recordLock);
    if (!state.locked) {
      message_ = L"Lock onto a sender before recording.";
      return 1;
    }
    if (state.recording) {
      message_ = L"A recording is in progress already.";
      return 1;
    }
  }
  state.done = false;
  // Opened without the lock: a compressor chooser may run its own event loop meanwhile, whose
  // handlers ask for totals, and no tick touches the writer while nothing records.
  const RecordingFormat& format = state.format;
  const uint32_t bytesPerPixel = kBytesPerPixel[format.depthCode];
  zov::avifile::BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = format.width;
  // A positive height means the bottom row comes first in memory.
  header.biHeight = format.height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<uint16_t>(bytesPerPixel * 8);
  header.biCompression = zov::avifile::BI_RGB;
  header.biSizeImage = static_cast<uint32_t>(format.width) * static_cast<uint32_t>(format.height) * bytesPerPixel;
  state.writer.setBitmapInfo(header);
  state.writer.setFileName(fileName);
  state.writer.setRate(format.fps);
  const int32_t result = state.writer.open();
  message_ = state.writer.getMessage();
  if (result != 0) {
    state.writer.close();
    return result;
  }

  std::lock_guard lock(state.recordLock);
  state.totals = RecordingTotals{};
  state.totals.fileName = state.writer.getFileName();
  state.frameLimit = frameLimit;
  state.incompleteAtStart = state.incompleteNow();
  // The first tick, not this call, starts the slot clock, so time spent opening the file costs no
  // slots.
  state.slotStarted = false;
  state.nextSlot = 0;
  state.failedInARow = 0;
  state.recording = true;
  return 0;
}

bool Recording::recordingDone() const { return state_->done; }

RecordingTotals Recording::stopRecording() {
  State& state = *state_;
  std::lock_guard lock(state.recordLock);
  // A second stop changes nothing and returns the same totals again.
  if (!state.recording) return state.totals;
  // Slots that fell due before this millisecond but that no tick reached are missed, not lost silently.
  if (state.slotStarted && !state.done) {
    const uint64_t now = state.clock();
    if (now > state.firstSlotTime) {
      // The - 1 leaves out a slot due in this very millisecond, which a tick may still have been
      // about to serve. At 50 fps and 40 ms, slotsDueBy(39) is 2: slots 0 and 1, but not slot 2,
      // due at 40.
      const uint64_t due = slotsDueBy(now - state.firstSlotTime - 1, static_cast<uint64_t>(state.format.fps));
      if (due > state.nextSlot) state.totals.slotsMissed += due - state.nextSlot;
    }
  }
  // Must precede clearing recording, because currentTotals adds the incomplete frames only while
  // that is set.
  state.totals = state.currentTotals();
  state.recording = false;
  state.done = false;
  state.totals.closeResult = state.writer.close();
  if (state.totals.closeResult != 0) {
    state.totals.closeMessage = state.writer.getMessage();
    message_ = state.totals.closeMessage;
  }
  return state.totals;
}

bool Recording::isRecording() const {
  std::lock_guard lock(state_->recordLock);
  return state_->recording;
}

void Recording::tick() {
  State& state = *state_;
  if (!state.decoder) return;
  // Polled whether or not anything records, so the frame counts also work while only locked.
  const bool fresh = state.decoder->newFrameAvailable();
  if (fresh) {
    ++state.framesSinceTake;
    ++state.framesSeen;
  }

  std::lock_guard lock(state.recordLock);
  if (!state.recording || state.done) return;
  if (fresh) ++state.totals.framesReceived;
  const uint64_t now = state.clock();
  if (!state.slotStarted) {
    state.slotStarted = true;
    state.firstSlotTime = now;
    state.nextSlot = 0;
  }
  const uint64_t fps = static_cast<uint64_t>(state.format.fps);
  // A clock reading before the first slot counts as 0 instead of wrapping to a huge number.
  const uint64_t elapsed = now > state.firstSlotTime ? now - state.firstSlotTime : 0;
  const uint64_t due = slotsDueBy(elapsed, fps);
  if (due <= state.nextSlot) return;

  // A late tick fills the slots it missed with the newest frame, up to one second of them.
  const uint64_t pending = due - state.nextSlot;
  // With 75 slots pending at 50 fps, 50 are written and 25 counted as missed.
  uint64_t writes = std::min(pending, fps);
  state.totals.slotsMissed += pending - writes;
  // Moves on whatever happens below, so a failed slot is not tried again.
  state.nextSlot = due;
  if (state.frameLimit) {
    const uint64_t attempted = state.totals.framesWritten + state.totals.writeFailures;
    // With a limit of 30 and 28 attempted, 5 pending slots shrink to 2 writes. The subtraction
    // cannot wrap: once attempts reach the limit, done is set and later ticks return early.
    writes = std::min(writes, state.frameLimit - attempted);
  }

  const uint8_t* frame = state.decoder->getFrame(-1);
  if (!frame) {
    // Slots without a frame count as missed and do not use up the frame limit.
    state.totals.slotsMissed += writes;
  } else {
    for (uint64_t i = 0; i < writes; ++i) {
      if (state.write(frame) == 0) {
        ++state.totals.framesWritten;
        state.failedInARow = 0;
      } else {
        ++state.totals.writeFailures;
        ++state.failedInARow;
      }
    }
  }
  // A threaded receiver's front buffer was taken by getFrame even when it held no frame.
  state.decoder->releaseFrame();

  // A full disk would fail every slot from now on: a second of failed writes ends the recording.
  if (state.failedInARow >= fps) state.done = true;
  if (state.frameLimit && state.totals.framesWritten + state.totals.writeFailures >= state.frameLimit)
    state.done = true;
}

void Recording::setFrameWriter(FrameWriter writer) {
  std::lock_guard lock(state_->recordLock);
  state_->frameWriter = std::move(writer);
}

SourceStatus Recording::sourceStatus() const {
  const StreamDecoder* decoder = state_->decoder.get();
  if (!decoder) return {};
  return {decoder->sourceWidth(), decoder->sourceHeight(), decoder->sourceBitsPerPixel()};
}

// Reading and clearing are one step, so a frame counted by a tick in between is not lost.
uint32_t Recording::takeFramesReceived() { return state_->framesSinceTake.exchange(0); }

uint64_t Recording::framesSeen() const { return state_->framesSeen; }

RecordingTotals Recording::totals() const {
  std::lock_guard lock(state_->recordLock);
  return state_->currentTotals();
}

}  // namespace zov::recorder
