/*
 * Turns command-line text into sizes, counts and decimal numbers, and wraps those readers as CLI11
 * checks. The three parsers hold the rules for what a text may be; each validator runs one of them
 * on the option's text, adds its own limits and answers with an empty string for acceptance or the
 * reason for refusal. The parsed value is dropped there, so code that needs it parses the text
 * again.
 */
#include "zov/commandline/Values.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "zov/commandline/Program.h"

namespace zov::cli {

namespace {

// A validator that answers with the reason a text is not accepted, or nothing.
CLI::Validator validator(const std::string& kind, std::function<std::string(const std::string&)> check) {
  // CLI11 takes a non-empty result as the error. The check is captured by value because the
  // validator outlives this call.
  return CLI::Validator([check](std::string& text) { return check(text); }, kind, kind);
}

}  // namespace

Size parseSize(const std::string& text) {
  const std::string expected = "\"" + text + "\" is not WIDTHxHEIGHT with both above zero, like 640x480";
  const size_t x = text.find('x');
  if (x == std::string::npos) throw Failure(expected);
  // Splits at the first x only: "640x480x2" leaves "480x2", which fails below because parsing
  // stops before its end.
  const std::string parts[] = {text.substr(0, x), text.substr(x + 1)};
  uint32_t sides[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& part = parts[i];
    uint64_t side = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), side);
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || side == 0) throw Failure(expected);
    // Must precede the narrowing to 32 bits. A side too big even for 64 bits has already failed
    // above with the general message.
    if (side > kMaxSide) throw Failure("\"" + text + "\" is too large: each side at most " + std::to_string(kMaxSide));
    sides[i] = static_cast<uint32_t>(side);
  }
  return {sides[0], sides[1]};
}

std::optional<uint64_t> parseCount(const std::string& text, uint64_t minimum) {
  uint64_t count = 0;
  // For an unsigned type from_chars takes no sign and skips no spaces, so "-1", "+5" and " 5" are
  // all refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < minimum) return std::nullopt;
  return count;
}

std::optional<double> parseNumber(const std::string& text) {
  double value = 0;
  const char* begin = text.data();
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over; a lone "+"
  // then leaves nothing to read and is refused.
  if (!text.empty() && text[0] == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (begin == text.data() + text.size() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  // A kept character exists by now, so the backward search cannot fail: for " ab\r" it finds 2,
  // first is 1, and the length is 2.
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

CLI::Validator sizeValue() {
  return validator("WxH", [](const std::string& text) {
    try {
      parseSize(text);
    } catch (const Failure& failure) {
      // Left uncaught, the Failure would pass runProgram's ParseError handler and lose the pointer
      // to --help.
      return std::string(failure.what());
    }
    return std::string();
  });
}

CLI::Validator countValue(uint64_t minimum) {
  return validator("N", [minimum](const std::string& text) {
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

namespace {

// A number as people write it: 0.1, 30, 1000 (no trailing zeros, no exponent for ordinary sizes).
std::string shown(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The opening "must be " is matched by plain() in Program.cpp, which removes the colon CLI11 puts
// before it; change both together.
std::string mustBe(const std::string& what, const std::string& text) {
  return "must be " + what + ", not \"" + text + "\"";
}

}  // namespace

CLI::Validator positiveNumber() {
  return validator("NUMBER", [](const std::string& text) {
    const std::optional<double> value = parseNumber(text);
    return value && *value > 0 ? std::string() : mustBe("a positive number", text);
  });
}

CLI::Validator numberFrom(double minimum, double maximum) {
  return validator("NUMBER", [minimum, maximum](const std::string& text) {
    const std::optional<double> value = parseNumber(text);
    if (value && *value >= minimum && *value <= maximum) return std::string();
    return mustBe("a number from " + shown(minimum) + " to " + shown(maximum), text);
  });
}

CLI::Validator wholeNumber(uint64_t minimum, std::optional<uint64_t> maximum) {
  return validator("N", [minimum, maximum](const std::string& text) {
    const std::optional<uint64_t> value = parseCount(text, minimum);
    // A count below minimum already came back empty from parseCount, so only the upper limit is
    // left to test.
    if (value && (!maximum || *value <= *maximum)) return std::string();
    if (maximum)
      return mustBe("a whole number from " + std::to_string(minimum) + " to " + std::to_string(*maximum), text);
    return mustBe("a whole number of at least " + std::to_string(minimum), text);
  });
}

// The list is worded once, here: 16, 24, 32 gives "16, 24 or 32", and a single choice stands
// alone.
CLI::Validator oneOf(const std::vector<int>& choices) {
  std::string listed;
  for (size_t i = 0; i < choices.size(); ++i)
    listed += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + std::to_string(choices[i]);
  return validator("N", [choices, listed](const std::string& text) {
    const std::optional<uint64_t> value = parseCount(text);
    for (const int choice : choices)
      if (value && *value == static_cast<uint64_t>(choice)) return std::string();
    return mustBe(listed, text);
  });
}

}  // namespace zov::cli
