/*
 * Checks showMessage both ways: the exact line on standard error first, then delivery to a hook
 * with nothing printed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zov/platform/Message.h"

namespace {

using zov::platform::setMessageHook;
using zov::platform::showMessage;

TEST(Message, GoesToStandardErrorUntilAHookTakesIt) {
  testing::internal::CaptureStderr();
  showMessage("zovFrameInlet", "Couldn't open socket");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zovFrameInlet: Couldn't open socket\n");

  std::vector<std::string> seen;
  // The lambda joins both strings with a bar, so one vector comparison checks caption, text and
  // the number of calls.
  setMessageHook([&](const std::string& caption, const std::string& text) { seen.push_back(caption + "|" + text); });
  testing::internal::CaptureStderr();
  showMessage("a", "b");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(seen, std::vector<std::string>{"a|b"});
  EXPECT_TRUE(setMessageHook(nullptr)) << "the replaced hook is handed back";
}

}  // namespace
