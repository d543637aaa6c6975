#include "zov/UserMessage.h"

#include <unistd.h>

#include <string>

void showUserMessage(std::string_view caption, std::string_view text) {
  std::string line;
  line.reserve(caption.size() + text.size() + 3);
  line.append(caption).append(": ").append(text).append("\n");
  // One write, so messages from two threads never interleave within a line.
  const char* at = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, at, left);
    if (written <= 0) return;  // nowhere to tell it; a plug-in must not fail for that
    at += written;
    left -= static_cast<size_t>(written);
  }
}
