// Compressed streams: uncompressed frames in, samples of the chosen compressor out to the raw
// stream. Encoders get the rows in picture order (top row first) straight from the caller's memory
// where they take its pixel format and finish with a frame before the write returns; a frame-threaded
// encoder, which keeps frames after that, gets a copy; libswscale converts for encoders that take
// another pixel format, from a padded copy, as it reads a little past the rows it is given.
#include <algorithm>
#include <atomic>
#include <climits>
#include <new>

#include "AviObjects.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace zov::avifile {
namespace {

// Quality when the chooser leaves it to the compressor: near the top, as people recording expect.
constexpr uint32_t kDefaultQuality = 9000;

// libavcodec's fixed quantiser for a quality of 0 ... 10000: from 31 (worst) to 1 (best).
int quantiser(uint32_t quality) {
  if (quality > ICQUALITY_HIGH) quality = kDefaultQuality;
  return 31 - static_cast<int>((quality * 30 + 5000) / 10000);
}

// The pixel formats that name the caller's bytes as they are, best first. The fourth byte of a
// 32-bit pixel carries nothing, so an encoder that ignores it is preferred.
std::vector<AVPixelFormat> sameBytes(AVPixelFormat input) {
  if (input == AV_PIX_FMT_BGRA) return {AV_PIX_FMT_BGR0, AV_PIX_FMT_BGRA};
  return {input};
}

bool takes(const AVCodec* codec, AVPixelFormat format) {
  for (const AVPixelFormat* offered = codec->pix_fmts; offered && *offered != AV_PIX_FMT_NONE; ++offered) {
    if (*offered == format) return true;
  }
  return false;
}

void keepCallersMemory(void*, uint8_t*) {}

std::atomic<int> encoderThreads = 0;

// The frame's planes in pictures of its size, aligned and padded the way libavcodec and libswscale
// expect; false when there is no memory.
bool allocatePlanes(AVFrame* frame, AVPixelFormat format, int width, int height) {
  av_frame_unref(frame);
  frame->format = format;
  frame->width = width;
  frame->height = height;
  return av_frame_get_buffer(frame, 0) == 0;
}

// Copies a frame whose first row in memory is the bottom of the picture into plane 0, top row first.
void copyUpright(const uint8_t* pixels, size_t stride, int height, AVFrame* frame) {
  const uint8_t* top = pixels + static_cast<size_t>(height - 1) * stride;
  av_image_copy_plane(frame->data[0], frame->linesize[0], top, -static_cast<int>(stride), static_cast<int>(stride),
                      height);
}

HRESULT codecError(int error) { return error == AVERROR(ENOMEM) ? AVIERR_MEMORY : AVIERR_COMPRESSOR; }

}  // namespace

void setEncoderThreads(int count) { encoderThreads = std::max(0, count); }

AVCodecContext* newEncoder(const CompressorEntry& compressor, int width, int height, AVRational sampleTime,
                           AVPixelFormat pixelFormat, const AVICOMPRESSOPTIONS& options) {
  const AVCodec* codec = compressor.encoder ? avcodec_find_encoder_by_name(compressor.encoder) : nullptr;
  AVCodecContext* encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!encoder) return nullptr;
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = pixelFormat;
  encoder->time_base = sampleTime;
  encoder->framerate = av_inv_q(sampleTime);
  encoder->max_b_frames = 0;
  // Frame threads where the codec has them (each thread a frame of its own), else slices.
  encoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  encoder->thread_count = encoderThreads;
  if (compressor.fullRange) encoder->color_range = AVCOL_RANGE_JPEG;
  if (!compressor.lossless) {
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = FF_QP2LAMBDA * quantiser(options.dwQuality);
  }
  if (options.dwKeyFrameEvery > 0)
    encoder->gop_size = static_cast<int>(std::min<uint32_t>(options.dwKeyFrameEvery, INT_MAX));
  if (codec->id == AV_CODEC_ID_FFV1) {
    // Version 3 codes a frame as slices, which run in parallel.
    encoder->level = 3;
    // Sixteen slices, four across and four down, keep more cores busy than four (1920x1080 on 15 shared
    // cores, medians of alternated runs: 63 to 69 fps); a picture too small for them is one slice.
    encoder->slices = width >= 4 && height >= 4 ? 16 : 1;
    // Every frame a key frame, as AVI writers mark them: no frame depends on the coder state of another.
    encoder->gop_size = 1;
  }
  return encoder;
}

CompressedStream::CompressedStream(RawStream* raw, const CompressorEntry& compressor, const AVICOMPRESSOPTIONS& options)
    : raw_(raw), compressor_(compressor), options_(options) {
  raw_->addRef();
}

