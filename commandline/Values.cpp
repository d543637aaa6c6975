/*
 * Turns command-line text into sizes, counts and decimal numbers, refusing any text that is not
 * used up to its last character. The validators run these same parsers and keep only the verdict,
 * so accepted option text still has to be parsed again for its value.
 */
#include "zov/commandline/Values.h"

#include <charconv>
#include <cmath>

#include "zov/commandline/Program.h"

namespace zov::cli {

namespace {

// A validator that answers with the reason a text is not accepted, or nothing.
CLI::Validator validator(const std::string& kind, std::function<std::string(const std::string&)> check) {
  // CLI11 takes an empty result as acceptance and anything else as the error message.
  return CLI::Validator([check](std::string& text) { return check(text); }, kind, kind);
}

}  // namespace

Size parseSize(const std::string& text) {
  const std::string expected = "\"" + text + "\" is not WIDTHxHEIGHT with both above zero, like 640x480";
  // Splits at the first x, so "640x480x2" leaves "480x2" as the height, which fails the whole-text
  // test below.
  const size_t x = text.find('x');
  if (x == std::string::npos) throw Failure(expected);
  const std::string parts[] = {text.substr(0, x), text.substr(x + 1)};
  uint32_t sides[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& part = parts[i];
    uint64_t side = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), side);
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || side == 0) throw Failure(expected);
    // Reading into 64 bits lets 5000000000 get this message instead of overflowing, and the limit
    // makes the narrowing cast lossless.
    if (side > kMaxSide) throw Failure("\"" + text + "\" is too large: each side at most " + std::to_string(kMaxSide));
    sides[i] = static_cast<uint32_t>(side);
  }
  return {sides[0], sides[1]};
}

std::optional<uint64_t> parseCount(const std::string& text, uint64_t minimum) {
  uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // from_chars stops quietly at the first non-digit, so without the end test "12abc" would count
  // as 12.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < minimum) return std::nullopt;
  return count;
}

std::optional<double> parseNumber(const std::string& text) {
  double value = 0;
  const char* begin = text.data();
  // from_chars accepts a leading minus but no plus.
  if (!text.empty() && text[0] == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // The finite test is needed because from_chars also reads "inf" and "nan".
  if (begin == text.data() + text.size() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  // For " 12 " first is 1 and the last kept index 2, giving length 2.
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

CLI::Validator sizeValue() {
  return validator("WxH", [](const std::string& text) {
    try {
      parseSize(text);
    } catch (const Failure& failure) {
      return std::string(failure.what());
    }
    return std::string();
  });
}

CLI::Validator countValue(uint64_t minimum) {
  return validator("N", [minimum](const std::string& text) {
    // Tests whether a count exists, not its value, so 0 passes when minimum is 0.
    if (parseCount(text, minimum)) return std::string();
    return "\"" + text + "\" is not a whole number" +
           (minimum > 0 ? " of at least " + std::to_string(minimum) : std::string());
  });
}

CLI::Validator numberValue() {
  return validator("NUMBER", [](const std::string& text) {
    return parseNumber(text) ? std::string() : "\"" + text + "\" is not a number";
  });
}

}  // namespace zov::cli
