#include "zov/recorder/Recording.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

  // Held by the tick from its "recording?" test through handing its slots over, and by start and stop.
  mutable std::mutex recordLock;
  bool recording = false;
  AviWriter writer;
  RecordingTotals totals;  // the tick's counts; the writer's are below
  DecoderCounters countersAtStart;
  uint64_t frameLimit = 0;
  uint64_t slotsHanded = 0;  // slots given to the writer, toward the frame limit
  bool slotStarted = false;  // no slot yet: the first tick of the recording sets the first slot's time
  uint64_t firstSlotTime = 0;
  uint64_t nextSlot = 0;
  bool newSinceSlot = true;  // a frame arrived that no slot has handed over yet (or none was handed yet)
  uint64_t queueBytes = kWriterQueueBytes;

  // One entry of the writer's queue: a frame copied at its slot, or none for a repeat of the last one.
  struct Handed {
    uint8_t* frame;
    uint64_t slots;  // the first is the frame's own, the others repeat it
  };

  // The writer thread and what it shares with the tick.
  mutable std::mutex queueLock;
  std::condition_variable queueChanged;
  std::deque<Handed> queue;
  uint64_t pendingSlots = 0;  // slots handed over and not yet written
  uint64_t slotCapacity = 0;  // the most slots that may wait
  bool writing = false;       // the writer is inside a write
  bool endWriter = false;     // written all: the thread ends
  std::vector<std::unique_ptr<uint8_t[]>> frames;
  std::vector<uint8_t*> freeFrames;
  size_t frameLimitInMemory = 0;
  uint64_t framesWritten = 0, framesRepeated = 0, writeFailures = 0, failedInARow = 0;
  std::thread writerThread;
  // Held by the writer thread around each write, so the frame writer is not replaced under it.
  std::mutex writeLock;
  FrameWriter frameWriter;

  size_t frameBytes() const {
    return static_cast<size_t>(format.width) * static_cast<size_t>(format.height) * kBytesPerPixel[format.depthCode];
  }

  RecordingTotals currentTotals() const {
    RecordingTotals current = totals;
    {
      std::lock_guard lock(queueLock);
      current.framesWritten = framesWritten;
      current.framesRepeated = framesRepeated;
      current.writeFailures = writeFailures;
    }
    if (recording && decoder) {
      const DecoderCounters now = decoder->counters();
      current.framesReceived = now.published + now.dropped - countersAtStart.published - countersAtStart.dropped;
      current.framesDropped = now.dropped - countersAtStart.dropped;
      current.incompleteFrames = now.incomplete - countersAtStart.incomplete;
      current.bodiesDiscarded = now.discarded - countersAtStart.discarded;
      current.datagramsOverflowed = now.overflowed - countersAtStart.overflowed;
      current.framesRefused = now.refused - countersAtStart.refused;
      current.idleConnections = now.idleDropped - countersAtStart.idleDropped;
      current.transportWarning = decoder->transportWarning();
    }
    return current;
  }

  int32_t write(const uint8_t* pixels) {
    std::lock_guard lock(writeLock);
    return frameWriter ? frameWriter(pixels) : writer.writeFrame(pixels);
  }

  // Room for a new frame: a free one, a new one while under the memory cap, else none.
  uint8_t* takeFreeFrame() {
    std::lock_guard lock(queueLock);
    if (!freeFrames.empty()) {
      uint8_t* frame = freeFrames.back();
      freeFrames.pop_back();
      return frame;
    }
    if (frames.size() >= frameLimitInMemory) return nullptr;
    frames.push_back(std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[frameBytes()]));
    if (!frames.back()) {
      frames.pop_back();
      return nullptr;
    }
    return frames.back().get();
  }

  void writeHandedSlots() {
    const uint64_t fps = static_cast<uint64_t>(format.fps);
    uint8_t* last = nullptr;  // the frame the writer repeats
    std::unique_lock lock(queueLock);
    for (;;) {
      queueChanged.wait(lock, [&] { return !queue.empty() || endWriter; });
      if (queue.empty()) break;
      const Handed handed = queue.front();
      queue.pop_front();
      bool repeat = handed.frame == nullptr;
      if (handed.frame) {
        if (last) freeFrames.push_back(last);
        last = handed.frame;
      }
      writing = true;
      for (uint64_t i = 0; i < handed.slots; ++i, repeat = true) {
        lock.unlock();
        const bool written = last && write(last) == 0;
        lock.lock();
        --pendingSlots;
        if (written) {
          ++framesWritten;
          if (repeat) ++framesRepeated;
          failedInARow = 0;
        } else {
          ++writeFailures;
          // A full disk would fail every slot from now on: a second of failed writes ends the recording.
          if (++failedInARow >= fps) done = true;
        }
      }
      writing = false;
      queueChanged.notify_all();
    }
    if (last) freeFrames.push_back(last);
  }
};

