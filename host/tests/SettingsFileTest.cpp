// The settings-file reader the demo, its test and the benchmarks share.
#include <gtest/gtest.h>

#include "zov/host/SettingsFile.h"

namespace {

using zov::host::parseSettings;
using zov::host::SettingsFileError;

TEST(SettingsFile, LinesLabelsItemsAndComments) {
  const auto lines = parseSettings(
      "# a comment line\n"
      "\n"
      "narrow window: Threshold Start=0.45,  Threshold End = 0.6   # why\n"
      "inverted: Invert\r\n"
      "ramp: Hue=0..1, Mask Mode=off,\n"
      "  defaults again :  \n"
      "last: Width=0.05",  // no newline at the end
      "demo.txt");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].label, "narrow window");
  EXPECT_EQ(lines[0].lineNumber, 3);
  // Doubled spaces, the spaces around "=" and the trailing comment are gone, so itemsText gives a
  // tidied form and not the source text.
  EXPECT_EQ(lines[0].itemsText(), "Threshold Start=0.45, Threshold End=0.6");
  // This line ends in "\r\n"; a "\r" left in place would show up in the name checked next.
  EXPECT_EQ(lines[1].items.size(), 1u);
  EXPECT_EQ(lines[1].items[0].name, "Invert");
  EXPECT_FALSE(lines[1].items[0].value);
  // The trailing comma adds no item, and "0..1" and "off" come back as plain text.
  EXPECT_EQ(lines[2].itemsText(), "Hue=0..1, Mask Mode=off");
  EXPECT_EQ(lines[3].label, "defaults again");
  // A label with nothing after its colon is a valid line with no items.
  EXPECT_TRUE(lines[3].items.empty());
  EXPECT_EQ(lines[4].itemsText(), "Width=0.05");
  EXPECT_TRUE(parseSettings("", "empty.txt").empty());
}

TEST(SettingsFile, LinesThatAreNotSettingsNameTheFileAndLine) {
  // Each text breaks one rule. In the first and third the bad line is not the first, which checks
  // the counting, and the third also has a comment line that must be counted.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"ok: A=1\nno colon here\n", "demo.txt line 2: not \"label: Name=value, ...\""},
      {": A=1\n", "demo.txt line 1: no label before the colon"},
      {"one: A=1\n# two\none: B=1\n", "demo.txt line 3: the label \"one\" is also on line 1"},
      {"x: =0.5\n", "demo.txt line 1: \"=0.5\" names no parameter"},
      {"x: A=\n", "demo.txt line 1: \"A=\" has no value"},
  };
  for (const auto& c : cases) {
    try {
      parseSettings(c.text, "demo.txt");
      // Reached only when parseSettings did not throw.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const SettingsFileError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(SettingsFile, FindingALineByLabel) {
  const auto lines = parseSettings("a: X=1\nb: Y=0\n", "demo.txt");
  EXPECT_EQ(zov::host::findSettingsLine(lines, "b", "demo.txt").itemsText(), "Y=0");
  try {
    zov::host::findSettingsLine(lines, "c", "demo.txt");
    ADD_FAILURE();
  } catch (const SettingsFileError& error) {
    // The message lists the labels in file order.
    EXPECT_STREQ(error.what(), "demo.txt has no line \"c\"; its labels are: a, b");
  }
  EXPECT_THROW(zov::host::readSettingsFile("/nonexistent/zov/settings.txt"), SettingsFileError);
}

}  // namespace
