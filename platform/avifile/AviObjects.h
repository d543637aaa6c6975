// The objects behind the AVIFile handles: a file muxed by libavformat, its streams, and the
// compressed streams that encode frames with libavcodec.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zov/AviFile.h"

namespace zov::avifile {

// How one uncompressed frame lies in memory.
struct BitmapLayout {
  int width = 0;
  int height = 0;  // rows; the first row in memory is the bottom row of the picture
  int bitsPerPixel = 0;
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;  // BGRA, BGR24, RGB555LE or RGB565LE
  size_t stride = 0;                            // bytes from one row to the next

  size_t frameBytes() const { return stride * static_cast<size_t>(height); }
};

// Reads a format as AVIStreamSetFormat gets it. Rows are either packed (biSizeImage = width x
// height x bytes per pixel, as the recorder's frames are) or padded to four bytes as in a DIB.
bool readBitmapFormat(const void* format, int32_t formatSize, BitmapLayout& layout);

// A compressor this layer can drive, with what its encoder takes.
struct CompressorEntry {
  uint32_t handler;
  const char* name;
  const char* description;
  const char* encoder;  // libavcodec encoder name; none for full frames
  bool lossless;
  AVPixelFormat encoderInput;  // what frames are converted to when the encoder cannot take them as they are
  bool fullRange;              // YUV of the whole 0..255 range (JPEG)
};
const std::vector<CompressorEntry>& compressorTable();
const CompressorEntry* findCompressor(uint32_t handler);
bool isAvailable(const CompressorEntry& compressor);

// An encoder set up for compressor at this size and pixel format, not yet opened.
AVCodecContext* newEncoder(const CompressorEntry& compressor, int width, int height, AVRational sampleTime,
                           AVPixelFormat pixelFormat, const AVICOMPRESSOPTIONS& options);

class RawStream;

class AviFile {
 public:
  static HRESULT create(const std::string& path, AviFile** file);
  uint32_t addRef() { return ++references_; }
  uint32_t release();

  HRESULT createStream(const AVISTREAMINFOW& info, RawStream** stream);
  // Writes one packet of stream, timed in sampleTime units, the file's header before the first;
  // flushes it to the file.
  HRESULT writePacket(AVStream* stream, AVPacket* packet, AVRational sampleTime);
  bool started() const { return headerWritten_; }
  // A stream released with samples it could not store: finishing the file answers the failure.
  void noteClosingFailure(HRESULT result);
  HRESULT finish();

 private:
  AviFile() = default;
  ~AviFile();
  bool everyStreamHasFormat() const;
  HRESULT writeHeader();

  uint32_t references_ = 1;
  int fd_ = -1;
  AVFormatContext* muxer_ = nullptr;
  bool headerWritten_ = false;
  bool failed_ = false;  // the header could not be written: nothing more goes to the file
  bool finished_ = false;
  HRESULT closingResult_ = AVIERR_OK;  // the first failure while finishing, answered by every finish
};

class AviStream {
 public:
  virtual ~AviStream() = default;
  uint32_t addRef() { return ++references_; }
  uint32_t release() {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

  virtual const AVISTREAMINFOW& info() const = 0;
  virtual HRESULT setFormat(int32_t position, const void* format, int32_t formatSize) = 0;
  virtual HRESULT write(int32_t start, const void* buffer, size_t bytes) = 0;

 private:
  uint32_t references_ = 1;
};

// The stream as stored in the file: it takes samples already in their stored form.
class RawStream final : public AviStream {
 public:
  RawStream(AviFile* file, AVStream* stream, const AVISTREAMINFOW& info);
  ~RawStream() override;

  const AVISTREAMINFOW& info() const override { return info_; }
  // Full frames only: 16 (5-5-5), 24 or 32 bits, BI_RGB.
  HRESULT setFormat(int32_t position, const void* format, int32_t formatSize) override;
  HRESULT write(int32_t start, const void* buffer, size_t bytes) override;

  // Used by a compressed stream: the stored format is what encoder produces, under handler's code.
  HRESULT setEncodedFormat(const AVCodecContext* encoder, uint32_t handler);
  // Stores one sample whose time is in samples of this stream.
  HRESULT writeSample(AVPacket* packet);
  void noteClosingFailure(HRESULT result) { file_->noteClosingFailure(result); }

  // A format may be set at position 0 until the file holds its first sample.
  HRESULT acceptsFormat(int32_t position) const;

 private:
  AviFile* file_;
  AVStream* stream_;
  AVISTREAMINFOW info_;
  BitmapLayout layout_;
  bool hasFormat_ = false;
  bool fullFrames_ = false;
  AVPacket* packet_ = nullptr;
};

// Takes uncompressed frames and hands them to its raw stream, encoded or as full frames.
class CompressedStream final : public AviStream {
 public:
  CompressedStream(RawStream* raw, const CompressorEntry& compressor, const AVICOMPRESSOPTIONS& options);
  ~CompressedStream() override;

  const AVISTREAMINFOW& info() const override { return raw_->info(); }
  HRESULT setFormat(int32_t position, const void* format, int32_t formatSize) override;
  HRESULT write(int32_t start, const void* buffer, size_t bytes) override;

 private:
  HRESULT storeFullFrames();
  HRESULT openEncoder();
  HRESULT writeFullFrame(int32_t start, const uint8_t* pixels);
  HRESULT warmUp();
  // Encodes one frame; its samples go to the raw stream when store is set.
  HRESULT encode(int32_t start, const uint8_t* pixels, bool store);
  HRESULT storePackets();
  // Stores what the encoder still holds; answers the first failure.
  HRESULT drain();
  void freeEncoder();

  RawStream* raw_;
  const CompressorEntry& compressor_;
  AVICOMPRESSOPTIONS options_;
  BitmapLayout input_;
  bool hasFormat_ = false;
  std::vector<uint8_t> repacked_;  // 5-6-5 frames as 5-5-5, for full frames
  AVCodecContext* encoder_ = nullptr;
  AVPixelFormat feed_ = AV_PIX_FMT_NONE;  // the pixel format the encoder gets
  SwsContext* converter_ = nullptr;       // none when the encoder takes the frames as they are
  AVFrame* source_ = nullptr;             // the caller's frame, upright in padded rows, for the converter
  AVFrame* frame_ = nullptr;
  bool frameThreaded_ = false;  // the encoder keeps frames after they were sent
  int framesToLeaveOut_ = 0;    // warm-up frames whose packets are still to come
  AVPacket* packet_ = nullptr;
  bool sentFrames_ = false;
};

}  // namespace zov::avifile
