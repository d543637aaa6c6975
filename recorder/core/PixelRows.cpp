#include "PixelRows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "zov/FreeFrame.h"
#include "zov/PixelFormat.h"

namespace pixel_rows {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr int kOpaqueBits = static_cast<int>(kOpaque);

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// One pixel at a time: the tails of the vector loops, and the formats no benchmark asks to be fast.

void expand16Tail(const uint8_t* source, uint8_t* destination, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t w = source[2 * i] | (source[2 * i + 1] << 8);
    store32(destination + 4 * i, ((w & 0x1F) << 3) | (((w >> 5) & 0x3F) << 10) | ((w >> 11) << 19) | kOpaque);
  }
}

void expand24Tail(const uint8_t* source, uint8_t* destination, size_t count) {
  if (count == 0) return;
  // Four-byte loads run one byte into the next pixel; the last pixel is read bytewise.
  for (size_t i = 0; i + 1 < count; ++i) store32(destination + 4 * i, load32(source + 3 * i) | kOpaque);
  const uint8_t* last = source + 3 * (count - 1);
  store32(destination + 4 * (count - 1), last[0] | (last[1] << 8) | (last[2] << 16) | kOpaque);
}

void expand8(const uint8_t* source, uint8_t* destination, size_t count) {
  for (size_t i = 0; i < count; ++i) store32(destination + 4 * i, source[i] * 0x010101u | kOpaque);
}

void pack16Tail(const uint8_t* source, uint8_t* destination, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = load32(source + 4 * i);
    const uint32_t w = ((p >> 3) & 0x1F) | ((p >> 5) & 0x7E0) | ((p >> 8) & 0xF800);
    destination[2 * i] = static_cast<uint8_t>(w);
    destination[2 * i + 1] = static_cast<uint8_t>(w >> 8);
  }
}

void pack24Tail(const uint8_t* source, uint8_t* destination, size_t count) {
  if (count == 0) return;
  // Each four-byte store writes one byte too many, which the next store overwrites.
  for (size_t i = 0; i + 1 < count; ++i) store32(destination + 3 * i, load32(source + 4 * i));
  std::memcpy(destination + 3 * (count - 1), source + 4 * (count - 1), 3);
}

void pack8(const uint8_t* source, uint8_t* destination, size_t count) {
  for (size_t i = 0; i < count; ++i) destination[i] = lightness(source[4 * i], source[4 * i + 1], source[4 * i + 2]);
}

// SSE2, the baseline of every x86-64 processor.

__m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void expand16Sse2(const uint8_t* source, uint8_t* destination, size_t count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi32(kOpaqueBits);
  size_t i = 0;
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
  expand16Tail(source + 2 * i, destination + 4 * i, count - i);
}

// The 16-bit word of each 32-bit pixel, sign-extended to 32 bits so that a signed pack keeps its bits:
// red is shifted up to the top byte and arithmetically back down.
__m128i words565Sse2(__m128i p) {
  const __m128i blue = _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x1F));
  const __m128i green = _mm_and_si128(_mm_srli_epi32(p, 5), _mm_set1_epi32(0x7E0));
  const __m128i red = _mm_and_si128(_mm_srai_epi32(_mm_slli_epi32(p, 8), 16), _mm_set1_epi32(~0x7FF));
  return _mm_or_si128(_mm_or_si128(blue, green), red);
}

void pack16Sse2(const uint8_t* source, uint8_t* destination, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    store128(destination + 2 * i,
             _mm_packs_epi32(words565Sse2(load128(source + 4 * i)), words565Sse2(load128(source + 4 * i + 16))));
  pack16Tail(source + 4 * i, destination + 2 * i, count - i);
}

// AVX2, chosen at run time where the processor has it.

#define ZOV_AVX2 __attribute__((target("avx2")))

ZOV_AVX2 __m256i load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
ZOV_AVX2 void store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Eight 5-6-5 words widened to eight 32-bit pixels.
ZOV_AVX2 __m256i pixels565Avx2(__m128i words) {
  const __m256i w = _mm256_cvtepu16_epi32(words);
  const __m256i blue = _mm256_slli_epi32(_mm256_and_si256(w, _mm256_set1_epi32(0x1F)), 3);
  const __m256i green = _mm256_slli_epi32(_mm256_and_si256(w, _mm256_set1_epi32(0x7E0)), 5);
  const __m256i red = _mm256_slli_epi32(_mm256_srli_epi32(w, 11), 19);
  return _mm256_or_si256(_mm256_or_si256(blue, green), _mm256_or_si256(red, _mm256_set1_epi32(kOpaqueBits)));
}

ZOV_AVX2 void expand16Avx2(const uint8_t* source, uint8_t* destination, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) store256(destination + 4 * i, pixels565Avx2(load128(source + 2 * i)));
  expand16Tail(source + 2 * i, destination + 4 * i, count - i);
}

ZOV_AVX2 void expand24Avx2(const uint8_t* source, uint8_t* destination, size_t count) {
  // Each lane takes four 3-byte pixels from a 16-byte load and spreads them over 16 bytes.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i opaque = _mm256_set1_epi32(kOpaqueBits);
  size_t i = 0;
  // The upper load reads 4 bytes past the 8 pixels: stop while they still lie inside the row.
  for (; i + 10 <= count; i += 8) {
    const uint8_t* s = source + 3 * i;
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load128(s)), load128(s + 12), 1);
    store256(destination + 4 * i, _mm256_or_si256(_mm256_shuffle_epi8(v, spread), opaque));
  }
  expand24Tail(source + 3 * i, destination + 4 * i, count - i);
}

