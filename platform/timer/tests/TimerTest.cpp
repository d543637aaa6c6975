/*
 * Checks the request count, the millisecond clock and the life of a periodic timer against real
 * threads and real sleeps. Conditions that must come true are polled with a limit, while things
 * that must not happen are given a short sleep in which to show themselves. Counters and flags
 * used by a callback are declared before the timer, so they outlive the thread its destructor
 * joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zov/platform/Timer.h"

using namespace zov::platform;
using namespace std::chrono_literals;

namespace {

// Waits until done() holds; false after a generous limit, so a fault fails instead of hanging.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

}  // namespace

TEST(Timer, PeriodRequestsAreCountedAndCheckedAgainstTheCapabilities) {
  const TimerCapabilities caps = timerCapabilities();
  EXPECT_EQ(caps.minimumPeriod, 1u);
  // The count is shared by the whole process, so the checks are relative to its value at the
  // start.
  const uint32_t before = timerPeriodRequests();
  EXPECT_FALSE(beginTimerPeriod(0));
  EXPECT_EQ(timerPeriodRequests(), before);
  EXPECT_TRUE(beginTimerPeriod(caps.minimumPeriod));
  EXPECT_TRUE(beginTimerPeriod(caps.minimumPeriod));
  EXPECT_EQ(timerPeriodRequests(), before + 2);
  EXPECT_TRUE(endTimerPeriod(caps.minimumPeriod));
  EXPECT_TRUE(endTimerPeriod(caps.minimumPeriod));
  EXPECT_EQ(timerPeriodRequests(), before);
  // An end without a begin does not wrap the count.
  if (before == 0) {
    EXPECT_FALSE(endTimerPeriod(caps.minimumPeriod));
    EXPECT_EQ(timerPeriodRequests(), 0u);
  }
}

TEST(Timer, ClockNeverGoesBackAndCountsMilliseconds) {
  const uint64_t first = monotonicMilliseconds();
  std::this_thread::sleep_for(5ms);
  const uint64_t second = monotonicMilliseconds();
  // Both readings are rounded down, which cannot lose a millisecond here: 100.9 and 105.9 read as
  // 100 and 105.
  EXPECT_GE(second, first + 5);
}

TEST(Timer, StartRefusesABadPeriodAndASecondStart) {
  PeriodicTimer timer;
  EXPECT_FALSE(timer.start(0, [] {}));
  // The period is valid here; the empty function is what makes start refuse.
  EXPECT_FALSE(timer.start(1, {}));
  EXPECT_TRUE(timer.start(1, [] {}));
  EXPECT_FALSE(timer.start(1, [] {}));
  timer.kill();
  EXPECT_FALSE(timer.running());
  EXPECT_TRUE(timer.start(1, [] {}));  // and again after a kill
}

TEST(Timer, TicksRepeatAndStopAtKill) {
  std::atomic<int> ticks = 0;
  PeriodicTimer timer;
  ASSERT_TRUE(timer.start(1, [&] { ++ticks; }));
  EXPECT_TRUE(eventually([&] { return ticks >= 20; }));
  timer.kill();
  // kill has joined the thread, so this count is final.
  const int atKill = ticks;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks, atKill);
}

TEST(Timer, KillWaitsForARunningCallback) {
  std::atomic<bool> inside = false, release = false, callbackDone = false, killReturned = false;
  PeriodicTimer timer;
  ASSERT_TRUE(timer.start(1, [&] {
    // Ticks after the first one return at once, so only one callback is ever held up.
    if (callbackDone) return;
    inside = true;
    while (!release) std::this_thread::sleep_for(1ms);
    callbackDone = true;
  }));
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  std::thread killer([&] {
    timer.kill();
    killReturned = true;
  });
  std::this_thread::sleep_for(30ms);
  // The callback is still waiting for release, so the join inside kill cannot have finished.
  EXPECT_FALSE(killReturned);
  release = true;
  killer.join();
  EXPECT_TRUE(callbackDone);
}

TEST(Timer, AKillFromTheCallbackEndsTheTicksWithoutHanging) {
  std::atomic<int> ticks = 0;
  PeriodicTimer timer;
  ASSERT_TRUE(timer.start(1, [&] {
    ++ticks;
    timer.kill();
  }));
  ASSERT_TRUE(eventually([&] { return ticks >= 1; }));
  std::this_thread::sleep_for(20ms);
  // The flag is raised before the first callback returns, so the loop ends without a second tick.
  // The timer's destructor then joins the thread from here.
  EXPECT_EQ(ticks, 1);
}
