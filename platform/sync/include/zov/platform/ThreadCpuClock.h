// The processor time one thread has used so far, readable from any thread while that thread lives.
#pragma once

#include <chrono>
#include <thread>

namespace zov::platform {

class ThreadCpuClock {
 public:
  // No clock: used() answers 0.
  ThreadCpuClock() = default;
  // The clock of a running thread; none where the system gives none.
  static ThreadCpuClock of(std::thread& thread);

  bool valid() const { return valid_; }
  // 0 without a clock, or once it cannot be read.
  std::chrono::nanoseconds used() const;

 private:
  int id_ = 0;  // the system's clock id
  bool valid_ = false;
};

}  // namespace zov::platform
