// The frame converter between any two formats: never reads or writes outside its frames, and gives the
// same bytes with SSE2 and AVX2.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInputs.h"
#include "zov/FrameBuffer.h"
#include "zov/recorder/FrameConverter.h"

using namespace zov::recorder;

namespace {

uint64_t pixels(const VideoInfoStruct& format) { return uint64_t{format.frameWidth} * format.frameHeight; }

// Each buffer exactly one frame long, so the address sanitizer sees any access past it.
std::vector<uint8_t> converted(const VideoInfoStruct& source, const VideoInfoStruct& output,
                               const std::vector<uint8_t>& frame, Simd simd) {
  auto converter = FrameConverter::create(source, output, simd);
  if (!converter) std::abort();  // both formats are convertible
  std::vector<uint8_t> result(converter->outputBuffer().frameBytes());
  converter->convert(frame.data(), result.data());
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zov::fuzz::Reader input(data, size);
  const VideoInfoStruct source{input.word16(), input.word16(), input.byte(), 0};
  const VideoInfoStruct output{input.word16(), input.word16(), input.byte(), 0};
  const bool convertible = isConvertibleFormat(source) && isConvertibleFormat(output);
  if (!convertible) {
    // Refused formats get no converter, whatever their sizes.
    if (pixels(source) <= zov::fuzz::kMaxConvertPixels && pixels(output) <= zov::fuzz::kMaxConvertPixels &&
        FrameConverter::create(source, output))
      std::abort();
    return 0;
  }
  if (pixels(source) > zov::fuzz::kMaxConvertPixels || pixels(output) > zov::fuzz::kMaxConvertPixels) return 0;

  std::vector<uint8_t> frame(createFrameBuffer(source)->frameBytes());
  size_t taken = 0;
  const uint8_t* bytes = input.take(input.left(), taken);
  for (size_t at = 0; taken > 0 && at < frame.size(); at += taken)
    std::memcpy(frame.data() + at, bytes, std::min(taken, frame.size() - at));

  const std::vector<uint8_t> narrow = converted(source, output, frame, Simd::sse2);
  if (simdLevel() == Simd::avx2 && converted(source, output, frame, Simd::avx2) != narrow) std::abort();
  return 0;
}
