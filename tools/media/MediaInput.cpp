/*
 * Reads a video or image file as a run of BGRA frames of one fixed size that goes on past the end
 * of the file. A Decoder makes one pass through the file; MediaInput::read takes a picture from
 * it, scales it and copies the rows into the caller's Image. When the pass ends, the count of
 * frames read so far decides what follows: a single frame is repeated from a kept copy, while more
 * than one starts a new Decoder at the beginning. FFmpeg errors are thrown as Failure with the
 * path in the message.
 */
#include "zov/media/MediaInput.h"

#include <cstring>
#include <filesystem>

#include "zov/commandline/Program.h"
#include "zov/media/FfmpegError.h"

namespace zov::tool {

using zov::cli::Failure;

namespace {

struct FormatClose {
  // avformat_close_input wants the address of a pointer, which it sets to null; here that is the
  // deleter's own copy.
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// One pass through a file's best video stream.
class Decoder {
 public:
  explicit Decoder(const std::string& path) : path_(path) {
    AVFormatContext* opened = nullptr;
    if (const int error = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); error < 0) fail(error);
    // Owned only from here on: when opening fails, FFmpeg has already freed the context.
    format_.reset(opened);
    if (const int error = avformat_find_stream_info(format_.get(), nullptr); error < 0) fail(error);
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) throw Failure("cannot read " + path + ": it holds no video FFmpeg can decode");
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) throw std::bad_alloc();
    if (const int error = avcodec_parameters_to_context(codec_.get(), format_->streams[stream_]->codecpar); error < 0)
      fail(error);
    if (const int error = avcodec_open2(codec_.get(), codec, nullptr); error < 0) fail(error);
    if (codec_->width <= 0 || codec_->height <= 0) throw Failure("cannot read " + path + ": its picture has no size");
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) throw std::bad_alloc();
  }

  Size size() const { return {static_cast<uint32_t>(codec_->width), static_cast<uint32_t>(codec_->height)}; }

  // The stream's average rate, or its base rate where the file gives no average; none for a picture.
  std::optional<double> frameRate() const {
    const AVStream* stream = format_->streams[stream_];
    // An unknown average rate such as 0/0 fails the test, and the base rate is tried next. A rate
    // of 30000/1001 gives about 29.97; a stream that states exactly one frame gives none.
    for (const AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate})
      if (rate.num > 0 && rate.den > 0 && stream->nb_frames != 1) return av_q2d(rate);
    return std::nullopt;
  }

  // The next decoded picture, or null at the end of the file.
  const AVFrame* next() {
    // Asks the decoder for a picture first and feeds it a packet only when it answers EAGAIN,
    // because one packet may yield no picture or several.
    for (;;) {
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      // The same frame_ is filled each time, so the returned picture lasts only until the next
      // call.
      if (received == 0) return frame_.get();
      if (received == AVERROR_EOF) return nullptr;
      if (received != AVERROR(EAGAIN)) fail(received);
      const int read = av_read_frame(format_.get(), packet_.get());
      if (read == AVERROR_EOF) {
        // Once the held pictures are out, avcodec_receive_frame answers AVERROR_EOF, which ends
        // the loop.
        avcodec_send_packet(codec_.get(), nullptr);  // drain the pictures the decoder still holds
        continue;
      }
      if (read < 0) fail(read);
      // Packets of other streams count as sent without reaching the decoder.
      const int sent = packet_->stream_index == stream_ ? avcodec_send_packet(codec_.get(), packet_.get()) : 0;
      // Released before the check, so a failed send does not keep the packet's data.
      av_packet_unref(packet_.get());
      if (sent < 0) fail(sent);
    }
  }

 private:
  [[noreturn]] void fail(int error) const { throw Failure("cannot read " + path_ + ": " + ffmpegError(error)); }

  std::string path_;
  std::unique_ptr<AVFormatContext, FormatClose> format_;
  CodecContextPtr codec_;
  PacketPtr packet_;
  FramePtr frame_;
  int stream_ = -1;
};

