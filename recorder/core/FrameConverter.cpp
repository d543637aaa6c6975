#include "zov/recorder/FrameConverter.h"

#include <algorithm>
#include <new>

#include "PixelRows.h"
#include "Resampler.h"

Simd fastestSimd() {
  static const Simd fastest = __builtin_cpu_supports("avx2") ? Simd::avx2 : Simd::sse2;
  return fastest;
}

bool isConvertibleFormat(const VideoInfoStruct& format) {
  return format.bitDepth <= FF_DEPTH_8 && format.frameWidth > 0 && format.frameHeight > 0 &&
         uint64_t{format.frameWidth} * format.frameHeight < kMaxFramePixels;
}

std::unique_ptr<FrameConverter> FrameConverter::create(const VideoInfoStruct& sourceFormat,
                                                       const VideoInfoStruct& outputFormat, Simd simd) {
  if (!isConvertibleFormat(sourceFormat) || !isConvertibleFormat(outputFormat)) return nullptr;
  try {
    std::unique_ptr<FrameConverter> converter(new FrameConverter);
    converter->simd_ = std::min(simd, fastestSimd());  // never an instruction set the processor lacks
    converter->sourceBuffer_ = createFrameBuffer(sourceFormat);
    converter->outputBuffer_ = createFrameBuffer(outputFormat);
    const uint32_t outputWidth = outputFormat.frameWidth;
    const bool sameSize =
        sourceFormat.frameWidth == outputFormat.frameWidth && sourceFormat.frameHeight == outputFormat.frameHeight;
    if (!sameSize) {
      converter->resampler_ = std::make_unique<Resampler>(sourceFormat.frameWidth, sourceFormat.frameHeight,
                                                          outputWidth, outputFormat.frameHeight);
      if (sourceFormat.bitDepth != FF_DEPTH_32)
        converter->expandedPixels_.resize(size_t{sourceFormat.frameWidth} * sourceFormat.frameHeight * 4);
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

  const uint8_t* wide = source;
  if (sourceDepth != FF_DEPTH_32) {
    pixel_rows::expand(sourceDepth, source, expandedPixels_.data(),
                       size_t{sourceBuffer_->width()} * sourceBuffer_->height(), simd_);
    wide = expandedPixels_.data();
  }
  const uint32_t outputWidth = outputBuffer_->width();
  for (uint32_t y = 0; y < outputBuffer_->height(); ++y) {
    uint8_t* outputRow = destination + size_t{y} * outputWidth * outputBytesPerPixel;
    if (outputDepth == FF_DEPTH_32) {
      resampler_->resampleRow(wide, y, outputRow, simd_);
    } else {
      resampler_->resampleRow(wide, y, rowPixels_.data(), simd_);
      pixel_rows::pack(outputDepth, rowPixels_.data(), outputRow, outputWidth, simd_);
    }
  }
}
