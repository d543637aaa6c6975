// Scratch memory for the slices of forEachRowSlice that run at once: a slice borrows a block for as
// long as it works and gives it back, so the blocks are made once per instance, not per frame.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "zov/WorkerPool.h"

template <class T>
class SliceScratch {
 public:
  // One block of `count` elements for each thread of the pool, which runs at most that many slices.
  explicit SliceScratch(size_t count) : count_(count) {
    const auto threads = static_cast<size_t>(workerThreadCount());
    free_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) free_.push_back(make());
  }

  // A block lent to one slice until it goes out of scope.
  class Loan {
   public:
    explicit Loan(SliceScratch& scratch) : scratch_(scratch), block_(scratch.take()) {}
    ~Loan() { scratch_.give(std::move(block_)); }
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    T* get() const { return block_.get(); }

   private:
    SliceScratch& scratch_;
    std::unique_ptr<T[]> block_;
  };

 private:
  std::unique_ptr<T[]> make() const { return std::make_unique_for_overwrite<T[]>(count_); }
  // A block more only if more slices ever run at once than the pool has threads.
  std::unique_ptr<T[]> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return make();
    std::unique_ptr<T[]> block = std::move(free_.back());
    free_.pop_back();
    return block;
  }
  void give(std::unique_ptr<T[]> block) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(block));
  }

  size_t count_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<T[]>> free_;
};
