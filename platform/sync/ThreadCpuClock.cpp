/*
 * Finds a thread's CPU-time clock through pthread and reads it with clock_gettime, answering zero
 * when either step fails.
 */
#include "zov/platform/ThreadCpuClock.h"

#include <pthread.h>

#include <ctime>
#include <type_traits>

namespace zov::platform {

static_assert(std::is_same_v<clockid_t, int>, "the clock id is kept as an int");

ThreadCpuClock ThreadCpuClock::of(std::thread& thread) {
  ThreadCpuClock clock;
  clockid_t id{};
  // The handle is usable only until the thread is joined, so the lookup must come before that.
  if (pthread_getcpuclockid(thread.native_handle(), &id) == 0) {
    clock.id_ = id;
    clock.valid_ = true;
  }
  return clock;
}

std::chrono::nanoseconds ThreadCpuClock::used() const {
  timespec used{};
  if (!valid_ || clock_gettime(id_, &used) != 0) return {};
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

}  // namespace zov::platform
