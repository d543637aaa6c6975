#include "zov/platform/Message.h"

#include <cstdio>
#include <mutex>

namespace zov::platform {

namespace {

std::mutex hookLock;
MessageHook hook;

}  // namespace

void showMessage(const std::string& caption, const std::string& text) {
  MessageHook shown;
  {
    std::lock_guard lock(hookLock);
    shown = hook;
  }
  // Called outside the lock: a dialog waits for the user, and another thread may have its own message.
  if (shown) {
    shown(caption, text);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

MessageHook setMessageHook(MessageHook replacement) {
  std::lock_guard lock(hookLock);
  MessageHook previous = std::move(hook);
  hook = std::move(replacement);
  return previous;
}

}  // namespace zov::platform
