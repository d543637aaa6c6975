/*
 * Checks how rows are split over a pool of threads, first by calling the slicing functions
 * directly and then through a module loaded as a library. The direct tests count how often each
 * row is taken, or record bands and thread ids, while slices run at the same time, so what the
 * slices share is atomic or under a mutex. The module tests go through a wrapper that loads,
 * initialises, deinitialises and unloads in that order, with instances created and destroyed in
 * between. A frame sent through an instance comes back with its words changed and a small report
 * in its first two words, from which the thread limits are checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zov/FreeFrame.h"
#include "zov/WorkerPool.h"
#include "zov/platform/Library.h"
#include "zov/test/Environment.h"

namespace {

// Runs forEachRowSlice and checks that its slices are non-empty, inside the rows, and together
// take every row exactly once.
void expectEveryRowOnce(int rowCount, std::optional<int> minimumRows) {
  SCOPED_TRACE("rows " + std::to_string(rowCount) + ", at least " + std::to_string(minimumRows.value_or(0)));
  // One counter for each row, atomic because slices may run on several threads. A negative count
  // such as -5 gives an empty vector, so any slice handed out then can only show up through
  // badSlice.
  std::vector<std::atomic<int>> taken(static_cast<size_t>(std::max(rowCount, 0)));
  std::atomic<bool> badSlice = false;
  const auto work = [&](int firstRow, int endRow) {
    // The counters alone would not reveal an empty slice, as it takes no rows, so the bounds are
    // checked separately.
    if (firstRow < 0 || endRow > rowCount || firstRow >= endRow) badSlice = true;
    // Clamped to the real rows, so a wrong slice is reported by the flag instead of writing
    // outside the vector.
    for (int row = std::max(firstRow, 0); row < std::min(endRow, rowCount); ++row) ++taken[static_cast<size_t>(row)];
  };
  // Without a minimum the two-argument form is called, so its own default is tested too. An
  // explicit 0 or -3 is passed on as given.
  if (minimumRows) {
    forEachRowSlice(rowCount, *minimumRows, work);
  } else {
    forEachRowSlice(rowCount, work);
  }
  EXPECT_FALSE(badSlice);
  for (int row = 0; row < rowCount; ++row) ASSERT_EQ(taken[static_cast<size_t>(row)], 1) << "row " << row;
}

TEST(WorkerPool, SlicesTakeEveryRowExactlyOnce) {
  const struct {
    int rows;
    std::optional<int> minimumRows;
  } cases[] = {{0, {}}, {-5, {}}, {1, {}},    {7, {}},      {9, {}},      {1080, {}}, {2160, {}}, {1, 1},
               {3, 1},  {61, 1},  {1000, 64}, {1000, 1000}, {1000, 5000}, {480, 0},   {480, -3}};
  for (const auto& c : cases) expectEveryRowOnce(c.rows, c.minimumRows);
}

// Bands are consecutive, take every row once, and each band number comes once.
TEST(WorkerPool, BandsTakeEveryRowOnceEachBandOnce) {
  const struct {
    // The band count is limited to the number of rows (7 rows in 30 bands give 7), and asking for
    // 0 bands still gives one. With no rows there are no calls at all.
    int rows, bands, expectedBands;
  } cases[] = {{1080, 30, 30}, {7, 30, 7}, {0, 4, 0}, {100, 1, 1}, {100, 0, 1}, {2160, 3, 3}};
  for (const auto& c : cases) {
    std::mutex mutex;
    // A band that is never called keeps -1, which cannot equal the expected first row below.
    std::vector<std::pair<int, int>> seen(static_cast<size_t>(c.expectedBands), {-1, -1});
    int calls = 0;
    forEachRowBand(c.rows, c.bands, [&](int band, int firstRow, int endRow) {
      std::lock_guard lock(mutex);
      ++calls;
      if (band >= 0 && band < c.expectedBands) seen[static_cast<size_t>(band)] = {firstRow, endRow};
    });
    EXPECT_EQ(calls, c.expectedBands) << c.rows << " rows in " << c.bands;
    // Each band must start where the one before ended, and the last must end at the row count. For
    // 7 rows in 7 non-empty bands this forces 0-1, 1-2 and so on up to 6-7.
    int next = 0;
    for (const auto& [first, end] : seen) {
      EXPECT_EQ(first, next) << c.rows << " rows in " << c.bands;
      EXPECT_LT(first, end);
      next = end;
    }
    EXPECT_EQ(next, c.rows);
  }
}

TEST(WorkerPool, ThreadCountFromTheEnvironment) {
  // Only a plain run of digits with a value above zero counts, and it is capped at the cores: "64"
  // on 15 gives 15, "08" is decimal 8. Signs, spaces, trailing letters and overflowing numbers
  // fall back to the core count, and 0 cores still gives one thread.
  const struct {
    const char* setting;
    int cores;
    int threads;
  } cases[] = {
      {nullptr, 15, 15}, {"1", 15, 1},
      {"4", 15, 4},      {"15", 15, 15},
      {"64", 15, 15},    {"0", 15, 15},
      {"", 15, 15},      {"-2", 15, 15},
      {"+2", 15, 15},    {" 2", 15, 15},
      {"2 ", 15, 15},    {"2x", 15, 15},
      {"two", 15, 15},   {"99999999999999999999999", 15, 15},
      {"3", 0, 1},       {nullptr, 0, 1},
      {"08", 15, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseThreadCount(c.setting, c.cores), c.threads)
        << (c.setting ? c.setting : "(unset)") << " on " << c.cores;
  }
}

TEST(WorkerPool, NeverMoreThreadsThanTheCores) {
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  EXPECT_EQ(workerThreadCount(), chooseThreadCount(std::getenv("ZOV_THREADS"), cores));
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int frame = 0; frame < 50; ++frame) {
    forEachRowSlice(2160, 1, [&](int, int) {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
  }
  EXPECT_LE(static_cast<int>(threads.size()), workerThreadCount());
}

// Each slice waits until two threads hold slices at once: it ends only if the rows really are spread.
TEST(WorkerPool, RowsAreSpreadOverThreads) {
  if (workerThreadCount() < 2) GTEST_SKIP() << "one thread here";
  std::mutex mutex;
  std::condition_variable arrived;
  std::set<std::thread::id> threads;
  bool timedOut = false;
  forEachRowSlice(1000, [&](int, int) {
    std::unique_lock lock(mutex);
    threads.insert(std::this_thread::get_id());
    arrived.notify_all();
    // Waiting releases the mutex, which lets a second thread enter its slice. The set never
    // shrinks, so once it holds two ids later slices pass straight through. The time limit turns a
    // pool that never spreads the rows into a failure instead of a hang.
    if (!arrived.wait_for(lock, std::chrono::seconds(30), [&] { return threads.size() >= 2; })) timedOut = true;
  });
  EXPECT_FALSE(timedOut);
  EXPECT_GE(threads.size(), 2u);
}

TEST(WorkerPool, TwoCallersAtOnceEachGetTheirOwnRows) {
  const auto caller = [](int rows) {
    // The row count changes from frame to frame (1080 to 1086, 333 to 339, 64 to 70), so rows
    // handed to the wrong caller would break that caller's counts.
    for (int frame = 0; frame < 200; ++frame) expectEveryRowOnce(rows + frame % 7, 1);
  };
  std::thread first(caller, 1080);
  std::thread second(caller, 333);
  caller(64);
  first.join();
  second.join();
}

TEST(WorkerPool, SliceInsideASliceRunsItsRows) {
  std::atomic<int> rows = 0;
  forEachRowSlice(100, 1, [&](int firstRow, int endRow) {
    // The outer slices' lengths add up to 100 and each inner call must cover its slice's length,
    // so the sum is 100 however the rows are cut. A pool that waited on its own busy threads would
    // hang here.
    forEachRowSlice(endRow - firstRow, 1, [&](int innerFirst, int innerEnd) { rows += innerEnd - innerFirst; });
  });
  EXPECT_EQ(rows, 100);
}

TEST(WorkerPool, WhatASliceThrowsReachesTheCaller) {
  for (int round = 0; round < 20; ++round) {
    EXPECT_THROW(forEachRowSlice(500, 1,
                                 [](int, int endRow) {
                                   // However the rows are cut, exactly one slice ends at row 500,
                                   // so one slice throws in each round.
                                   if (endRow == 500) throw std::runtime_error("slice failed");
                                 }),
                 std::runtime_error);
  }
  // The pool must still hand out every row after the exceptions.
  expectEveryRowOnce(500, 1);
}

// A module loaded and unloaded as a library, driven through plugMain.
class LoadedModule {
 public:
  explicit LoadedModule(const char* path) {
    std::string error;
    handle_ = zov::platform::loadLibrary(path, error);
    if (!handle_) throw std::runtime_error(error);
    entry_ = reinterpret_cast<Entry>(zov::platform::librarySymbol(handle_, "plugMain"));
    if (!entry_) throw std::runtime_error("no plugMain");
    call(FF_INITIALISE, ffFromNumber(0));
  }
  ~LoadedModule() {
    // Must come before the unload, since entry_ points into the library's code.
    call(FF_DEINITIALISE, ffFromNumber(0));
    zov::platform::unloadLibrary(handle_);
  }
  // A copy would deinitialise and unload the same handle a second time.
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  FFMixed call(uint32_t code, FFMixed param, FFMixed instance = ffFromNumber(0)) const {
    return entry_(code, param, instance);
  }

 private:
  using Entry = FFMixed(ZOV_FF_CALL*)(uint32_t, FFMixed, FFMixed);
  zov::platform::LibraryHandle handle_;
  Entry entry_ = nullptr;
};

bool isLoaded(const char* path) { return zov::platform::libraryLoaded(path); }

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 480;

// One instance of zovTestRows over frames of counting words; answers the frame's report (threads,
// slices away from this thread) after checking every other word went up by one.
struct RowReport {
  uint32_t threads;
  uint32_t awaySlices;
};

RowReport processFrames(const LoadedModule& module, int frames) {
  VideoInfoStruct video{kWidth, kHeight, FF_DEPTH_32, 0};
  const FFMixed instance = module.call(FF_INSTANTIATE, ffFromPointer(&video));
  RowReport report{};
  std::vector<uint32_t> pixels(size_t{kWidth} * kHeight);
  for (int frame = 0; frame < frames; ++frame) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i * 7 + frame);
    EXPECT_EQ(ffNumber(module.call(FF_PROCESSFRAME, ffFromPointer(pixels.data()), instance)), FF_SUCCESS);
    // Starts at 2 because words 0 and 1 carry the report. Word 2 of frame 0 goes in as 14 and must
    // come back as 15; the break limits a bad frame to one failure.
    for (size_t i = 2; i < pixels.size(); ++i) {
      if (pixels[i] != static_cast<uint32_t>(i * 7 + frame + 1)) {
        ADD_FAILURE() << "word " << i << " of frame " << frame;
        break;
      }
    }
    // The thread count kept is the highest of any frame, while the slices run elsewhere are summed
    // over all frames.
    report.threads = std::max(report.threads, pixels[0]);
    report.awaySlices += pixels[1];
  }
  module.call(FF_DEINSTANTIATE, ffFromNumber(0), instance);
  return report;
}

// Restores an environment variable when it goes out of scope.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because changing the environment may invalidate the
    // pointer getenv returned. An unset variable leaves old_ empty and is cleared again at the
    // end.
    if (const char* old = std::getenv(name)) old_ = old;
    zov::test::setEnvironment(name, value);
  }
  ~ScopedSetting() {
    if (old_) {
      zov::test::setEnvironment(name_, *old_);
    } else {
      zov::test::clearEnvironment(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WorkerPool, ModuleUnloadsCleanlyWhileTwoHostThreadsUseIt) {
  for (int round = 0; round < 20; ++round) {
    {
      // The inner scope unloads the module before the check below that it is gone.
      LoadedModule module(ZOV_MODULE_zovTestRows);
      RowReport other{};
      std::thread host([&] { other = processFrames(module, 5); });
      const RowReport mine = processFrames(module, 5);
      // Joined before other is read and before the module is destroyed, as the thread uses both.
      host.join();
      EXPECT_LE(static_cast<int>(std::max(mine.threads, other.threads)), workerThreadCount());
    }
    ASSERT_FALSE(isLoaded(ZOV_MODULE_zovTestRows)) << "round " << round;
  }
}

#if defined(__linux__)
size_t threadsOfThisProcess() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// No worker thread outlives the module's last instance: a host that unloads the module then waits
// for nothing (on Windows, joining at unload would hang under the loader's lock).
TEST(WorkerPool, ThreadsEndWithTheLastInstance) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: the pool has no threads of its own";
  LoadedModule module(ZOV_MODULE_zovTestRows);
  // Taken after loading, so threads already running, such as those of this program's own pool, are
  // part of the baseline.
  const size_t before = threadsOfThisProcess();
  for (int round = 0; round < 2; ++round) {  // the next instance starts them again
    VideoInfoStruct video{kWidth, kHeight, FF_DEPTH_32, 0};
    const FFMixed instance = module.call(FF_INSTANTIATE, ffFromPointer(&video));
    std::vector<uint32_t> pixels(size_t{kWidth} * kHeight);
    ASSERT_EQ(ffNumber(module.call(FF_PROCESSFRAME, ffFromPointer(pixels.data()), instance)), FF_SUCCESS);
    EXPECT_GT(threadsOfThisProcess(), before) << "a frame starts the module's threads";
    module.call(FF_DEINSTANTIATE, ffFromNumber(0), instance);
    // Compared right after the call, so the threads must have ended by the time the
    // deinstantiation returns.
    EXPECT_EQ(threadsOfThisProcess(), before) << "round " << round;
  }
}
#endif

TEST(WorkerPool, OneThreadIsTheHostsThreadAlone) {
  // Declared before the module, so the setting is in place while it loads and is restored only
  // after it has unloaded.
  ScopedSetting oneThread("ZOV_THREADS", "1");
  LoadedModule module(ZOV_MODULE_zovTestRows);
  const RowReport report = processFrames(module, 20);
  EXPECT_EQ(report.threads, 1u);
  EXPECT_EQ(report.awaySlices, 0u);
}

}  // namespace
