// What a plug-in has to tell its user. A plug-in runs inside someone else's process and cannot
// assume a GUI toolkit, so the message goes to standard error as one "caption: text" line.
#pragma once

#include <string_view>

void showUserMessage(std::string_view caption, std::string_view text);
