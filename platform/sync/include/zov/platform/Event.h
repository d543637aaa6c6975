// An auto-reset event: set releases exactly one wait, which clears it again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zov::platform {

class Event {
 public:
  explicit Event(bool signalled) : signalled_(signalled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event; a signal that nobody has taken yet stays, and setting twice is one signal.
  void set();
  // Waits without a time limit and takes the signal.
  void wait();
  // Waits up to timeout; true when the signal was taken. A zero timeout only tests and takes it.
  bool wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_;
};

}  // namespace zov::platform
