/*
 * Turns SIGINT and SIGTERM into a flag to poll while a catcher lives, then puts the earlier
 * handlers back.
 */
#include "zov/platform/Interrupt.h"

#include <csignal>

namespace zov::platform {

namespace {

volatile std::sig_atomic_t interruptSeen = 0;

void onInterrupt(int) { interruptSeen = 1; }

struct sigaction previousInt {};
struct sigaction previousTerm {};

}  // namespace

InterruptCatcher::InterruptCatcher() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // Cleared before the handlers go in, so a signal caught right after is not wiped.
  interruptSeen = 0;
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
}

InterruptCatcher::~InterruptCatcher() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
}

// Once true, stays so until another catcher is constructed.
bool InterruptCatcher::interrupted() { return interruptSeen != 0; }

}  // namespace zov::platform
