// Lane operations of the key in two instruction sets: SSE2, which every x86 target has, and AVX2, used
// when the processor has it. Both sets compute every lane exactly as the scalar float and double
// operations do, so the two give the same bytes.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
// Defined where the compiler targets SSE2. Without it the rest of the header, both lane sets
// included, drops out and just the position table template remains.
#define ZOV_TINT_LANES 1
#if defined(__GNUC__)
#define ZOV_TINT_AVX2 1
#endif
#endif

namespace {

// For each mask of N lanes: the numbers of its set lanes, packed to the front, and how many there are.
template <int N>
struct LanePositions {
  // Row at[mask] lists the set lanes in ascending order and leaves 0 in the entries after them.
  // For N = 4 and mask 0b1010 the row is {1, 3, 0, 0} and the count is 2.
  uint8_t at[1 << N][N];
  uint8_t count[1 << N];
};

// Evaluated at compile time for the kPositions tables: it tries every mask and lets count serve as
// both the next free slot of the row and the final total.
template <int N>
constexpr LanePositions<N> lanePositions() {
  // The braces zero the table. Rows are later read at full width, so the entries beyond a row's
  // count must hold a value too.
  LanePositions<N> table{};
  for (int mask = 0; mask < (1 << N); ++mask) {
    int count = 0;
    for (int lane = 0; lane < N; ++lane)
      if ((mask >> lane) & 1) table.at[mask][count++] = static_cast<uint8_t>(lane);
    table.count[mask] = static_cast<uint8_t>(count);
  }
  return table;
}

#ifdef ZOV_TINT_LANES

namespace sse2 {

constexpr int kLanes = 4;
using Floats = __m128;
using Ints = __m128i;     // 32-bit lanes
using Doubles = __m128d;  // half of the lanes

inline Floats floats(float v) { return _mm_set1_ps(v); }
inline Ints ints(int32_t v) { return _mm_set1_epi32(v); }
inline Doubles doubles(double v) { return _mm_set1_pd(v); }

// Unaligned loads and stores, so p may be any byte address, but a full 16 bytes must be accessible
// there.
inline Ints load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, Ints v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store(float* p, Floats v) { _mm_storeu_ps(p, v); }

inline Floats add(Floats a, Floats b) { return _mm_add_ps(a, b); }
inline Floats sub(Floats a, Floats b) { return _mm_sub_ps(a, b); }
inline Floats mul(Floats a, Floats b) { return _mm_mul_ps(a, b); }
inline Floats div(Floats a, Floats b) { return _mm_div_ps(a, b); }
// If either operand is NaN, or both are zeros, the result is b, as in a > b ? a : b. min follows
// the same rule with <, so swapping the arguments can change the result.
inline Floats max(Floats a, Floats b) { return _mm_max_ps(a, b); }
inline Floats min(Floats a, Floats b) { return _mm_min_ps(a, b); }
// Comparisons give a lane of all ones where they hold and all zeros elsewhere, ready for select,
// bitAnd and signs. A NaN operand makes all three of these false.
inline Floats equal(Floats a, Floats b) { return _mm_cmpeq_ps(a, b); }
inline Floats less(Floats a, Floats b) { return _mm_cmplt_ps(a, b); }
inline Floats lessEqual(Floats a, Floats b) { return _mm_cmple_ps(a, b); }
inline Floats bitAnd(Floats a, Floats b) { return _mm_and_ps(a, b); }
inline Floats bitOr(Floats a, Floats b) { return _mm_or_ps(a, b); }
inline Floats andNot(Floats a, Floats b) { return _mm_andnot_ps(a, b); }  // ~a & b
// Mixes bit by bit, so each mask lane must be all ones or all zeros; a partial mask would blend
// the bits of both values.
inline Floats select(Floats mask, Floats yes, Floats no) { return bitOr(bitAnd(mask, yes), andNot(mask, no)); }
// Bit i of the result is the sign bit of lane i. On a comparison result this is the lane mask that
// append takes.
inline int signs(Floats v) { return _mm_movemask_ps(v); }

inline Ints bitAnd(Ints a, Ints b) { return _mm_and_si128(a, b); }
inline Ints bitOr(Ints a, Ints b) { return _mm_or_si128(a, b); }
inline Ints andNot(Ints a, Ints b) { return _mm_andnot_si128(a, b); }
inline Ints sub(Ints a, Ints b) { return _mm_sub_epi32(a, b); }
inline Ints select(Ints mask, Ints yes, Ints no) { return bitOr(bitAnd(mask, yes), andNot(mask, no)); }
// A logical shift: zeros come in from the left, whatever the sign of the lane.
template <int kBits>
Ints shiftRight(Ints v) {
  return _mm_srli_epi32(v, kBits);
}
template <int kBits>
Ints shiftLeft(Ints v) {
  return _mm_slli_epi32(v, kBits);
}
// Converts signed values, whereas asInts below keeps the bits and merely changes the type.
inline Floats toFloats(Ints v) { return _mm_cvtepi32_ps(v); }
inline Ints asInts(Floats v) { return _mm_castps_si128(v); }

inline Doubles add(Doubles a, Doubles b) { return _mm_add_pd(a, b); }
inline Doubles sub(Doubles a, Doubles b) { return _mm_sub_pd(a, b); }
inline Doubles mul(Doubles a, Doubles b) { return _mm_mul_pd(a, b); }
inline Doubles div(Doubles a, Doubles b) { return _mm_div_pd(a, b); }
inline Doubles less(Doubles a, Doubles b) { return _mm_cmplt_pd(a, b); }
inline Doubles greater(Doubles a, Doubles b) { return _mm_cmpgt_pd(a, b); }
inline Doubles bitAnd(Doubles a, Doubles b) { return _mm_and_pd(a, b); }
inline Doubles andNot(Doubles a, Doubles b) { return _mm_andnot_pd(a, b); }
// Just two bits, one per double. The mask of a full set of lanes takes the low half's bits and the
// high half's shifted left by 2.
inline int signs(Doubles v) { return _mm_movemask_pd(v); }

inline Doubles lowDoubles(Floats v) { return _mm_cvtps_pd(v); }
// The conversion reads the two lower floats, so lanes 2 and 3 are first copied down.
inline Doubles highDoubles(Floats v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
inline Doubles lowDoubles(Ints v) { return _mm_cvtepi32_pd(v); }
// 0xEE selects lanes 2, 3, 2, 3, which brings the upper pair to where the conversion reads.
inline Doubles highDoubles(Ints v) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xEE)); }
// Truncation toward zero of both halves, back in 32-bit lanes.
inline Ints truncate(Doubles low, Doubles high) {
  // Each conversion leaves its two integers in the lower 64 bits; the unpack joins them in lane
  // order. -2.7 becomes -2, and a NaN or a value outside the int32 range becomes INT32_MIN.
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

inline uint32_t pixelAt(const uint8_t* frame, uint32_t index) {
  uint32_t word;
  // Copying the bytes avoids alignment and aliasing trouble, and widening the index first keeps 4
  // * index from wrapping at 2^30 pixels.
  __builtin_memcpy(&word, frame + 4 * size_t{index}, 4);
  return word;
}
inline Floats gather(const float* values, const uint32_t* at) {
  return _mm_setr_ps(values[at[0]], values[at[1]], values[at[2]], values[at[3]]);
}
inline Ints gather(const uint8_t* frame, const uint32_t* at) {
  return _mm_setr_epi32(int(pixelAt(frame, at[0])), int(pixelAt(frame, at[1])), int(pixelAt(frame, at[2])),
                        int(pixelAt(frame, at[3])));
}

constexpr LanePositions<kLanes> kPositions = lanePositions<kLanes>();

// Appends first + the number of every set lane of mask to list[found...]; returns the new length. It
// writes kLanes entries whatever the mask, so the list needs that much room beyond its length.
inline size_t append(uint32_t* list, size_t found, uint32_t first, int mask) {
  int32_t packed;
  // The four position bytes of the row travel as one 32-bit word, which ties this code to kLanes =
  // 4.
  __builtin_memcpy(&packed, kPositions.at[mask], 4);
  const Ints zero = _mm_setzero_si128();
  // Interleaving with zero twice widens each byte to a 32-bit lane.
  const Ints lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(list + found), _mm_add_epi32(lanes, ints(int32_t(first))));
  // Advances by the set lanes alone, so the next call overwrites the surplus. With first = 100 and
  // mask 0b1010 the list receives 101, 103, 100, 100 and grows by 2.
  return found + kPositions.count[mask];
}

}  // namespace sse2

