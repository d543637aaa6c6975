// The settings file parser: any text is settings or one SettingsFileError, and what it reads is what
// it would write back: each line's label and items, written as "label: items", read the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "zov/host/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zov::host::parseSettings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<zov::host::SettingsLine> lines;
  try {
    lines = parseSettings(text, "fuzz.txt");
  } catch (const zov::host::SettingsFileError& error) {
    if (!std::string_view(error.what()).starts_with("fuzz.txt line ")) abort();
    return 0;
  }
  std::set<std::string> labels;
  int previous = 0;
  for (const zov::host::SettingsLine& line : lines) {
    if (line.label.empty() || !labels.insert(line.label).second || line.lineNumber <= previous) abort();
    previous = line.lineNumber;
    const auto again = parseSettings(line.label + ": " + line.itemsText(), "again.txt");
    if (again.size() != 1 || again[0].label != line.label || again[0].items.size() != line.items.size()) abort();
    for (size_t i = 0; i < line.items.size(); ++i)
      if (again[0].items[i].name != line.items[i].name || again[0].items[i].value != line.items[i].value) abort();
  }
  return 0;
}
