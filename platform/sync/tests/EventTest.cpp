// The auto-reset event: initial state, one signal per wait, and waking a waiting thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zov/platform/Event.h"

namespace {

using std::chrono::milliseconds;
using zov::platform::Event;

TEST(Event, InitialStateAndAutoReset) {
  Event signalled(true);
  EXPECT_TRUE(signalled.wait(milliseconds(0)));
  EXPECT_FALSE(signalled.wait(milliseconds(0))) << "the first wait clears it";

  Event clear(false);
  EXPECT_FALSE(clear.wait(milliseconds(1)));
  clear.set();
  clear.set();
  EXPECT_TRUE(clear.wait(milliseconds(0)));
  EXPECT_FALSE(clear.wait(milliseconds(0))) << "two sets before a wait are one signal";
}

TEST(Event, SetWakesAThreadWaitingWithoutLimit) {
  Event go(false);
  Event done(false);
  std::atomic<int> woken = 0;
  std::thread waiter([&] {
    go.wait();
    ++woken;
    done.set();
  });
  go.set();
  done.wait();
  waiter.join();
  EXPECT_EQ(woken, 1);
}

TEST(Event, OneSetReleasesOneOfTwoWaiters) {
  Event gate(false);
  std::atomic<int> passed = 0;
  auto waitOnce = [&] {
    if (gate.wait(milliseconds(10000))) ++passed;
  };
  std::thread first(waitOnce);
  std::thread second(waitOnce);
  gate.set();
  // Whichever thread took the first signal, the other needs a second one.
  while (passed.load() == 0) std::this_thread::yield();
  EXPECT_EQ(passed, 1);
  gate.set();
  first.join();
  second.join();
  EXPECT_EQ(passed, 2);
}

}  // namespace
