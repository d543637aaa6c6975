// How long a picture lasts in host frames, and the cross-fade position that moves by one such length
// per host frame. The counters saturate instead of wrapping, so the average never reaches 0.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

class PictureLength {
 public:
  static constexpr uint32_t kFirstAverage = 50;

  PictureLength() = default;
  PictureLength(uint32_t repeats, uint32_t average) : repeats_(repeats), average_(average) {}

  // The same picture again.
  void repeat() { repeats_ = saturatingIncrement(repeats_); }
  // A new picture: the last one's length goes into the average.
  void change() {
    average_ = static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{average_} + repeats_) / 2));
    repeats_ = 1;
  }
  // One picture stands alone in the queue: the estimate grows by one per host frame.
  void stand() { average_ = saturatingIncrement(average_); }
  // Moves the cross-fade one host frame on; true when it passed the next picture.
  bool step() {
    phase_ += 1.0 / average_;
    if (phase_ < 1.0) return false;
    phase_ -= 1.0;
    return true;
  }

  uint32_t repeats() const { return repeats_; }
  uint32_t average() const { return average_; }
  double phase() const { return phase_; }

 private:
  static uint32_t saturatingIncrement(uint32_t n) { return n == std::numeric_limits<uint32_t>::max() ? n : n + 1; }

  uint32_t repeats_ = 1;
  uint32_t average_ = kFirstAverage;
  double phase_ = 0.0;
};
