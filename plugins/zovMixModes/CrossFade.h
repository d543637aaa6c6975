// The cross-fade between two pictures at a phase, byte by byte, and the multipliers its lanes use.
#pragma once

#include <algorithm>
#include <cstdint>

// p + truncate((q - p) x phase) for every byte. The truncated products for the 511 differences are a
// table; where one 24-bit multiplier gives the same 256 magnitudes (nearly always) the lanes use it.
class CrossFade {
 public:
  explicit CrossFade(double phase) {
    for (int d = -255; d <= 255; ++d) steps_[d + 255] = static_cast<int16_t>(static_cast<double>(d) * phase);
    uint64_t m = 0;
    for (uint64_t a = 1; a <= 255; ++a) m = std::max(m, ((uint64_t(step(int(a))) << kShift) + a - 1) / a);
    multiplier_ = static_cast<uint32_t>(m);
    lanes_ = m < (uint64_t{1} << kShift);
    for (uint64_t a = 1; a <= 255 && lanes_; ++a) lanes_ = int((a * m) >> kShift) == step(int(a));
    // The 16-bit multipliers that give every step lie between these; often there is one.
    uint64_t low = 0, high = 0xFFFF;
    for (uint64_t a = 1; a <= 255; ++a) {
      const uint64_t s = uint64_t(step(int(a)));
      low = std::max(low, ((s << 16) + a - 1) / a);
      high = std::min(high, (((s + 1) << 16) - 1) / a);
    }
    shortMultiplier_ = low <= high && low > 0 ? static_cast<uint32_t>(low) : 0;
  }

  bool inLanes() const { return lanes_; }
  uint32_t multiplier() const { return multiplier_; }
  // A multiplier m with (a x m) >> 16 the step of every magnitude a, or 0 where none is.
  uint32_t shortMultiplier() const { return shortMultiplier_; }
  uint8_t of(uint8_t p, uint8_t q) const { return static_cast<uint8_t>(p + step(q - p)); }

 private:
  static constexpr int kShift = 24;
  int step(int difference) const { return steps_[difference + 255]; }

  int16_t steps_[511];
  uint32_t multiplier_;
  uint32_t shortMultiplier_;
  bool lanes_;
};
