#include "PixelRows.h"

#include <emmintrin.h>

#include <cstring>

#include "zov/FreeFrame.h"
#include "zov/PixelFormat.h"

namespace pixel_rows {

namespace {

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
__m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

constexpr uint32_t kOpaque = 0xFF000000u;

uint32_t from565(uint32_t w) { return ((w & 0x1F) << 3) | (((w >> 5) & 0x3F) << 10) | ((w >> 11) << 19) | kOpaque; }
uint32_t to565(uint32_t p) { return ((p >> 3) & 0x1F) | ((p >> 5) & 0x7E0) | ((p >> 8) & 0xF800); }

void expand16(const uint8_t* source, uint8_t* destination, size_t count) {
  size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
  for (; i + 8 <= count; i += 8) {
    const __m128i words = load128(source + 2 * i);
    for (int half = 0; half < 2; ++half) {
      const __m128i w = half ? _mm_unpackhi_epi16(words, zero) : _mm_unpacklo_epi16(words, zero);
      const __m128i blue = _mm_slli_epi32(_mm_and_si128(w, _mm_set1_epi32(0x1F)), 3);
      const __m128i green = _mm_slli_epi32(_mm_and_si128(w, _mm_set1_epi32(0x7E0)), 5);
      const __m128i red = _mm_slli_epi32(_mm_srli_epi32(w, 11), 19);
      store128(destination + 4 * (i + 4 * half), _mm_or_si128(_mm_or_si128(blue, green), _mm_or_si128(red, opaque)));
    }
  }
  for (; i < count; ++i) store32(destination + 4 * i, from565(source[2 * i] | (source[2 * i + 1] << 8)));
}

void expand24(const uint8_t* source, uint8_t* destination, size_t count) {
  if (count == 0) return;
  // Four-byte loads run one byte into the next pixel; the last pixel is read bytewise.
  for (size_t i = 0; i + 1 < count; ++i) store32(destination + 4 * i, load32(source + 3 * i) | kOpaque);
  const uint8_t* last = source + 3 * (count - 1);
  store32(destination + 4 * (count - 1), last[0] | (last[1] << 8) | (last[2] << 16) | kOpaque);
}

void expand8(const uint8_t* source, uint8_t* destination, size_t count) {
  for (size_t i = 0; i < count; ++i) store32(destination + 4 * i, source[i] * 0x010101u | kOpaque);
}

void pack16(const uint8_t* source, uint8_t* destination, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i halves[2];
    for (int half = 0; half < 2; ++half) {
      const __m128i p = load128(source + 4 * (i + 4 * half));
      const __m128i blue = _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x1F));
      const __m128i green = _mm_and_si128(_mm_srli_epi32(p, 5), _mm_set1_epi32(0x7E0));
      const __m128i red = _mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xF800));
      const __m128i word = _mm_or_si128(_mm_or_si128(blue, green), red);
      // Sign-extend the 16-bit words so that the signed saturating pack keeps their bits.
      halves[half] = _mm_srai_epi32(_mm_slli_epi32(word, 16), 16);
    }
    store128(destination + 2 * i, _mm_packs_epi32(halves[0], halves[1]));
  }
  for (; i < count; ++i) {
    const uint32_t w = to565(load32(source + 4 * i));
    destination[2 * i] = static_cast<uint8_t>(w);
    destination[2 * i + 1] = static_cast<uint8_t>(w >> 8);
  }
}

void pack24(const uint8_t* source, uint8_t* destination, size_t count) {
  if (count == 0) return;
  // Each four-byte store writes one byte too many, which the next store overwrites.
  for (size_t i = 0; i + 1 < count; ++i) store32(destination + 3 * i, load32(source + 4 * i));
  std::memcpy(destination + 3 * (count - 1), source + 4 * (count - 1), 3);
}

void pack8(const uint8_t* source, uint8_t* destination, size_t count) {
  for (size_t i = 0; i < count; ++i) destination[i] = lightness(source[4 * i], source[4 * i + 1], source[4 * i + 2]);
}

}  // namespace

bool expand(uint32_t depthCode, const uint8_t* source, uint8_t* destination, size_t count) {
  switch (depthCode) {
    case FF_DEPTH_16: expand16(source, destination, count); return true;
    case FF_DEPTH_24: expand24(source, destination, count); return true;
    case FF_DEPTH_32: std::memcpy(destination, source, 4 * count); return true;
    case FF_DEPTH_8: expand8(source, destination, count); return true;
    default: return false;
  }
}

bool pack(uint32_t depthCode, const uint8_t* source, uint8_t* destination, size_t count) {
  switch (depthCode) {
    case FF_DEPTH_16: pack16(source, destination, count); return true;
    case FF_DEPTH_24: pack24(source, destination, count); return true;
    case FF_DEPTH_32: std::memcpy(destination, source, 4 * count); return true;
    case FF_DEPTH_8: pack8(source, destination, count); return true;
    default: return false;
  }
}

}  // namespace pixel_rows
