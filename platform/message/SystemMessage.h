// How a message is shown when no hook takes it: the platform's own way.
#pragma once

#include <string>

namespace zov::platform {

void showSystemMessage(const std::string& caption, const std::string& text);

}  // namespace zov::platform
