// Built into every plug-in's tests: where this run leaves AVX2 kernels untested, a skipped test says so.
#include <gtest/gtest.h>

#include "zov/Cpu.h"

namespace {

// Named for the plug-in (ZOV_TESTED_PLUGIN), so each plug-in's run reports its own.
TEST(ZOV_TESTED_PLUGIN, Avx2KernelsRunInThisProcess) {
  if (!processorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: AVX2 kernels are untested here";
  if (simdLevel() != Simd::avx2) GTEST_SKIP() << "ZOV_SIMD=sse2: this run tests the SSE2 kernels";
}

}  // namespace
