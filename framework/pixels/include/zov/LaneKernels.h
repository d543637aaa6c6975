// Compiles a plug-in's lane kernels once per instruction set: include zov/Lanes.h with the other headers,
// define ZOV_LANE_KERNELS as the file that holds the kernels (written with the unqualified names of
// zov/Lanes.h), then include this header where the namespaces sse2 and avx2 should appear. Call the
// kernels through ZOV_ON_LANES(kernel(...)). Included once per source file.
#ifndef ZOV_AVX2_BEGIN
#error "include zov/Lanes.h before zov/LaneKernels.h"
#endif

#ifndef ZOV_LANE_KERNELS
#error "define ZOV_LANE_KERNELS as the file of lane kernels before including zov/LaneKernels.h"
#endif

namespace sse2 {
using namespace ::lanes;
using namespace ::lanes::sse2;
#include ZOV_LANE_KERNELS
}  // namespace sse2

ZOV_AVX2_BEGIN
namespace avx2 {
using namespace ::lanes;
using namespace ::lanes::avx2;
#include ZOV_LANE_KERNELS
}  // namespace avx2
ZOV_AVX2_END

#undef ZOV_LANE_KERNELS
