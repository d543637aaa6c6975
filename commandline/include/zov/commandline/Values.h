// Readers of the values zov programs take on the command line: sizes, whole numbers and decimal
// numbers, each checked whole, with the reason when a text is not one.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Validators whose reason is the rest of a sentence the option's name begins: "--fps must be a number
// from 0.1 to 1000, not \"0\"".
CLI::Validator positiveNumber();
CLI::Validator numberFrom(double minimum, double maximum);
// A whole number of at least minimum, and at most maximum when one is given.
CLI::Validator wholeNumber(uint64_t minimum, std::optional<uint64_t> maximum = std::nullopt);
// One of a few whole numbers: "must be 16, 24 or 32".
CLI::Validator oneOf(const std::vector<int>& choices);

}  // namespace zov::cli
