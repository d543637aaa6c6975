// zovHost: a FreeFrame 1.0 host for the command line.
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Commands.h"
#include "Failure.h"

namespace {

constexpr const char* kHelp = R"(usage: zovHost COMMAND [ARGUMENTS]

A FreeFrame 1.0 host for the command line: look into effect plug-ins and run them over
built-in moving test pictures, images or videos, into a PNG still or a video file.

Commands:
  info MODULE...             what each module says: information, capabilities, parameters
  run MODULE [OPTIONS]       run an effect and write a picture (--frame N) or a video (--frames N)
  picture SOURCE [OPTIONS]   write an input as zovHost feeds it to plug-ins, with no effect
  help [COMMAND]             this text, or the help of a command (also: COMMAND --help)

MODULE is a module file (zovHeatMap.so) or the name of a module installed beside zovHost
(zovHeatMap). Every error prints one line and ends zovHost with exit status 2.
)";

struct Command {
  const char* name;
  int (*run)(std::span<const std::string>);
};

const Command kCommands[] = {
    {"info", zov::tool::infoCommand},
    {"run", zov::tool::runCommand},
    {"picture", zov::tool::pictureCommand},
};

const Command* findCommand(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

int dispatch(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << kHelp;
    return 2;
  }
  const std::string& name = args[0];
  if (name == "-h" || name == "--help" || (name == "help" && args.size() == 1)) {
    std::cout << kHelp;
    return 0;
  }
  if (name == "help") {
    const Command* command = findCommand(args[1]);
    if (!command) throw zov::tool::Failure("no command " + args[1] + " (see zovHost --help)");
    const std::string help[] = {"--help"};
    return command->run(std::span<const std::string>(help));
  }
  const Command* command = findCommand(name);
  if (!command) throw zov::tool::Failure("no command " + name + " (see zovHost --help)");
  return command->run(std::span(args).subspan(1));
}

}  // namespace

int main(int argc, char** argv) {
  // zovHost speaks for itself, one line per error; FFmpeg's own log lines would bury it.
  av_log_set_level(AV_LOG_QUIET);
  try {
    return dispatch(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::cerr << "zovHost: out of memory\n";
  } catch (const std::exception& error) {
    std::cerr << "zovHost: " << error.what() << "\n";
  }
  return 2;
}
