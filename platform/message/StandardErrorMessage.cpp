// Plug-ins run inside someone else's process and cannot assume a GUI toolkit: standard error.
#include <cstdio>

#include "SystemMessage.h"

namespace zov::platform {

void showSystemMessage(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace zov::platform
