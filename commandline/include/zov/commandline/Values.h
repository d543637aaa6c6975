// Readers of the values zov programs take on the command line: sizes, whole numbers and decimal
// numbers, each checked whole, with the reason when a text is not one.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace zov::cli {

struct Size {
  uint32_t width;
  uint32_t height;
};

// The largest frame side zov programs make; larger asks are almost always a typing mistake.
inline constexpr uint32_t kMaxSide = 16384;

// "WIDTHxHEIGHT", each side 1 to kMaxSide; throws Failure with the reason.
Size parseSize(const std::string& text);
// A whole number of at least minimum, the whole text.
std::optional<uint64_t> parseCount(const std::string& text, uint64_t minimum = 0);
// A finite decimal number, the whole text.
std::optional<double> parseNumber(const std::string& text);
std::string trim(const std::string& text);

// Validators for options held as text, so CLI11 reports a bad value in the shared wording.
CLI::Validator sizeValue();
CLI::Validator countValue(uint64_t minimum);
CLI::Validator numberValue();

}  // namespace zov::cli