Recording::Recording(MillisecondClock clock) : state_(std::make_unique<State>()) {
  state_->clock = clock ? std::move(clock) : MillisecondClock(zov::platform::monotonicMilliseconds);
}

// The timer's callback holds this object's address, so it has to be stopped before the members go.
Recording::~Recording() { unlock(); }

bool Recording::lock(const RecordingFormat& format, uint32_t decoderKind, uint16_t port, const std::string& bindHost) {
  unlock();
  if (!formatIsValid(format)) {
    message_ = L"The recording format is out of range.";
    return false;
  }
  const VideoInfoStruct output{static_cast<uint32_t>(format.width), static_cast<uint32_t>(format.height),
                               static_cast<uint32_t>(format.depthCode), 0};
  std::unique_ptr<StreamDecoder> decoder = createDecoder(output, decoderKind, bindHost);
  if (!decoder) {
    message_ = L"The receiver could not be created.";
    return false;
  }
  decoder->setPort(channelOfPort(port));
  // A network receiver that could not bind has said why already; it would receive nothing.
  if (decoderKind != kDecoderMemory && !decoder->transportState().open) {
    const std::wstring host(bindHost.begin(), bindHost.end());
    message_ =
        L"The receiver could not open port " + std::to_wstring(port) + (host.empty() ? L"" : L" on " + host) + L".";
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

  // Two frames at least: one the writer encodes and one the tick hands over meanwhile.
  const uint64_t frameBytes = state.frameBytes();
  const uint64_t inMemory = std::max<uint64_t>(3, state.queueBytes / frameBytes);
  {
    std::lock_guard lock(state.queueLock);
    state.queue.clear();
    state.pendingSlots = 0;
    state.slotCapacity = inMemory - 1;
    state.frameLimitInMemory = static_cast<size_t>(inMemory);
    state.framesWritten = state.framesRepeated = state.writeFailures = state.failedInARow = 0;
    state.endWriter = false;
    state.writing = false;
    state.freeFrames.clear();
    state.frames.clear();
  }
  state.writerThread = std::thread([&state] { state.writeHandedSlots(); });

  std::lock_guard lock(state.recordLock);
  state.totals = RecordingTotals{};
  state.totals.fileName = state.writer.getFileName();
  state.frameLimit = frameLimit;
  state.slotsHanded = 0;
  state.countersAtStart = state.decoder->counters();
  state.slotStarted = false;
  state.nextSlot = 0;
  state.newSinceSlot = true;
  state.recording = true;
  return 0;
}

bool Recording::recordingDone() const { return state_->done; }

RecordingTotals Recording::stopRecording() {
  State& state = *state_;
  {
    std::lock_guard lock(state.recordLock);
    if (!state.recording) return state.totals;
    // Slots that fell due before this millisecond but that no tick reached are missed, not lost silently.
    if (state.slotStarted && !state.done) {
      const uint64_t now = state.clock();
      if (now > state.firstSlotTime) {
        const uint64_t due = slotsDueBy(now - state.firstSlotTime - 1, static_cast<uint64_t>(state.format.fps));
        if (due > state.nextSlot) state.totals.slotsMissed += due - state.nextSlot;
      }
    }
    state.totals = state.currentTotals();
    state.recording = false;
  }
  // Every slot handed over is written before the file closes; ticks meanwhile hand over nothing.
  {
    std::lock_guard lock(state.queueLock);
    state.endWriter = true;
  }
  state.queueChanged.notify_all();
  state.writerThread.join();

  std::lock_guard lock(state.recordLock);
  {
    std::lock_guard counts(state.queueLock);
    state.totals.framesWritten = state.framesWritten;
    state.totals.framesRepeated = state.framesRepeated;
    state.totals.writeFailures = state.writeFailures;
  }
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
  const bool fresh = state.decoder->newFrameAvailable();
  if (fresh) {
    ++state.framesSinceTake;
    ++state.framesSeen;
  }

  std::lock_guard lock(state.recordLock);
  if (!state.recording || state.done) return;
  if (fresh) state.newSinceSlot = true;
  const uint64_t now = state.clock();
  if (!state.slotStarted) {
    state.slotStarted = true;
    state.firstSlotTime = now;
    state.nextSlot = 0;
  }
  const uint64_t fps = static_cast<uint64_t>(state.format.fps);
  const uint64_t elapsed = now > state.firstSlotTime ? now - state.firstSlotTime : 0;
  const uint64_t due = slotsDueBy(elapsed, fps);
  if (due <= state.nextSlot) return;

  // A late tick fills the slots it missed with the newest frame, up to one second of them.
  const uint64_t pending = due - state.nextSlot;
  uint64_t slots = std::min(pending, fps);
  state.totals.slotsMissed += pending - slots;
  state.nextSlot = due;
  if (state.frameLimit) slots = std::min(slots, state.frameLimit - state.slotsHanded);

  // What the queue has room for; the rest are skipped because the encoder is behind.
  uint64_t room = 0;
  {
    std::lock_guard queue(state.queueLock);
    room = state.slotCapacity - std::min(state.slotCapacity, state.pendingSlots);
  }
  uint64_t handed = std::min(slots, room);
  uint8_t* copy = nullptr;
  if (handed > 0 && state.newSinceSlot) {
    copy = state.takeFreeFrame();
    const uint8_t* frame = copy ? state.decoder->getFrame(-1) : nullptr;
    if (frame) {
      std::memcpy(copy, frame, state.frameBytes());
      state.newSinceSlot = false;
    }
    // The receiver gets its front buffer back at once, whether or not it held a frame.
    if (copy) state.decoder->releaseFrame();
    if (copy && !frame) {
      std::lock_guard queue(state.queueLock);
      state.freeFrames.push_back(copy);
      state.totals.slotsMissed += handed;
      slots -= handed;
    }
    if (!frame) handed = 0;
  }
  state.totals.slotsSkipped += slots - handed;
  if (handed > 0) {
    {
      std::lock_guard queue(state.queueLock);
      state.queue.push_back({copy, handed});
      state.pendingSlots += handed;
    }
    state.queueChanged.notify_all();
    state.slotsHanded += handed;
  }
  if (state.frameLimit && state.slotsHanded >= state.frameLimit) state.done = true;
}

void Recording::waitUntilWritten() {
  State& state = *state_;
  std::unique_lock lock(state.queueLock);
  state.queueChanged.wait(lock, [&] { return state.queue.empty() && !state.writing; });
}

void Recording::setWriterQueueBytes(uint64_t bytes) {
  std::lock_guard lock(state_->recordLock);
  state_->queueBytes = bytes;
}

void Recording::setFrameWriter(FrameWriter writer) {
  std::lock_guard lock(state_->writeLock);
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