CompressedStream::~CompressedStream() {
  if (const HRESULT drained = drain()) raw_->noteClosingFailure(drained);
  freeEncoder();
  raw_->release();
}

HRESULT CompressedStream::setFormat(int32_t position, const void* format, int32_t formatSize) {
  if (const HRESULT result = raw_->acceptsFormat(position)) return result;
  BitmapLayout layout;
  if (!readBitmapFormat(format, formatSize, layout)) return AVIERR_BADFORMAT;
  freeEncoder();
  input_ = layout;
  const HRESULT result = compressor_.encoder ? openEncoder() : storeFullFrames();
  hasFormat_ = result == AVIERR_OK;
  return result;
}

HRESULT CompressedStream::storeFullFrames() {
  BITMAPINFOHEADER stored{};
  stored.biSize = sizeof stored;
  stored.biWidth = input_.width;
  stored.biHeight = input_.height;
  stored.biPlanes = 1;
  stored.biBitCount = static_cast<uint16_t>(input_.bitsPerPixel);
  stored.biCompression = BI_RGB;
  stored.biSizeImage = static_cast<uint32_t>(input_.frameBytes());
  if (input_.pixelFormat == AV_PIX_FMT_RGB565LE) {
    // AVI readers know 16-bit full frames as 5-5-5 only: such frames are repacked on the way.
    const size_t stride = (static_cast<size_t>(input_.width) * 16 + 31) / 32 * 4;
    try {
      repacked_.assign(stride * static_cast<size_t>(input_.height), 0);
    } catch (const std::bad_alloc&) {
      return AVIERR_MEMORY;
    }
    stored.biSizeImage = static_cast<uint32_t>(repacked_.size());
  }
  return raw_->setFormat(0, &stored, sizeof stored);
}

HRESULT CompressedStream::openEncoder() {
  const AVCodec* codec = avcodec_find_encoder_by_name(compressor_.encoder);
  if (!codec) return AVIERR_NOCOMPRESSOR;
  feed_ = compressor_.encoderInput;
  bool direct = false;
  for (const AVPixelFormat format : sameBytes(input_.pixelFormat)) {
    if (takes(codec, format)) {
      feed_ = format;
      direct = true;
      break;
    }
  }
  const AVISTREAMINFOW& info = raw_->info();
  const AVRational sampleTime{static_cast<int>(info.dwScale), static_cast<int>(info.dwRate)};
  encoder_ = newEncoder(compressor_, input_.width, input_.height, sampleTime, feed_, options_);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!encoder_ || !frame_ || !packet_) return AVIERR_MEMORY;
  if (const int result = avcodec_open2(encoder_, nullptr, nullptr); result < 0) {
    return result == AVERROR(ENOMEM) ? AVIERR_MEMORY : AVIERR_BADFORMAT;
  }
  frameThreaded_ = (encoder_->active_thread_type & FF_THREAD_FRAME) != 0;
  if (!direct) {
    const AVPixelFormat source = input_.pixelFormat == AV_PIX_FMT_BGRA ? AV_PIX_FMT_BGR0 : input_.pixelFormat;
    converter_ = sws_getContext(input_.width, input_.height, source, input_.width, input_.height, feed_, SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    if (!converter_) return AVIERR_BADFORMAT;
    source_ = av_frame_alloc();
    if (!source_ || !allocatePlanes(source_, source, input_.width, input_.height)) return AVIERR_MEMORY;
    if (compressor_.fullRange) {
      int *sourceTable, *table, sourceRange, range, brightness, contrast, saturation;
      sws_getColorspaceDetails(converter_, &sourceTable, &sourceRange, &table, &range, &brightness, &contrast,
                               &saturation);
      sws_setColorspaceDetails(converter_, sourceTable, sourceRange, table, 1, brightness, contrast, saturation);
    }
    if (!allocatePlanes(frame_, feed_, input_.width, input_.height)) return AVIERR_MEMORY;
  }
  if (const HRESULT result = raw_->setEncodedFormat(encoder_, compressor_.handler)) return result;
  return warmUp();
}

