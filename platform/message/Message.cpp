#include "zov/platform/Message.h"

#include <mutex>

#include "SystemMessage.h"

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
  showSystemMessage(caption, text);
}

MessageHook setMessageHook(MessageHook replacement) {
  std::lock_guard lock(hookLock);
  MessageHook previous = std::move(hook);
  hook = std::move(replacement);
  return previous;
}

}  // namespace zov::platform
