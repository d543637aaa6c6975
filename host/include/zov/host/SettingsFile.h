// The settings files plug-ins keep beside their source (demo-settings.txt, bench-settings.txt):
// one setting per line, "label: Parameter Name=0.7, Other Name=1, Switch", "#" starts a comment,
// blank lines are skipped. The values stay text; whoever applies them reads numbers, ramps or on/off.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zov::host {

struct SettingsItem {
  std::string name;
  std::optional<std::string> value;  // none for a bare name (a switch turned on)

  // "Name=value" or "Name", as on a command line.
  std::string text() const;
};

struct SettingsLine {
  std::string label;
  std::vector<SettingsItem> items;
  int lineNumber;  // counting from 1

  // The items as they would be written back: "Name=0.7, Other=1".
  std::string itemsText() const;
};

// A line that is not a setting, with the file name and line number in the message.
class SettingsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The lines of a settings file's text; source names it in errors. Labels are unique in a file
// (each names a picture or a benchmark row). Throws SettingsFileError.
std::vector<SettingsLine> parseSettings(std::string_view text, const std::string& source);
// The same for a file; throws SettingsFileError when it cannot be read.
std::vector<SettingsLine> readSettingsFile(const std::string& path);
// The line with this label; throws SettingsFileError naming the labels there are.
const SettingsLine& findSettingsLine(const std::vector<SettingsLine>& lines, const std::string& label,
                                     const std::string& source);

}  // namespace zov::host