HRESULT CompressedStream::warmUp() {
  // An encoder allocates and clears its largest buffers at its first frame: a blank frame here keeps
  // that pause out of the recording. Only encoders that forget each frame may be given one.
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(encoder_->codec_id);
  const bool forgets = encoder_->gop_size == 1 || (descriptor && descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
  if (!forgets) return AVIERR_OK;
  std::vector<uint8_t> blank;
  try {
    blank.assign(input_.frameBytes(), 0);
  } catch (const std::bad_alloc&) {
    return AVIERR_MEMORY;
  }
  return encode(0, blank.data(), false);
}

HRESULT CompressedStream::write(int32_t start, const void* buffer, size_t bytes) {
  if (!hasFormat_) return AVIERR_BADFORMAT;
  if (bytes < input_.frameBytes()) return AVIERR_BADSIZE;
  const auto* pixels = static_cast<const uint8_t*>(buffer);
  return compressor_.encoder ? encode(start, pixels, true) : writeFullFrame(start, pixels);
}

HRESULT CompressedStream::writeFullFrame(int32_t start, const uint8_t* pixels) {
  if (repacked_.empty()) return raw_->write(start, pixels, input_.frameBytes());
  const size_t stride = repacked_.size() / static_cast<size_t>(input_.height);
  for (int y = 0; y < input_.height; ++y) {
    const uint8_t* from = pixels + static_cast<size_t>(y) * input_.stride;
    uint8_t* to = repacked_.data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < input_.width; ++x, from += 2, to += 2) {
      const unsigned pixel = from[0] | from[1] << 8;
      const unsigned repacked = (pixel >> 1 & 0x7FE0) | (pixel & 0x1F);
      to[0] = static_cast<uint8_t>(repacked);
      to[1] = static_cast<uint8_t>(repacked >> 8);
    }
  }
  return raw_->write(start, repacked_.data(), repacked_.size());
}

HRESULT CompressedStream::encode(int32_t start, const uint8_t* pixels, bool store) {
  if (converter_) {
    // A frame-threaded encoder still holds the frames sent before: each frame gets planes of its own.
    if (frameThreaded_ ? !allocatePlanes(frame_, feed_, input_.width, input_.height)
                       : av_frame_make_writable(frame_) < 0)
      return AVIERR_MEMORY;
    copyUpright(pixels, input_.stride, input_.height, source_);
    sws_scale(converter_, source_->data, source_->linesize, 0, input_.height, frame_->data, frame_->linesize);
  } else if (frameThreaded_) {
    if (!allocatePlanes(frame_, feed_, input_.width, input_.height)) return AVIERR_MEMORY;
    copyUpright(pixels, input_.stride, input_.height, frame_);
  } else {
    // The last row in memory is the top of the picture: the encoder walks the rows upwards, and is done
    // with them when the frame has been sent.
    frame_->buf[0] = av_buffer_create(const_cast<uint8_t*>(pixels), input_.frameBytes(), keepCallersMemory, nullptr,
                                      AV_BUFFER_FLAG_READONLY);
    if (!frame_->buf[0]) return AVIERR_MEMORY;
    frame_->data[0] = const_cast<uint8_t*>(pixels) + static_cast<size_t>(input_.height - 1) * input_.stride;
    frame_->linesize[0] = -static_cast<int>(input_.stride);
    frame_->format = feed_;
    frame_->width = input_.width;
    frame_->height = input_.height;
  }
  // A frame that is not stored has no time, so the next one may take its place.
  frame_->pts = store ? start : AV_NOPTS_VALUE;
  const int sent = avcodec_send_frame(encoder_, frame_);
  if (!converter_ && !frameThreaded_) av_frame_unref(frame_);
  if (sent < 0) return codecError(sent);
  sentFrames_ = true;
  // A frame that is not stored comes out first (intra-only frames keep their order) and is left out.
  if (!store) ++framesToLeaveOut_;
  return storePackets();
}

HRESULT CompressedStream::storePackets() {
  HRESULT first = AVIERR_OK;
  for (;;) {
    const int received = avcodec_receive_packet(encoder_, packet_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return first;
    if (received < 0) return first ? first : codecError(received);
    HRESULT stored = AVIERR_OK;
    if (framesToLeaveOut_ > 0) {
      --framesToLeaveOut_;
    } else {
      stored = raw_->writeSample(packet_);
    }
    av_packet_unref(packet_);
    if (!first) first = stored;
  }
}

HRESULT CompressedStream::drain() {
  if (!encoder_ || !sentFrames_) return AVIERR_OK;
  sentFrames_ = false;
  const int sent = avcodec_send_frame(encoder_, nullptr);
  return sent == 0 ? storePackets() : codecError(sent);
}

void CompressedStream::freeEncoder() {
  sws_freeContext(converter_);
  converter_ = nullptr;
  av_frame_free(&frame_);
  av_frame_free(&source_);
  av_packet_free(&packet_);
  avcodec_free_context(&encoder_);
  repacked_.clear();
  hasFormat_ = false;
  sentFrames_ = false;
  frameThreaded_ = false;
  framesToLeaveOut_ = 0;
}

}  // namespace zov::avifile
