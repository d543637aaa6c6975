// Rows of pixels widened to 32 bits (blue, green, red, alpha) and narrowed back to a frame depth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zov/Cpu.h"

namespace zov::recorder {

namespace pixel_rows {

// Widens count pixels of the depth code's format to 32-bit pixels; false for a code with no format.
// 16-bit words lose no bits and gain none (full red reads 248), 24-bit and 8-bit pixels get alpha 255,
// 8-bit grey becomes blue = green = red.
bool expand(uint32_t depthCode, const uint8_t* source, uint8_t* destination, size_t count, Simd simd);
// Narrows count 32-bit pixels to the depth code's format; false for a code with no format.
bool pack(uint32_t depthCode, const uint8_t* source, uint8_t* destination, size_t count, Simd simd);

// Converts count pixels from one depth code's format to another's, as widening and then narrowing would.
bool convert(uint32_t sourceDepth, uint32_t outputDepth, const uint8_t* source, uint8_t* destination, size_t count,
             Simd simd);

}  // namespace pixel_rows

}  // namespace zov::recorder
