/*
 * Turns command-line words into options and positional arguments, and option texts into sizes,
 * counts and numbers. parseArguments checks names against the given rules but leaves values as
 * text for the other parsers. Malformed input throws Failure, except in parseNumber, which returns
 * nothing so that the caller can word the error.
 */
#include "CommandLine.h"

#include <charconv>
#include <cmath>

namespace zov::tool {

ParsedArguments parseArguments(std::span<const std::string> args, std::span<const OptionRule> rules,
                               const std::string& command) {
  ParsedArguments parsed;
  bool positionalOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" is too short to be an option and counts as positional.
    if (positionalOnly || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      positionalOnly = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      continue;
    }
    if (arg == "-o") arg = "--output";
    std::optional<std::string> value;
    // Only long options split here: --size=640x480 becomes --size and 640x480. The value is copied
    // before resize cuts it off.
    if (const size_t equals = arg.find('='); equals != std::string::npos && arg.starts_with("--")) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& s : rules)
      if (arg == s.name) rule = &s;
    if (!rule) throw Failure("unknown option " + arg + " (see zovHost " + command + " --help)");
    if (rule->takesValue && !value) {
      // A following long option or -o means the value was forgotten, while -5 is accepted. A value
      // starting with two dashes can still be given as --name=--value.
      const bool nextIsOption = i + 1 < args.size() && (args[i + 1].starts_with("--") || args[i + 1] == "-o");
      if (i + 1 == args.size() || nextIsOption)
        throw Failure(arg + " needs a value (see zovHost " + command + " --help)");
      value = args[++i];
    }
    if (!rule->takesValue && value) throw Failure(arg + " takes no value");
    // Repeated options are all kept, in the order given.
    parsed.options.emplace_back(arg, value.value_or(""));
  }
  return parsed;
}

Size parseSize(const std::string& text) {
  const std::string expected = "size \"" + text + "\" is not WIDTHxHEIGHT with both above zero, like 640x480";
  const size_t x = text.find('x');
  if (x == std::string::npos) throw Failure(expected);
  const std::string parts[] = {text.substr(0, x), text.substr(x + 1)};
  uint32_t sides[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& part = parts[i];
    uint64_t side = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), side);
    // The end check rejects trailing characters, so 640x480x2 fails on its second part, "480x2".
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || side == 0) throw Failure(expected);
    if (side > kMaxSide)
      throw Failure("size \"" + text + "\" is too large: each side at most " + std::to_string(kMaxSide));
    sides[i] = static_cast<uint32_t>(side);
  }
  return {sides[0], sides[1]};
}

uint64_t parseCount(const std::string& option, const std::string& text, uint64_t minimum) {
  uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // A number too large for 64 bits sets error and is refused instead of wrapping.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < minimum)
    throw Failure(option + " \"" + text + "\" is not a whole number" +
                  (minimum > 0 ? " of at least " + std::to_string(minimum) : std::string()));
  return count;
}

std::optional<double> parseNumber(const std::string& text) {
  double value = 0;
  const char* begin = text.data();
  // from_chars does not accept a leading plus, so it is stepped over.
  if (!text.empty() && text[0] == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", hence the isfinite test.
  if (begin == text.data() + text.size() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace zov::tool
