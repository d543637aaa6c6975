#include "zov/platform/Timer.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace zov::platform {

namespace {

constexpr TimerCapabilities kCapabilities{1, 1000000};
constexpr int64_t kNanosecondsPerMillisecond = 1000000;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

std::atomic<uint32_t> periodRequests = 0;

// The timer whose callback this thread runs: a kill from the callback must not read the thread handle
// that start may still be assigning.
thread_local const PeriodicTimer* callbackTimer = nullptr;

bool withinCapabilities(uint32_t period) {
  return period >= kCapabilities.minimumPeriod && period <= kCapabilities.maximumPeriod;
}

int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

timespec timespecOf(int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / kNanosecondsPerSecond),
          static_cast<long>(nanoseconds % kNanosecondsPerSecond)};
}

}  // namespace

TimerCapabilities timerCapabilities() { return kCapabilities; }

bool beginTimerPeriod(uint32_t period) {
  if (!withinCapabilities(period)) return false;
  ++periodRequests;
  return true;
}

bool endTimerPeriod(uint32_t period) {
  if (!withinCapabilities(period)) return false;
  // An end without its begin must not wrap the count.
  uint32_t requests = periodRequests.load();
  while (requests > 0 && !periodRequests.compare_exchange_weak(requests, requests - 1)) {
  }
  return requests > 0;
}

uint32_t timerPeriodRequests() { return periodRequests.load(); }

uint64_t monotonicMilliseconds() { return static_cast<uint64_t>(monotonicNanoseconds() / kNanosecondsPerMillisecond); }

PeriodicTimer::~PeriodicTimer() { kill(); }

bool PeriodicTimer::start(uint32_t period, std::function<void()> callback) {
  if (!withinCapabilities(period) || thread_.joinable() || !callback) return false;
  callback_ = std::move(callback);
  // A flag left raised by an earlier kill would end the new thread before its first tick.
  stopping_ = false;
  try {
    thread_ = std::thread(&PeriodicTimer::run, this, period);
  } catch (const std::system_error&) {
    callback_ = nullptr;
    return false;
  }
  return true;
}

void PeriodicTimer::kill() {
  // Joining itself would never return: a kill from the callback only asks the thread to end.
  if (callbackTimer == this) {
    stopping_ = true;
    return;
  }
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
  callback_ = nullptr;
}

void PeriodicTimer::run(uint32_t period) {
  callbackTimer = this;
  const int64_t step = int64_t{period} * kNanosecondsPerMillisecond;
  int64_t deadline = monotonicNanoseconds() + step;
  while (!stopping_) {
    const timespec due = timespecOf(deadline);
    if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) continue;
    if (stopping_) break;
    callback_();
    deadline += step;
    // Periods lost to a slow callback are skipped, not caught up in a burst.
    const int64_t now = monotonicNanoseconds();
    if (deadline <= now) deadline += (now - deadline) / step * step + step;
  }
}

}  // namespace zov::platform
