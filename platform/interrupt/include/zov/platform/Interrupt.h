// Ctrl-C and SIGTERM asking a command-line program to end its work cleanly (finish the file it
// writes) instead of ending the process where it stands.
#pragma once

namespace zov::platform {

// While one lives, the interrupt signals set a flag instead of ending the process; the earlier
// handlers come back when it goes.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // True once an interrupt came since this catcher was made.
  static bool interrupted();
};

}  // namespace zov::platform
