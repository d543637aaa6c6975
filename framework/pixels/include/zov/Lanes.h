// SIMD lane operations in two instruction sets: lanes::sse2, which every x86 target has, and lanes::avx2,
// compiled for AVX2 and run only where simdLevel() allows. Both compute exactly what the scalar helpers
// do, so the two paths give the same bytes. A plug-in writes its lane kernels once in a file and has
// them compiled for both sets with zov/LaneKernels.h.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zov/Cpu.h"
#include "zov/Hue.h"
#include "zov/PixelFormat.h"

#if !defined(__SSE2__) || !defined(__GNUC__)
#error "zov's lanes need SSE2 and GCC's target pragmas"
#endif

// Code between these is compiled for AVX2; only code defined between them may use AVX2 lanes. Clang (the
// fuzzing build) has no target pragma and takes the target as an attribute of every function instead.
#if defined(__clang__)
#define ZOV_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define ZOV_AVX2_END _Pragma("clang attribute pop")
#else
#define ZOV_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define ZOV_AVX2_END _Pragma("GCC pop_options")
#endif

// Calls the AVX2 or the SSE2 build of a lane kernel (namespaces avx2 and sse2 of zov/LaneKernels.h).
#define ZOV_ON_LANES(call) ZOV_ON_LANES_OF(simdLevel(), call)
// The same in the set a caller chose (at most simdLevel()), for code that runs both in one process to compare them.
#define ZOV_ON_LANES_OF(simd, call) ((simd) == Simd::avx2 ? avx2::call : sse2::call)
// The same for the lanes' own functions (lanes::avx2, lanes::sse2), called from code without lane kernels.
#define ZOV_ON_SHARED_LANES(call) (useAvx2() ? ::lanes::avx2::call : ::lanes::sse2::call)

namespace lanes {

// Pixels as little-endian words: blue in the low byte, alpha in the high one.
inline uint32_t loadWord(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}
inline void storeWord(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }
inline uint32_t wordOf(const ffPixel& p) {
  return p.blue | (uint32_t{p.green} << 8) | (uint32_t{p.red} << 16) | (uint32_t{p.alpha} << 24);
}
inline ffPixel pixelOf(uint32_t w) {
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

inline constexpr uint32_t kColourBytes = 0x00FFFFFFu;
inline constexpr uint32_t kAlphaByte = 0xFF000000u;

// For each mask of N lanes: the numbers of its set lanes, packed to the front, and how many there are.
template <int N>
struct LanePositions {
  uint8_t at[1 << N][N];
  uint8_t count[1 << N];
};

template <int N>
constexpr LanePositions<N> lanePositions() {
  LanePositions<N> table{};
  for (int mask = 0; mask < (1 << N); ++mask) {
    int count = 0;
    for (int lane = 0; lane < N; ++lane)
      if ((mask >> lane) & 1) table.at[mask][count++] = static_cast<uint8_t>(lane);
    table.count[mask] = static_cast<uint8_t>(count);
  }
  return table;
}

// Each set's primitives, then what is built from them.
// clang-format off
namespace sse2 {
#include "zov/lanes/Sse2.inc"
#include "zov/lanes/Common.inc"
}  // namespace sse2

ZOV_AVX2_BEGIN
namespace avx2 {
#include "zov/lanes/Avx2.inc"
#include "zov/lanes/Common.inc"
}  // namespace avx2
ZOV_AVX2_END
// clang-format on

}  // namespace lanes
