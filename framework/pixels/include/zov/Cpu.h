// The one choice of SIMD instruction set every kernel honours: plug-ins, framework and recorder.
#pragma once

// Ordered by width, so std::min of two choices never exceeds either.
enum class Simd { sse2, avx2 };

// The widest set this processor runs, kept to SSE2 by the environment setting ZOV_SIMD=sse2 (to compare the
// paths or rule one out); decided once per process.
Simd simdLevel();

// True when the AVX2 builds of the kernels may run here.
inline bool useAvx2() { return simdLevel() == Simd::avx2; }

// Whether this processor and its operating system run AVX2 code, whatever the environment says.
bool processorHasAvx2();

// The decision itself, for tests: the processor's support and the ZOV_SIMD value (null when unset).
// Only "sse2" narrows the choice; any other value leaves it to the processor.
Simd chooseSimd(bool hasAvx2, const char* setting);
