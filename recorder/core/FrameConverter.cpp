/*
 * Turns frames of one size and depth into frames of another. create checks both formats and
 * allocates the working memory; convert then makes a single pass when the sizes agree, and
 * otherwise goes output row by output row: widen two source rows to 32 bits, blend them, narrow
 * the result. The widened rows and the scratch row are members, so one converter must not run two
 * conversions at once.
 */
#include "zov/recorder/FrameConverter.h"

#include <algorithm>
#include <new>

#include "PixelRows.h"
#include "Resampler.h"

namespace zov::recorder {

// Depth codes are compared as numbers, FF_DEPTH_8 being the highest accepted. Refusing a side of 0
// also keeps the resampler from dividing by 0 and from computing 0 - 1 for the last source pixel.
bool isConvertibleFormat(const VideoInfoStruct& format) {
  return format.bitDepth <= FF_DEPTH_8 && format.frameWidth > 0 && format.frameHeight > 0 &&
         format.frameWidth <= kMaxFrameSide && format.frameHeight <= kMaxFrameSide;
}

std::unique_ptr<FrameConverter> FrameConverter::create(const VideoInfoStruct& sourceFormat,
                                                       const VideoInfoStruct& outputFormat, Simd simd) {
  if (!isConvertibleFormat(sourceFormat) || !isConvertibleFormat(outputFormat)) return nullptr;
  try {
    std::unique_ptr<FrameConverter> converter(new FrameConverter);
    // Never an instruction set the processor lacks or ZOV_SIMD rules out.
    converter->simd_ = std::min(simd, simdLevel());
    converter->sourceBuffer_ = createFrameBuffer(sourceFormat);
    converter->outputBuffer_ = createFrameBuffer(outputFormat);
    const uint32_t outputWidth = outputFormat.frameWidth;
    const bool sameSize =
        sourceFormat.frameWidth == outputFormat.frameWidth && sourceFormat.frameHeight == outputFormat.frameHeight;
    if (!sameSize) {
      converter->resampler_ = std::make_unique<Resampler>(sourceFormat.frameWidth, sourceFormat.frameHeight,
                                                          outputWidth, outputFormat.frameHeight);
      // Room for two widened source rows: 5120 bytes for a source 640 pixels wide.
      if (sourceFormat.bitDepth != FF_DEPTH_32)
        converter->expandedRows_.resize(size_t{sourceFormat.frameWidth} * 4 * 2);
      if (outputFormat.bitDepth != FF_DEPTH_32) converter->rowPixels_.resize(size_t{outputWidth} * 4);
    }
    return converter;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

FrameConverter::~FrameConverter() = default;

void FrameConverter::convert(const uint8_t* source, uint8_t* destination) {
  const uint32_t sourceDepth = sourceBuffer_->depthCode();
  const uint32_t outputDepth = outputBuffer_->depthCode();
  const size_t outputBytesPerPixel = outputBuffer_->bytesPerPixel();

  if (!resampler_) {
    // One pass; from 32 to 32 bits a plain copy.
    pixel_rows::convert(sourceDepth, outputDepth, source, destination,
                        size_t{sourceBuffer_->width()} * sourceBuffer_->height(), simd_);
    return;
  }

  const uint32_t outputWidth = outputBuffer_->width();
  const bool narrowSource = sourceDepth != FF_DEPTH_32;
  expandedRowIndex_[0] = expandedRowIndex_[1] = -1;  // a new frame: nothing widened yet
  for (uint32_t y = 0; y < outputBuffer_->height(); ++y) {
    uint8_t* outputRow = destination + size_t{y} * outputWidth * outputBytesPerPixel;
    // A 32-bit output row is blended straight into the destination; a narrower one is blended into
    // the scratch row and packed from there.
    uint8_t* wideRow = outputDepth == FF_DEPTH_32 ? outputRow : rowPixels_.data();
    if (narrowSource) {
      const uint32_t first = resampler_->firstSourceRow(y);
      const uint32_t second = resampler_->secondSourceRow(y);
      // Each call names the other row as the one to keep, so widening the second cannot overwrite
      // the first while firstRow still points at it.
      const uint8_t* firstRow = expandedRow(source, first, second);
      const uint8_t* secondRow = expandedRow(source, second, first);
      resampler_->resampleRow(firstRow, secondRow, y, wideRow, simd_);
    } else {
      resampler_->resampleRow(source, y, wideRow, simd_);
    }
    if (outputDepth != FF_DEPTH_32) pixel_rows::pack(outputDepth, rowPixels_.data(), outputRow, outputWidth, simd_);
  }
}

const uint8_t* FrameConverter::expandedRow(const uint8_t* source, uint32_t row, uint32_t keep) {
  const size_t wideBytes = size_t{sourceBuffer_->width()} * 4;
  for (int i = 0; i < 2; ++i) {
    if (expandedRowIndex_[i] == row) return expandedRows_.data() + i * wideBytes;
  }
  // The slot not holding keep is overwritten. With rows 4 and 5 in slots 0 and 1 and rows 5 and 6
  // wanted, 5 is found in slot 1 and 6 replaces 4 in slot 0.
  const int spare = expandedRowIndex_[0] == keep ? 1 : 0;
  const size_t sourceBytes = size_t{sourceBuffer_->width()} * sourceBuffer_->bytesPerPixel();
  pixel_rows::expand(sourceBuffer_->depthCode(), source + size_t{row} * sourceBytes,
                     expandedRows_.data() + spare * wideBytes, sourceBuffer_->width(), simd_);
  expandedRowIndex_[spare] = row;
  return expandedRows_.data() + spare * wideBytes;
}

}  // namespace zov::recorder
