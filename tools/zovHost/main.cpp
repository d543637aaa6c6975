// zovHost: a FreeFrame 1.0 host for the command line.
#include <iostream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Commands.h"
#include "Failure.h"

namespace {

// Registers the commands, lets CLI11 parse the arguments and runs the one command that was named.
// Each add function returns its CLI11 command together with a closure, and the closure is called
// only after parsing, inside runProgram, whose callback returns the exit status. The help command
// is handled here, since it needs the list of all the others.
constexpr const char* kDescription =
    "A FreeFrame 1.0 host for the command line: look into effect plug-ins and run them over\n"
    "built-in moving test pictures, images or videos, into a picture or a video file.";

constexpr const char* kFooter = R"(MODULE is a module file (build/lib/freeframe/zovCutLevel.so) or a module's name
(zovCutLevel), looked up in the folders of $ZOV_PLUGIN_PATH, then in lib/freeframe beside
zovHost's own folder. Every error prints one line and ends zovHost with exit status 2.

Examples:
  zovHost list
  zovHost info zovCutLevel
  zovHost run zovTintMatte --set "Hue=0.333" --frame 40 -o key.png
  zovHost run zovCutLevel --set "Threshold Start=0..0.5" --frames 50 -o sweep.avi
  zovHost run zovTintMatte --show-alpha --frame 10 -o matte.png
)";

}  // namespace

int main(int argc, char** argv) {
  // zovHost speaks for itself, one line per error; FFmpeg's own log lines would bury it.
  av_log_set_level(AV_LOG_QUIET);
  CLI::App program(kDescription, "zovHost");
  zov::cli::setUp(program);
  zov::cli::addVersion(program);
  const std::vector<zov::tool::Command> commands = {
      zov::tool::addListCommand(program),    zov::tool::addInfoCommand(program),     zov::tool::addRunCommand(program),
      zov::tool::addPictureCommand(program), zov::tool::addSettingsCommand(program),
  };
  // Not in the commands list, so the callback below has to test for it first.
  CLI::App* help = zov::cli::addCommand(program, "help", "this text, or the help of a command (also: COMMAND --help)");
  std::string topic;
  help->add_option("COMMAND", topic, "the command to explain");
  program.require_subcommand(1);
  program.footer(kFooter);  // after the commands, which would inherit it

  return zov::cli::runProgram(program, argc, argv, [&] {
    if (help->parsed()) {
      // Prints the same text as --help. With a topic, the command of that name prints its own help
      // instead.
      if (topic.empty()) {
        std::cout << program.get_formatter()->make_help(&program, program.get_name(), CLI::AppFormatMode::Normal);
        return 0;
      }
      // An unknown topic falls out of this loop and fails with the same message as an unknown
      // command.
      for (const zov::tool::Command& c : commands)
        if (c.app->check_name(topic)) {
          std::cout << c.app->help(program.get_name());
          return 0;
        }
      throw zov::tool::Failure("no command " + topic + " (see zovHost --help)");
    }
    for (const zov::tool::Command& c : commands)
      if (c.app->parsed()) return c.run();
    return 2;  // require_subcommand leaves no other way here
  });
}