class MediaInput final : public FrameSource {
 public:
  // decoder_ is declared before size_ and so is built first, which lets size_ fall back on the
  // video's own size.
  MediaInput(const std::string& path, std::optional<Size> size)
      : path_(path), decoder_(std::make_unique<Decoder>(path)), size_(size.value_or(decoder_->size())) {}
  ~MediaInput() override { sws_freeContext(scaler_); }
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  Size size() const override { return size_; }
  std::optional<double> frameRate() const override { return decoder_->frameRate(); }

  void read(Image& frame) override {
    if (still_) {
      frame.pixels = still_->pixels;
      return;
    }
    const AVFrame* picture = decoder_->next();
    if (!picture) {
      // framesRead_ is not reset when a video loops, so after two or more frames each later end of
      // the file leads to the new Decoder below.
      if (framesRead_ == 0) throw Failure("cannot read " + path_ + ": it holds no video frames");
      if (framesRead_ == 1) {
        still_ = first_;  // an image: the same picture on every frame
        frame.pixels = still_->pixels;
        return;
      }
      decoder_ = std::make_unique<Decoder>(path_);  // a video loops
      picture = decoder_->next();
      if (!picture) throw Failure("cannot read " + path_ + ": it holds no video frames");
    }
    scale(*picture, frame);
    // Whether the file is a single image shows only at its end, so the first scaled frame is kept
    // until then.
    if (framesRead_++ == 0) first_ = std::make_shared<Image>(frame);
  }

 private:
  // The scaler writes whole blocks of pixels, past the end of a row whose width is not a multiple of
  // its block: it fills a picture of FFmpeg's own alignment and padding, whose rows are then copied.
  void scale(const AVFrame& picture, Image& frame) {
    // Reuses the scaler while the picture's size and format stay the same and replaces it when
    // they change in mid-stream.
    scaler_ = sws_getCachedContext(scaler_, picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                                   static_cast<int>(size_.width), static_cast<int>(size_.height), AV_PIX_FMT_BGRA,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler_) throw Failure("cannot read " + path_ + ": FFmpeg cannot convert its pictures");
    // Allocated once, since size_ does not change after construction.
    if (!scaled_) {
      scaled_.reset(av_frame_alloc());
      if (!scaled_) throw std::bad_alloc();
      scaled_->format = AV_PIX_FMT_BGRA;
      scaled_->width = static_cast<int>(size_.width);
      scaled_->height = static_cast<int>(size_.height);
      if (const int error = av_frame_get_buffer(scaled_.get(), 0); error < 0)
        throw Failure("cannot read " + path_ + ": " + ffmpegError(error));
    }
    if (const int error =
            sws_scale(scaler_, picture.data, picture.linesize, 0, picture.height, scaled_->data, scaled_->linesize);
        error < 0)
      throw Failure("cannot read " + path_ + ": " + ffmpegError(error));
    const size_t rowBytes = size_.width * sizeof(ffPixel);
    // Copied row by row because linesize may include padding: a row 639 pixels wide holds 2556
    // bytes of BGRA, but the next row may start later. frame.pixels must already have room for the
    // full width times height, as nothing here resizes it.
    for (uint32_t y = 0; y < size_.height; ++y)
      std::memcpy(frame.pixels.data() + size_t{y} * size_.width, scaled_->data[0] + ptrdiff_t{y} * scaled_->linesize[0],
                  rowBytes);
  }

  std::string path_;
  std::unique_ptr<Decoder> decoder_;
  Size size_;
  SwsContext* scaler_ = nullptr;
  FramePtr scaled_;
  uint64_t framesRead_ = 0;
  std::shared_ptr<Image> first_;
  std::shared_ptr<Image> still_;
};

}  // namespace

std::unique_ptr<FrameSource> openMediaInput(const std::string& path, std::optional<Size> size) {
  std::error_code error;
  // With the error code passed in, exists does not throw, and a missing file gets this plain
  // message before FFmpeg tries to open it.
  if (!std::filesystem::exists(path, error)) throw Failure("no such file: " + path);
  return std::make_unique<MediaInput>(path, size);
}

}  // namespace zov::tool