#ifdef ZOV_TINT_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")

namespace avx2 {

// The names and signatures match those of sse2, so the same kernel source can be compiled against
// either set; half a vector is four doubles here.
constexpr int kLanes = 8;
using Floats = __m256;
using Ints = __m256i;
using Doubles = __m256d;

inline Floats floats(float v) { return _mm256_set1_ps(v); }
inline Ints ints(int32_t v) { return _mm256_set1_epi32(v); }
inline Doubles doubles(double v) { return _mm256_set1_pd(v); }

inline Ints load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint8_t* p, Ints v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void store(float* p, Floats v) { _mm256_storeu_ps(p, v); }

inline Floats add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
inline Floats sub(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
inline Floats mul(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
inline Floats div(Floats a, Floats b) { return _mm256_div_ps(a, b); }
inline Floats max(Floats a, Floats b) { return _mm256_max_ps(a, b); }
inline Floats min(Floats a, Floats b) { return _mm256_min_ps(a, b); }
// The ordered, quiet predicates are false on NaN, matching the SSE2 comparisons.
inline Floats equal(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
inline Floats less(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline Floats lessEqual(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
inline Floats bitAnd(Floats a, Floats b) { return _mm256_and_ps(a, b); }
inline Floats bitOr(Floats a, Floats b) { return _mm256_or_ps(a, b); }
inline Floats andNot(Floats a, Floats b) { return _mm256_andnot_ps(a, b); }
// Chooses by the sign bit of each mask lane, while the SSE2 version uses every bit. Full
// comparison masks give the same result in both.
inline Floats select(Floats mask, Floats yes, Floats no) { return _mm256_blendv_ps(no, yes, mask); }
inline int signs(Floats v) { return _mm256_movemask_ps(v); }

inline Ints bitAnd(Ints a, Ints b) { return _mm256_and_si256(a, b); }
inline Ints bitOr(Ints a, Ints b) { return _mm256_or_si256(a, b); }
inline Ints andNot(Ints a, Ints b) { return _mm256_andnot_si256(a, b); }
inline Ints sub(Ints a, Ints b) { return _mm256_sub_epi32(a, b); }
inline Ints select(Ints mask, Ints yes, Ints no) { return _mm256_blendv_epi8(no, yes, mask); }
template <int kBits>
Ints shiftRight(Ints v) {
  return _mm256_srli_epi32(v, kBits);
}
template <int kBits>
Ints shiftLeft(Ints v) {
  return _mm256_slli_epi32(v, kBits);
}
inline Floats toFloats(Ints v) { return _mm256_cvtepi32_ps(v); }
inline Ints asInts(Floats v) { return _mm256_castps_si256(v); }

inline Doubles add(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
inline Doubles sub(Doubles a, Doubles b) { return _mm256_sub_pd(a, b); }
inline Doubles mul(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
inline Doubles div(Doubles a, Doubles b) { return _mm256_div_pd(a, b); }
inline Doubles less(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
inline Doubles greater(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
inline Doubles bitAnd(Doubles a, Doubles b) { return _mm256_and_pd(a, b); }
inline Doubles andNot(Doubles a, Doubles b) { return _mm256_andnot_pd(a, b); }
inline int signs(Doubles v) { return _mm256_movemask_pd(v); }

inline Doubles lowDoubles(Floats v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline Doubles highDoubles(Floats v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
inline Doubles lowDoubles(Ints v) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)); }
inline Doubles highDoubles(Ints v) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)); }
inline Ints truncate(Doubles low, Doubles high) {
  // The high half comes first in this intrinsic's argument list.
  return _mm256_set_m128i(_mm256_cvttpd_epi32(high), _mm256_cvttpd_epi32(low));
}

inline Floats gather(const float* values, const uint32_t* at) {
  return _mm256_i32gather_ps(values, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), 4);
}
inline Ints gather(const uint8_t* frame, const uint32_t* at) {
  // The indexes count pixels, and the scale of 4 turns them into byte offsets. The instruction
  // reads them as signed, so they must stay below 2^31.
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(frame),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), 4);
}

constexpr LanePositions<kLanes> kPositions = lanePositions<kLanes>();

// Same contract as the SSE2 append, but eight entries are written each time, so the list needs
// room for eight beyond its length.
inline size_t append(uint32_t* list, size_t found, uint32_t first, int mask) {
  const Ints lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPositions.at[mask])));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(list + found), _mm256_add_epi32(lanes, ints(int32_t(first))));
  return found + kPositions.count[mask];
}

}  // namespace avx2

#pragma GCC pop_options

// Whether this processor and its operating system run AVX2 code.
inline bool avx2Usable() {
  // Fills in the processor data that the next call reads; it is required if this can run before
  // static constructors have. Functions in avx2 may be called only after a true answer, since
  // elsewhere their instructions fault.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif  // ZOV_TINT_AVX2

#endif  // ZOV_TINT_LANES

}  // namespace
