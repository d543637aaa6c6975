// zovHost settings: the lines of a settings file as zovHost reads them, for scripts (the demo)
// that render each one with run --settings FILE:LABEL.
#include <iostream>
#include <memory>

#include "Commands.h"
#include "Failure.h"
#include "zov/host/SettingsFile.h"

namespace zov::tool {

namespace {

constexpr const char* kDescription =
    "the lines of a settings file, one \"LABEL<tab>SETTINGS\" per line\n\n"
    "Reads a settings file such as plugins/zovCutLevel/demo-settings.txt: one setting per line,\n"
    "\"label: Parameter Name=0.7, Other Name=0..1, Switch=off\"; \"#\" starts a comment. Prints\n"
    "each line's label, a tab and its settings; zovHost run --settings FILE:LABEL applies one.";

}  // namespace

Command addSettingsCommand(CLI::App& program) {
  auto file = std::make_shared<std::string>();
  CLI::App* command = zov::cli::addCommand(program, "settings", kDescription);
  command->add_option("FILE", *file, "the settings file")->required();
  return {command, [file] {
            std::vector<zov::host::SettingsLine> lines;
            try {
              lines = zov::host::readSettingsFile(*file);
            } catch (const zov::host::SettingsFileError& error) {
              throw Failure(error.what());
            }
            for (const zov::host::SettingsLine& line : lines)
              std::cout << line.label << "\t" << line.itemsText() << "\n";
            return 0;
          }};
}

}  // namespace zov::tool
