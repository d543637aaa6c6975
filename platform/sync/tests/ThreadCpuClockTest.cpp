// A thread's processor clock, read from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zov/platform/ThreadCpuClock.h"

namespace {

using zov::platform::ThreadCpuClock;

TEST(ThreadCpuClock, AdvancesWithTheThreadsWorkAndNoneAnswersZero) {
  EXPECT_FALSE(ThreadCpuClock().valid());
  EXPECT_EQ(ThreadCpuClock().used().count(), 0);

  std::atomic<bool> stop = false;
  std::thread busy([&] {
    while (!stop) {
    }
  });
  const ThreadCpuClock clock = ThreadCpuClock::of(busy);
  ASSERT_TRUE(clock.valid());
  // The busy thread runs until its clock, read from here, shows it ran.
  while (clock.used().count() == 0) std::this_thread::yield();
  stop = true;
  busy.join();
}

}  // namespace
