// The commands of zovHost. Each takes the arguments after its name, writes its help for
// --help, and throws Failure for anything the user must change.
#pragma once

#include <span>
#include <string>

namespace zov::tool {

int infoCommand(std::span<const std::string> args);
int runCommand(std::span<const std::string> args);
int pictureCommand(std::span<const std::string> args);

}  // namespace zov::tool