ZOV_AVX2 __m256i words565Avx2(__m256i p) {
  const __m256i blue = _mm256_and_si256(_mm256_srli_epi32(p, 3), _mm256_set1_epi32(0x1F));
  const __m256i green = _mm256_and_si256(_mm256_srli_epi32(p, 5), _mm256_set1_epi32(0x7E0));
  const __m256i red = _mm256_and_si256(_mm256_srai_epi32(_mm256_slli_epi32(p, 8), 16), _mm256_set1_epi32(~0x7FF));
  return _mm256_or_si256(_mm256_or_si256(blue, green), red);
}

ZOV_AVX2 void pack16Avx2(const uint8_t* source, uint8_t* destination, size_t count) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i packed =
        _mm256_packs_epi32(words565Avx2(load256(source + 4 * i)), words565Avx2(load256(source + 4 * i + 32)));
    // The pack works per 128-bit lane: put the four 64-bit quarters back in pixel order.
    store256(destination + 2 * i, _mm256_permute4x64_epi64(packed, 0xD8));
  }
  pack16Tail(source + 4 * i, destination + 2 * i, count - i);
}

// Eight 32-bit pixels stored as 24 bytes of blue, green, red.
ZOV_AVX2 void store24Avx2(uint8_t* destination, __m256i pixels) {
  // Each lane gathers its four pixels' 12 colour bytes at its bottom, then the lanes are joined.
  const __m256i gather = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256i v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, gather), join);
  store128(destination, _mm256_castsi256_si128(v));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + 16), _mm256_extracti128_si256(v, 1));
}

ZOV_AVX2 void pack24Avx2(const uint8_t* source, uint8_t* destination, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) store24Avx2(destination + 3 * i, load256(source + 4 * i));
  pack24Tail(source + 4 * i, destination + 3 * i, count - i);
}

// 16 to 24 bits in registers, without a 32-bit row in between.
ZOV_AVX2 void convert16to24Avx2(const uint8_t* source, uint8_t* destination, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) store24Avx2(destination + 3 * i, pixels565Avx2(load128(source + 2 * i)));
  for (; i < count; ++i) {
    const uint32_t w = source[2 * i] | (source[2 * i + 1] << 8);
    uint8_t* d = destination + 3 * i;
    d[0] = static_cast<uint8_t>((w & 0x1F) << 3);
    d[1] = static_cast<uint8_t>(((w >> 5) & 0x3F) << 2);
    d[2] = static_cast<uint8_t>((w >> 11) << 3);
  }
}

using RowFunction = void (*)(const uint8_t*, uint8_t*, size_t);

struct Kernels {
  RowFunction expand16, expand24, pack16, pack24, convert16to24;
};

constexpr Kernels kSse2{expand16Sse2, expand24Tail, pack16Sse2, pack24Tail, nullptr};
constexpr Kernels kAvx2{expand16Avx2, expand24Avx2, pack16Avx2, pack24Avx2, convert16to24Avx2};

const Kernels& kernels(Simd simd) { return simd == Simd::avx2 ? kAvx2 : kSse2; }

size_t bytesPerPixel(uint32_t depthCode) {
  size_t bytes = 0;
  pixel_format::withFormat(depthCode, [&bytes](auto format) { bytes = decltype(format)::kBytes; });
  return bytes;
}

}  // namespace

bool expand(uint32_t depthCode, const uint8_t* source, uint8_t* destination, size_t count, Simd simd) {
  switch (depthCode) {
    case FF_DEPTH_16: kernels(simd).expand16(source, destination, count); return true;
    case FF_DEPTH_24: kernels(simd).expand24(source, destination, count); return true;
    case FF_DEPTH_32: std::memcpy(destination, source, 4 * count); return true;
    case FF_DEPTH_8: expand8(source, destination, count); return true;
    default: return false;
  }
}

bool pack(uint32_t depthCode, const uint8_t* source, uint8_t* destination, size_t count, Simd simd) {
  switch (depthCode) {
    case FF_DEPTH_16: kernels(simd).pack16(source, destination, count); return true;
    case FF_DEPTH_24: kernels(simd).pack24(source, destination, count); return true;
    case FF_DEPTH_32: std::memcpy(destination, source, 4 * count); return true;
    case FF_DEPTH_8: pack8(source, destination, count); return true;
    default: return false;
  }
}

bool convert(uint32_t sourceDepth, uint32_t outputDepth, const uint8_t* source, uint8_t* destination, size_t count,
             Simd simd) {
  if (sourceDepth == FF_DEPTH_32) return pack(outputDepth, source, destination, count, simd);
  if (outputDepth == FF_DEPTH_32) return expand(sourceDepth, source, destination, count, simd);
  if (sourceDepth == FF_DEPTH_16 && outputDepth == FF_DEPTH_24 && kernels(simd).convert16to24) {
    kernels(simd).convert16to24(source, destination, count);
    return true;
  }
  // Through 32-bit pixels a cache-sized piece at a time.
  constexpr size_t kPiecePixels = 1024;
  alignas(32) uint8_t wide[4 * kPiecePixels];
  const size_t sourceBytes = bytesPerPixel(sourceDepth);
  const size_t outputBytes = bytesPerPixel(outputDepth);
  if (sourceBytes == 0 || outputBytes == 0) return false;
  for (size_t done = 0; done < count; done += kPiecePixels) {
    const size_t piece = std::min(kPiecePixels, count - done);
    expand(sourceDepth, source + done * sourceBytes, wide, piece, simd);
    pack(outputDepth, wide, destination + done * outputBytes, piece, simd);
  }
  return true;
}

}  // namespace pixel_rows
