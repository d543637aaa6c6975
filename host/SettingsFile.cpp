/*
 * Turns "label: Name=value, ..." text into a list of labelled lines and looks lines up by label.
 * The reader loads the whole file into memory and passes it to the parser, which cuts each line at
 * "#", then the first colon, then commas, then the first "=". The first malformed line throws, so
 * a caller gets the full list or nothing.
 */
#include "zov/host/SettingsFile.h"

#include <fstream>
#include <sstream>
#include <unordered_map>

namespace zov::host {

namespace {

// Carriage returns count as blanks, so files with CRLF line ends parse like those with LF. The
// result is a copy and does not refer to text.
std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

}  // namespace

std::string SettingsItem::text() const { return value ? name + "=" + *value : name; }

std::string SettingsLine::itemsText() const {
  std::string text;
  for (const SettingsItem& item : items) text += (text.empty() ? "" : ", ") + item.text();
  return text;
}

std::vector<SettingsLine> parseSettings(std::string_view text, const std::string& source) {
  std::vector<SettingsLine> lines;
  std::unordered_map<std::string, int> labelLines;  // a label's line number, so a long file stays linear
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    // Without a final newline, find answers npos, the largest size_t, so the minimum is the text's
    // end.
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // A "#" cuts the line wherever it stands, so neither a label nor a value can contain one.
    const std::string line = trimmed(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    const std::string where = source + " line " + std::to_string(number) + ": ";
    const size_t colon = line.find(':');
    if (colon == std::string::npos) throw SettingsFileError(where + "not \"label: Name=value, ...\"");
    SettingsLine setting{trimmed(std::string_view(line).substr(0, colon)), {}, number};
    if (setting.label.empty()) throw SettingsFileError(where + "no label before the colon");
    // try_emplace leaves an existing entry alone, so earlier still holds the label's first line
    // number.
    if (const auto [earlier, fresh] = labelLines.try_emplace(setting.label, number); !fresh)
      throw SettingsFileError(where + "the label \"" + setting.label + "\" is also on line " +
                              std::to_string(earlier->second));
    std::string_view rest = std::string_view(line).substr(colon + 1);
    // For "A=1,B" (5 characters) from goes 0, 4, 6, and 6 ends the loop.
    for (size_t from = 0; from <= rest.size();) {
      const size_t comma = std::min(rest.find(',', from), rest.size());
      const std::string item = trimmed(rest.substr(from, comma - from));
      from = comma + 1;
      if (item.empty()) continue;  // a trailing or doubled comma
      const size_t equals = item.find('=');
      // Only the first "=" splits: "A=b=c" has the value "b=c". Without one, the whole item is the
      // name.
      SettingsItem parsed{trimmed(std::string_view(item).substr(0, equals)), std::nullopt};
      if (equals != std::string::npos) parsed.value = trimmed(std::string_view(item).substr(equals + 1));
      if (parsed.name.empty()) throw SettingsFileError(where + "\"" + item + "\" names no parameter");
      if (parsed.value && parsed.value->empty()) throw SettingsFileError(where + "\"" + item + "\" has no value");
      setting.items.push_back(std::move(parsed));
    }
    lines.push_back(std::move(setting));
  }
  return lines;
}

std::vector<SettingsLine> readSettingsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SettingsFileError("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw SettingsFileError("cannot read " + path);
  return parseSettings(text.str(), path);
}

// The match is exact, case included. The result refers into lines, so it is valid only while that
// vector lives unchanged.
const SettingsLine& findSettingsLine(const std::vector<SettingsLine>& lines, const std::string& label,
                                     const std::string& source) {
  std::string labels;
  for (const SettingsLine& line : lines) {
    if (line.label == label) return line;
    labels += (labels.empty() ? "" : ", ") + line.label;
  }
  throw SettingsFileError(source + " has no line \"" + label + "\"" +
                          (labels.empty() ? "; it has no settings" : "; its labels are: " + labels));
}

}  // namespace zov::host
