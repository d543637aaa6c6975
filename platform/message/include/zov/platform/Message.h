// Messages from code that runs inside someone else's process and cannot assume a GUI toolkit.
#pragma once

namespace zov::platform {

// Shows "caption: text" on standard error, one line.
void showMessage(const char* caption, const char* text);

}  // namespace zov::platform
