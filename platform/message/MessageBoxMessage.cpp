// A modal message box with no owner window and one OK button, on the caller's thread. With
// ZOV_MESSAGES=stderr the text goes to standard error instead, for tests and hosts without a desktop.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SystemMessage.h"

namespace zov::platform {

void showSystemMessage(const std::string& caption, const std::string& text) {
  const char* where = std::getenv("ZOV_MESSAGES");
  if (where && std::strcmp(where, "stderr") == 0) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

}  // namespace zov::platform
