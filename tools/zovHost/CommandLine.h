// Reading a command line: options and their values, sizes, counts and numbers, with one clear
// line for every mistake.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Failure.h"
#include "FrameSource.h"

namespace zov::tool {

struct OptionRule {
  const char* name;  // with its dashes: "--size"
  bool takesValue;
};

struct ParsedArguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // in command-line order
  bool help = false;
};

// Accepts "--name value", "--name=value", "-o FILE" for --output, "-h"/"--help", and "--" before
// positional arguments that start with a dash.
ParsedArguments parseArguments(std::span<const std::string> args, std::span<const OptionRule> rules,
                               const std::string& command);

// The largest frame side zovHost makes; larger asks are almost always a typing mistake.
inline constexpr uint32_t kMaxSide = 16384;

Size parseSize(const std::string& text);
// A whole number at least minimum, for the option named.
uint64_t parseCount(const std::string& option, const std::string& text, uint64_t minimum);
// A finite decimal number, the whole text; nothing otherwise.
std::optional<double> parseNumber(const std::string& text);
std::string trim(const std::string& text);

}  // namespace zov::tool
