// The commands of zovHost. Each adds itself to the program's command line and answers what to
// run once the command line is read; errors are thrown as Failure.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "zov/commandline/Program.h"

namespace zov::tool {

struct Command {
  CLI::App* app;
  std::function<int()> run;
};

Command addListCommand(CLI::App& program);
Command addInfoCommand(CLI::App& program);
Command addRunCommand(CLI::App& program);
Command addPictureCommand(CLI::App& program);
Command addSettingsCommand(CLI::App& program);

}  // namespace zov::tool
