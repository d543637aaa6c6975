// Modal messages: one hook; without one, standard error on Linux and a message box on Windows; a
// dialog box once an application installs one.
#pragma once

#include <functional>
#include <string>

namespace zov::platform {

using MessageHook = std::function<void(const std::string& caption, const std::string& text)>;

// Shows text under caption and returns when the user has seen it. Safe from any thread.
void showMessage(const std::string& caption, const std::string& text);
// Installs hook (none restores standard error) and answers the one it replaces.
MessageHook setMessageHook(MessageHook hook);

}  // namespace zov::platform
