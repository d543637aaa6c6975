// Instance bases for effects that work on frames of their own format: frame access for the instance's size
// and depth and working frames of that size, owned from instantiate to deInstantiate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zov/FrameBuffer.h"
#include "zov/FreeFrameInstance.h"
#include "zov/PixelFormat.h"
#include "zov/WorkerPool.h"

class FrameInstance : public FreeFrameInstance {
 public:
  // workingFrames frames of the instance's size and depth are allocated here, zero-filled, and never per
  // frame. Throws std::bad_alloc (FF_FAIL to the host, nothing leaked) for a depth with no format.
  FrameInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video, size_t workingFrames = 0);

  const ffFrameBuffer& frameAccess() const { return *access_; }
  size_t pixelCount() const { return pixels_; }
  size_t frameBytes() const { return pixels_ * access_->bytesPerPixel(); }
  // Working frame number index (from 0), frameBytes() long.
  uint8_t* workingFrame(size_t index = 0) { return working_.get() + index * frameBytes(); }
  const uint8_t* workingFrame(size_t index = 0) const { return working_.get() + index * frameBytes(); }

  // Calls fn with the format tag of the instance's depth (pixel_format::Bgra32{} and so on).
  template <class Fn>
  void withFormat(Fn&& fn) const {
    pixel_format::withFormat(access_->depthCode(), fn);
  }

  // Runs work(firstPixel, pixels) over whole rows of the frame, spread over the worker pool: pixels are
  // counted from the frame's first, and each call must write only its own.
  template <class Work>
  void forEachPixelSlice(Work&& work) const {
    const size_t width = access_->width();
    forEachRowSlice(static_cast<int>(access_->height()), [&](int firstRow, int endRow) {
      work(size_t(firstRow) * width, size_t(endRow - firstRow) * width);
    });
  }

  // The sum of what work(firstPixel, pixels) returns over the slices of forEachPixelSlice: whole numbers,
  // so the total does not depend on how the rows were cut or which slice finished first.
  template <class Work>
  uint64_t sumOverPixelSlices(Work&& work) const {
    std::atomic<uint64_t> total{0};
    forEachPixelSlice([&](size_t first, size_t pixels) { total += work(first, pixels); });
    return total;
  }

 private:
  std::unique_ptr<ffFrameBuffer> access_;
  size_t pixels_;
  std::unique_ptr<uint8_t[]> working_;
};

// The base of an effect that works in place: processFrameCopy copies input 0 to the output and then runs
// processFrame on the output. Without an input or an output frame it answers FF_FAIL and touches nothing.
class InPlaceInstance : public FrameInstance {
 public:
  using FrameInstance::FrameInstance;

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) final;
};
