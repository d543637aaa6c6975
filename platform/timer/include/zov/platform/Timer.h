// The periodic tick of the recorder, standing in for the multimedia timer: its capabilities, the
// resolution requests, a periodic callback on a thread of its own and a millisecond clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace zov::platform {

struct TimerCapabilities {
  uint32_t minimumPeriod;  // milliseconds
  uint32_t maximumPeriod;
};

TimerCapabilities timerCapabilities();

// A request for the timer resolution of period milliseconds; false for a period outside the
// capabilities. Every begin is matched by an end with the same period.
bool beginTimerPeriod(uint32_t period);
bool endTimerPeriod(uint32_t period);
// Begun requests not ended yet, in this process.
uint32_t timerPeriodRequests();

// Milliseconds on the monotonic clock: never goes back, does not wrap.
uint64_t monotonicMilliseconds();

// Calls a function every period milliseconds on its own thread. Ticks are paced by absolute
// deadlines, so they do not drift; a tick that overran its period is not made up with a burst.
class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  // Kills a running timer.
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // False when the period is outside the capabilities, the timer runs already or no thread starts.
  bool start(uint32_t period, std::function<void()> callback);
  // Stops the ticks and waits for a running callback to return. Must not be called from the callback.
  void kill();
  bool running() const { return thread_.joinable(); }

 private:
  void run(uint32_t period);

  std::function<void()> callback_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace zov::platform
