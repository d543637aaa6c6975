#include "zov/WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using RowWork = std::function<void(int firstRow, int endRow)>;

// Slices a thread may take from one frame: more than one each, so a thread slowed by the rest of the
// machine leaves its share to the others.
constexpr int kSlicesPerThread = 4;
// Rows below which waking another thread costs more than the rows.
constexpr int kDefaultMinimumRows = 8;

// One call's frame, on the caller's stack; every field but work is guarded by the pool's mutex.
struct Frame {
  Frame(const RowWork& rowWork, int rows, int slices) : work(rowWork), rowCount(rows), sliceCount(slices) {}

  const RowWork& work;
  int rowCount;
  int sliceCount;
  int claimed = 0;
  int done = 0;
  std::exception_ptr error;
  std::condition_variable finished;

  // Runs one slice outside the mutex; what it throws goes back to the caller.
  std::exception_ptr runSlice(int slice) noexcept {
    const int first = static_cast<int>(int64_t{rowCount} * slice / sliceCount);
    const int end = static_cast<int>(int64_t{rowCount} * (slice + 1) / sliceCount);
    try {
      work(first, end);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // Under the mutex; true when it was the last slice.
  bool finish(std::exception_ptr failure) {
    if (failure && !error) error = std::move(failure);
    return ++done == sliceCount;
  }
};

// Set once the pool is joined, for a host that still calls from its own static destructors.
bool poolEnded = false;

// The module's threads (the framework is linked into each module, so each has its own pool). Made on
// first use and ended by end() when the module's last instance goes, on the host's thread; the static's
// destructor joins any left when the module is unloaded or the process ends.
class Pool {
 public:
  explicit Pool(int threads) : wanted_(threads) {}

  ~Pool() {
    end();
    poolEnded = true;
  }

  // The threads a frame is spread over, the caller's included, once they are started.
  int threads() {
    std::lock_guard lock(mutex_);
    start();
    return static_cast<int>(workers_.size()) + 1;
  }

  // True on the pool's own threads: a slice that spreads rows again runs them itself. (No thread_local:
  // in a loaded module that costs each thread an allocation, which may fail.)
  bool onWorker() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    return std::any_of(workers_.begin(), workers_.end(),
                       [&](const std::thread& worker) { return worker.get_id() == self; });
  }

  // Joins the threads once no frame is in flight; the next frame starts them again.
  void end() {
    std::vector<std::thread> ending;
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return inFlight_ == 0; });
      ++generation_;  // the threads of earlier generations end; a frame after this starts new ones
      ending.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& worker : ending) worker.join();
  }

  void run(Frame& frame) {
    std::unique_lock lock(mutex_);
    start();
    ++inFlight_;
    frames_.push_back(&frame);
    if (frame.sliceCount - 1 >= static_cast<int>(workers_.size())) {
      wake_.notify_all();
    } else {
      for (int i = 1; i < frame.sliceCount; ++i) wake_.notify_one();
    }
    while (frame.claimed < frame.sliceCount) {
      const int slice = claim(frame);
      lock.unlock();
      std::exception_ptr failure = frame.runSlice(slice);
      lock.lock();
      frame.finish(std::move(failure));
    }
    frame.finished.wait(lock, [&] { return frame.done == frame.sliceCount; });
    if (--inFlight_ == 0) idle_.notify_all();
  }

 private:
  // Under the mutex: the threads, where they are not running yet.
  void start() {
    if (!workers_.empty()) return;
    workers_.reserve(static_cast<size_t>(wanted_ - 1));
    for (int i = 1; i < wanted_; ++i) {
      try {
        workers_.emplace_back([this, generation = generation_] { serve(generation); });
      } catch (const std::system_error&) {
        break;  // Fewer threads than asked for still give the same bytes.
      }
    }
  }

  // The next slice of frame, taking the frame off the list with its last one; under the mutex.
  int claim(Frame& frame) {
    const int slice = frame.claimed++;
    if (frame.claimed == frame.sliceCount) frames_.erase(std::find(frames_.begin(), frames_.end(), &frame));
    return slice;
  }

  void serve(uint64_t generation) {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != generation || !frames_.empty(); });
      if (generation_ != generation) return;
      Frame& frame = *frames_.front();
      const int slice = claim(frame);
      lock.unlock();
      std::exception_ptr failure = frame.runSlice(slice);
      lock.lock();
      // Notified under the mutex: the caller cannot return and free the frame before this is done.
      if (frame.finish(std::move(failure))) frame.finished.notify_one();
    }
  }

  const int wanted_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;  // no frame in flight
  std::vector<Frame*> frames_;    // calls with slices not yet claimed, oldest first
  int inFlight_ = 0;              // calls between their first slice and their last
  uint64_t generation_ = 0;       // ended threads' generations are below it
  std::vector<std::thread> workers_;
};

int coreCount() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

Pool& pool() {
  static Pool instance(chooseThreadCount(std::getenv("ZOV_THREADS"), coreCount()));
  return instance;
}

}  // namespace

int chooseThreadCount(const char* setting, int cores) {
  cores = std::max(1, cores);
  if (!setting || *setting < '0' || *setting > '9') return cores;
  char* end = nullptr;
  const unsigned long long count = std::strtoull(setting, &end, 10);
  if (*end != '\0' || count == 0) return cores;
  return static_cast<int>(std::min<unsigned long long>(count, static_cast<unsigned long long>(cores)));
}

int workerThreadCount() { return poolEnded ? 1 : pool().threads(); }

void endWorkerThreads() {
  if (!poolEnded) pool().end();
}

void forEachRowSlice(int rowCount, int minimumRows, const RowWork& work) {
  if (rowCount <= 0) return;
  if (poolEnded) {
    work(0, rowCount);
    return;
  }
  Pool& threads = pool();
  if (threads.onWorker()) {
    work(0, rowCount);
    return;
  }
  const int bySize = rowCount / std::max(1, minimumRows);
  const int sliceCount = std::clamp(bySize, 1, threads.threads() * kSlicesPerThread);
  if (sliceCount == 1 || threads.threads() == 1) {
    work(0, rowCount);
    return;
  }
  Frame frame(work, rowCount, sliceCount);
  threads.run(frame);
  if (frame.error) std::rethrow_exception(frame.error);
}

void forEachRowSlice(int rowCount, const RowWork& work) { forEachRowSlice(rowCount, kDefaultMinimumRows, work); }

void forEachRowBand(int rowCount, int bandCount, const std::function<void(int band, int firstRow, int endRow)>& work) {
  const int bands = std::min(std::max(bandCount, 1), std::max(rowCount, 0));
  forEachRowSlice(bands, 1, [&](int firstBand, int endBand) {
    for (int band = firstBand; band < endBand; ++band)
      work(band, static_cast<int>(int64_t{rowCount} * band / bands),
           static_cast<int>(int64_t{rowCount} * (band + 1) / bands));
  });
}
