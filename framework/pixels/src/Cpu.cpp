/*
 * Chooses SSE2 or AVX2 from the processor and ZOV_SIMD, once per process.
 */
#include "zov/Cpu.h"

#include <cstdlib>
#include <cstring>

bool processorHasAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

Simd chooseSimd(bool hasAvx2, const char* setting) {
  if (setting && std::strcmp(setting, "sse2") == 0) return Simd::sse2;
  return hasAvx2 ? Simd::avx2 : Simd::sse2;
}

Simd simdLevel() {
  // Initialised on the first call, so later changes to the environment go unnoticed.
  static const Simd level = chooseSimd(processorHasAvx2(), std::getenv("ZOV_SIMD"));
  return level;
}
