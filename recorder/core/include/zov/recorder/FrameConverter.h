// Conversion of one frame from the format a sender announces to the format being recorded: widened to
// 32-bit pixels, resampled when the sizes differ, narrowed to the output depth. Orientation is ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zov/Cpu.h"
#include "zov/FrameBuffer.h"

namespace zov::recorder {

class Resampler;

// Sides longer than this are refused, as the AVI layer refuses them: no sender's header can make a
// receiver allocate or convert more (16384 x 16384 also stays below 2^30 pixels).
constexpr uint32_t kMaxFrameSide = 16384;

// True for a format a converter can be built for: a known depth code, sides from 1 to kMaxFrameSide.
bool isConvertibleFormat(const VideoInfoStruct& format);

class FrameConverter {
 public:
  // None when either format is not convertible or the buffers cannot be allocated. Every instruction
  // set gives the same bytes; tests pick each in turn, kept to what simdLevel() allows.
  static std::unique_ptr<FrameConverter> create(const VideoInfoStruct& sourceFormat,
                                                const VideoInfoStruct& outputFormat, Simd simd = simdLevel());
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // source holds one frame in the source format, destination receives one in the output format.
  void convert(const uint8_t* source, uint8_t* destination);

  const ffFrameBuffer& sourceBuffer() const { return *sourceBuffer_; }
  const ffFrameBuffer& outputBuffer() const { return *outputBuffer_; }

 private:
  FrameConverter() = default;

  Simd simd_ = Simd::sse2;
  std::unique_ptr<ffFrameBuffer> sourceBuffer_;
  std::unique_ptr<ffFrameBuffer> outputBuffer_;
  std::unique_ptr<Resampler> resampler_;  // only when the sizes differ
  // The last two source rows widened to 32 bits, when resampling a narrower source: each output row
  // blends two source rows, and rows only move down, so each source row is widened once at most.
  std::vector<uint8_t> expandedRows_;
  int64_t expandedRowIndex_[2] = {-1, -1};
  std::vector<uint8_t> rowPixels_;  // one resampled row at 32 bits, when narrowing it afterwards

  // Source row `row` widened to 32 bits, widening it into the buffer that does not hold row `keep`.
  const uint8_t* expandedRow(const uint8_t* source, uint32_t row, uint32_t keep);
};

}  // namespace zov::recorder
