// Lane operations of the repaint in two instruction sets: SSE2, which every x86 target has, and AVX2,
// used when the processor has it. Every lane computes exactly what the scalar float and double
// operations do, so both give the same bytes.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
// Gives SSE2 and AVX2 intrinsics the same names in two namespaces, so a loop written against these
// names can be built for either width. Bytes are loaded, widened to words or converted to floats
// and doubles in low and high halves, worked on, and then packed or truncated back into lane
// order. The functions keep no state. Code from avx2 may run only after avx2Usable has returned
// true, and nothing here exists unless the compiler targets SSE2.
#define ZOV_HEAT_LANES 1
#if defined(__GNUC__)
#define ZOV_HEAT_AVX2 1
#endif
#endif

#ifdef ZOV_HEAT_LANES
namespace {

namespace sse2 {

// Counts 32-bit lanes, so a loop over 4-byte pixels advances by this many. A Doubles register
// holds half as many values.
constexpr int kLanes = 4;
using Floats = __m128;
using Ints = __m128i;
using Doubles = __m128d;

inline Floats floats(float v) { return _mm_set1_ps(v); }
inline Ints ints(int32_t v) { return _mm_set1_epi32(v); }
inline Ints words(int16_t v) { return _mm_set1_epi16(v); }
inline Doubles doubles(double v) { return _mm_set1_pd(v); }
inline Ints zeros() { return _mm_setzero_si128(); }

// No alignment is needed, but a full 16 bytes are read, so the end of a row needs separate
// handling when fewer remain.
inline Ints load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, Ints v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store(float* p, Floats v) { _mm_storeu_ps(p, v); }
inline Floats load(const float* p) { return _mm_loadu_ps(p); }

inline Floats add(Floats a, Floats b) { return _mm_add_ps(a, b); }
inline Floats sub(Floats a, Floats b) { return _mm_sub_ps(a, b); }
inline Floats mul(Floats a, Floats b) { return _mm_mul_ps(a, b); }
inline Floats div(Floats a, Floats b) { return _mm_div_ps(a, b); }
// Operand order matters: if either value is NaN, or both are zeros, the result is b, as in a > b ?
// a : b.
inline Floats max(Floats a, Floats b) { return _mm_max_ps(a, b); }
inline Floats min(Floats a, Floats b) { return _mm_min_ps(a, b); }
inline Floats equal(Floats a, Floats b) { return _mm_cmpeq_ps(a, b); }
// Each lane becomes all ones or all zeros, ready for select. A NaN on either side gives zeros, as
// the scalar comparison gives false.
inline Floats less(Floats a, Floats b) { return _mm_cmplt_ps(a, b); }
inline Floats greater(Floats a, Floats b) { return _mm_cmpgt_ps(a, b); }
inline Floats bitAnd(Floats a, Floats b) { return _mm_and_ps(a, b); }
inline Floats andNot(Floats a, Floats b) { return _mm_andnot_ps(a, b); }  // ~a & b
inline Floats select(Floats mask, Floats yes, Floats no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}
inline Floats toFloats(Ints v) { return _mm_cvtepi32_ps(v); }
// Rounds toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and values outside int32 give
// INT32_MIN.
inline Ints truncate(Floats v) { return _mm_cvttps_epi32(v); }
inline Ints asInts(Floats v) { return _mm_castps_si128(v); }

inline Ints bitAnd(Ints a, Ints b) { return _mm_and_si128(a, b); }
inline Ints bitOr(Ints a, Ints b) { return _mm_or_si128(a, b); }
inline Ints andNot(Ints a, Ints b) { return _mm_andnot_si128(a, b); }
inline Ints select(Ints mask, Ints yes, Ints no) { return bitOr(bitAnd(mask, yes), andNot(mask, no)); }
// The bit count is a template parameter because the intrinsic wants a compile-time constant. Zeros
// come in from the left, so a negative lane does not keep its sign.
template <int kBits>
Ints shiftRight(Ints v) {
  return _mm_srli_epi32(v, kBits);
}
template <int kBits>
Ints shiftLeft(Ints v) {
  return _mm_slli_epi32(v, kBits);
}
inline Ints maxBytes(Ints a, Ints b) { return _mm_max_epu8(a, b); }
// Compares signed words: 65025 counts as negative here and would lose to 0.
inline Ints maxWords(Ints a, Ints b) { return _mm_max_epi16(a, b); }
inline Ints addWords(Ints a, Ints b) { return _mm_add_epi16(a, b); }
// Keeps the low 16 bits of each product. Two byte values fit, as 255 x 255 = 65025, provided the
// result is then read as unsigned.
inline Ints mulWords(Ints a, Ints b) { return _mm_mullo_epi16(a, b); }
template <int kBits>
Ints shiftWordsRight(Ints v) {
  // The shift is logical, so a product above 32767 stays positive: 65025 >> 8 is 254.
  return _mm_srli_epi16(v, kBits);
}
inline Ints lowBytes(Ints v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline Ints highBytes(Ints v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
// Doubles each 32-bit lane: a, b, c, d becomes a, a, b, b here and c, c, d, d in highPairs.
inline Ints lowPairs(Ints v) { return _mm_unpacklo_epi32(v, v); }
inline Ints highPairs(Ints v) { return _mm_unpackhi_epi32(v, v); }
// Reads the words as signed and clamps them to 0..255, so 300 becomes 255, but a word of 32768 or
// more becomes 0.
inline Ints packBytes(Ints low, Ints high) { return _mm_packus_epi16(low, high); }
// 16-bit lanes 3 and 7 of each 128 bits: the alpha words of two widened pixels.
inline Ints alphaWords(int16_t v) { return _mm_set_epi16(v, 0, 0, 0, v, 0, 0, 0); }

inline Doubles sub(Doubles a, Doubles b) { return _mm_sub_pd(a, b); }
inline Doubles mul(Doubles a, Doubles b) { return _mm_mul_pd(a, b); }
inline Doubles div(Doubles a, Doubles b) { return _mm_div_pd(a, b); }
// -0.0 has just the sign bit set; clearing that bit gives the absolute value.
inline Doubles magnitude(Doubles a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
inline Doubles lowDoubles(Floats v) { return _mm_cvtps_pd(v); }
// Moves lanes 2 and 3 down first, since the conversion reads the two lowest floats.
inline Doubles highDoubles(Floats v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
inline Ints truncate(Doubles low, Doubles high) {
  // Each conversion leaves its two integers in the lower half, and joining those halves restores
  // lane order 0 to 3.
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

}  // namespace sse2

#ifdef ZOV_HEAT_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")

namespace avx2 {

constexpr int kLanes = 8;
using Floats = __m256;
using Ints = __m256i;
using Doubles = __m256d;

inline Floats floats(float v) { return _mm256_set1_ps(v); }
inline Ints ints(int32_t v) { return _mm256_set1_epi32(v); }
inline Ints words(int16_t v) { return _mm256_set1_epi16(v); }
inline Doubles doubles(double v) { return _mm256_set1_pd(v); }
inline Ints zeros() { return _mm256_setzero_si256(); }

// Reads 32 bytes, twice as many as the SSE2 form, so the remainder of a row can be longer.
inline Ints load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint8_t* p, Ints v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void store(float* p, Floats v) { _mm256_storeu_ps(p, v); }
inline Floats load(const float* p) { return _mm256_loadu_ps(p); }

inline Floats add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
inline Floats sub(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
inline Floats mul(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
inline Floats div(Floats a, Floats b) { return _mm256_div_ps(a, b); }
inline Floats max(Floats a, Floats b) { return _mm256_max_ps(a, b); }
inline Floats min(Floats a, Floats b) { return _mm256_min_ps(a, b); }
inline Floats equal(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
// The ordered comparison yields zeros for NaN, matching the mask of the SSE2 form.
inline Floats less(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline Floats greater(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline Floats bitAnd(Floats a, Floats b) { return _mm256_and_ps(a, b); }
inline Floats andNot(Floats a, Floats b) { return _mm256_andnot_ps(a, b); }
// Looks at the top bit of each lane alone, whereas the SSE2 form mixes bit by bit. Both agree only
// for masks that are all ones or all zeros per lane, as the comparisons produce.
inline Floats select(Floats mask, Floats yes, Floats no) { return _mm256_blendv_ps(no, yes, mask); }
inline Floats toFloats(Ints v) { return _mm256_cvtepi32_ps(v); }
inline Ints truncate(Floats v) { return _mm256_cvttps_epi32(v); }
inline Ints asInts(Floats v) { return _mm256_castps_si256(v); }

inline Ints bitAnd(Ints a, Ints b) { return _mm256_and_si256(a, b); }
inline Ints bitOr(Ints a, Ints b) { return _mm256_or_si256(a, b); }
inline Ints andNot(Ints a, Ints b) { return _mm256_andnot_si256(a, b); }
// Chooses per byte by its top bit, so the mask must be 0x00 or 0xFF in each byte to match the SSE2
// form.
inline Ints select(Ints mask, Ints yes, Ints no) { return _mm256_blendv_epi8(no, yes, mask); }
template <int kBits>
Ints shiftRight(Ints v) {
  return _mm256_srli_epi32(v, kBits);
}
template <int kBits>
Ints shiftLeft(Ints v) {
  return _mm256_slli_epi32(v, kBits);
}
inline Ints maxBytes(Ints a, Ints b) { return _mm256_max_epu8(a, b); }
inline Ints maxWords(Ints a, Ints b) { return _mm256_max_epi16(a, b); }
inline Ints addWords(Ints a, Ints b) { return _mm256_add_epi16(a, b); }
inline Ints mulWords(Ints a, Ints b) { return _mm256_mullo_epi16(a, b); }
template <int kBits>
Ints shiftWordsRight(Ints v) {
  return _mm256_srli_epi16(v, kBits);
}
// Unpacks and packs work within each 128-bit half, so a pack undoes its unpacks in place.
inline Ints lowBytes(Ints v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
// Takes bytes 8 to 15 and 24 to 31, while lowBytes takes 0 to 7 and 16 to 23. With 4-byte pixels
// that makes 2, 3, 6, 7 and 0, 1, 4, 5, so values paired with them must be split the same way.
inline Ints highBytes(Ints v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
inline Ints lowPairs(Ints v) { return _mm256_unpacklo_epi32(v, v); }
inline Ints highPairs(Ints v) { return _mm256_unpackhi_epi32(v, v); }
inline Ints packBytes(Ints low, Ints high) { return _mm256_packus_epi16(low, high); }
// Arguments run from the highest lane down, which puts v in lanes 3, 7, 11 and 15.
inline Ints alphaWords(int16_t v) { return _mm256_set_epi16(v, 0, 0, 0, v, 0, 0, 0, v, 0, 0, 0, v, 0, 0, 0); }

inline Doubles sub(Doubles a, Doubles b) { return _mm256_sub_pd(a, b); }
inline Doubles mul(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
inline Doubles div(Doubles a, Doubles b) { return _mm256_div_pd(a, b); }
inline Doubles magnitude(Doubles a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
inline Doubles lowDoubles(Floats v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
// Takes floats 4 to 7, the real upper half, unlike highBytes and highPairs, which split inside
// each 128-bit half.
inline Doubles highDoubles(Floats v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
inline Ints truncate(Doubles low, Doubles high) {
  // The intrinsic takes the upper half first, hence the swapped order; the result holds lanes 0 to
  // 7 in sequence.
  return _mm256_set_m128i(_mm256_cvttpd_epi32(high), _mm256_cvttpd_epi32(low));
}

}  // namespace avx2

#pragma GCC pop_options

// Whether this processor and its operating system run AVX2 code.
inline bool avx2Usable() {
  // Needed if the check runs before static constructors have, and harmless when repeated.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif  // ZOV_HEAT_AVX2

}  // namespace
#endif  // ZOV_HEAT_LANES
