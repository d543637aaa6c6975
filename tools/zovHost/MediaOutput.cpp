#include "MediaOutput.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "Failure.h"
#include "FfmpegError.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace zov::tool {

namespace {

// The largest rate zovHost writes; the denominator bound keeps rates like 29.97 exact.
constexpr double kMaxFps = 1000.0;
constexpr int kRateDenominatorLimit = 1001000;
// Fixed quantiser for the MPEG-style encoders: their default bit rate smears test pictures.
constexpr int kQuantiser = 3;

struct FormatFree {
  void operator()(AVFormatContext* f) const {
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};

bool isStill(const AVOutputFormat* format) { return std::strcmp(format->name, "image2") == 0; }

// Plug-in output's alpha means nothing on screen, so formats are chosen as for a picture without it;
// lossy encoders get 4:2:0 where they take it, the form every player shows (full range for JPEG).
AVPixelFormat choosePixelFormat(const AVCodec* codec) {
  if (!codec->pix_fmts) return AV_PIX_FMT_BGRA;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
  if (descriptor && (descriptor->props & AV_CODEC_PROP_LOSSY))
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
      if (*f == (codec->id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P)) return *f;
  return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_RGB24, 0, nullptr);
}

bool usesQuantiser(AVCodecID id) {
  return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MPEG1VIDEO ||
         id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MSMPEG4V3;
}

}  // namespace

struct MediaOutput::State {
  std::string path;
  std::unique_ptr<AVFormatContext, FormatFree> format;
  CodecContextPtr codec;
  AVStream* stream = nullptr;
  FramePtr frame;
  PacketPtr packet;
  SwsContext* scaler = nullptr;
  int64_t nextPts = 0;
  bool opened = false;  // the file exists because we created it
  bool finished = false;

  [[noreturn]] void fail(const std::string& why) const { throw Failure("cannot write " + path + ": " + why); }
  void check(int code) const {
    if (code < 0) fail(ffmpegError(code));
  }

  // Sends one picture (or null to drain) and writes every packet the encoder has ready.
  void encode(const AVFrame* picture) {
    check(avcodec_send_frame(codec.get(), picture));
    for (;;) {
      const int received = avcodec_receive_packet(codec.get(), packet.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      check(received);
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      check(av_interleaved_write_frame(format.get(), packet.get()));
    }
  }
};

MediaOutput::MediaOutput(const OutputFormat& output, Size size, uint64_t frameCount)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = output.path;
  if (!(output.fps > 0.0 && output.fps <= kMaxFps))
    throw Failure("--fps must be above 0 and at most " + std::to_string(static_cast<int>(kMaxFps)));

  AVFormatContext* allocated = nullptr;
  if (avformat_alloc_output_context2(&allocated, nullptr, nullptr, output.path.c_str()) < 0 || !allocated)
    s.fail("FFmpeg knows no file format for this name (try .avi, .mp4, .mkv or .png)");
  s.format.reset(allocated);
  const AVOutputFormat* container = s.format->oformat;
  if (isStill(container) && frameCount > 1 && output.path.find('%') == std::string::npos)
    s.fail("a still picture holds one frame; use --frame N, or a name like out-%04d.png for a sequence");

  const AVCodec* encoder = nullptr;
  if (output.codec.empty()) {
    const AVCodecID id = av_guess_codec(container, nullptr, output.path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
    if (id == AV_CODEC_ID_NONE) s.fail(std::string("the ") + container->name + " format holds no video");
    encoder = avcodec_find_encoder(id);
    if (!encoder) s.fail(std::string("this FFmpeg has no encoder for ") + avcodec_get_name(id));
  } else {
    encoder = avcodec_find_encoder_by_name(output.codec.c_str());
    if (!encoder || encoder->type != AVMEDIA_TYPE_VIDEO) s.fail("no video encoder named " + output.codec);
    if (avformat_query_codec(container, encoder->id, FF_COMPLIANCE_NORMAL) == 0)
      s.fail(std::string("the ") + container->name + " format cannot hold " + encoder->name + " video");
  }

  const AVPixelFormat pixelFormat = choosePixelFormat(encoder);
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(pixelFormat);
  if ((size.width & ((1u << layout->log2_chroma_w) - 1)) || (size.height & ((1u << layout->log2_chroma_h) - 1)))
    s.fail(std::string("the ") + encoder->name + " encoder needs an even width and height for " + layout->name +
           " (size is " + std::to_string(size.width) + "x" + std::to_string(size.height) + ")");

  const AVRational rate = av_d2q(output.fps, kRateDenominatorLimit);
  s.codec.reset(avcodec_alloc_context3(encoder));
  if (!s.codec) throw std::bad_alloc();
  s.codec->width = static_cast<int>(size.width);
  s.codec->height = static_cast<int>(size.height);
  s.codec->pix_fmt = pixelFormat;
  s.codec->time_base = av_inv_q(rate);
  s.codec->framerate = rate;
  if (usesQuantiser(encoder->id)) {
    s.codec->flags |= AV_CODEC_FLAG_QSCALE;
    s.codec->global_quality = FF_QP2LAMBDA * kQuantiser;
  }
  if (container->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  s.check(avcodec_open2(s.codec.get(), encoder, nullptr));

  s.stream = avformat_new_stream(s.format.get(), nullptr);
  if (!s.stream) throw std::bad_alloc();
  s.check(avcodec_parameters_from_context(s.stream->codecpar, s.codec.get()));
  s.stream->time_base = s.codec->time_base;
  s.stream->avg_frame_rate = rate;

  if (!(container->flags & AVFMT_NOFILE)) {
    s.check(avio_open(&s.format->pb, output.path.c_str(), AVIO_FLAG_WRITE));
    s.opened = true;
  }
  AVDictionary* options = nullptr;
  if (isStill(container) && output.path.find('%') == std::string::npos) av_dict_set(&options, "update", "1", 0);
  const int header = avformat_write_header(s.format.get(), &options);
  av_dict_free(&options);
  s.check(header);

  s.frame.reset(av_frame_alloc());
  s.packet.reset(av_packet_alloc());
  if (!s.frame || !s.packet) throw std::bad_alloc();
  s.frame->format = pixelFormat;
  s.frame->width = s.codec->width;
  s.frame->height = s.codec->height;
  s.check(av_frame_get_buffer(s.frame.get(), 0));
  s.scaler = sws_getContext(s.codec->width, s.codec->height, AV_PIX_FMT_BGRA, s.codec->width, s.codec->height,
                            pixelFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!s.scaler) s.fail(std::string("FFmpeg cannot convert pictures to ") + layout->name);
}

MediaOutput::~MediaOutput() {
  sws_freeContext(state_->scaler);
  // A run that stopped half-way leaves no file that looks like a finished one.
  if (!state_->finished && state_->opened) {
    state_->format.reset();
    std::error_code ignored;
    std::filesystem::remove(state_->path, ignored);
  }
}

void MediaOutput::write(const Image& picture) {
  State& s = *state_;
  s.check(av_frame_make_writable(s.frame.get()));
  const uint8_t* planes[4] = {reinterpret_cast<const uint8_t*>(picture.pixels.data())};
  const int strides[4] = {static_cast<int>(picture.size.width * sizeof(ffPixel))};
  sws_scale(s.scaler, planes, strides, 0, static_cast<int>(picture.size.height), s.frame->data, s.frame->linesize);
  s.frame->pts = s.nextPts++;
  s.encode(s.frame.get());
}

void MediaOutput::finish() {
  State& s = *state_;
  if (s.finished) return;
  s.encode(nullptr);
  s.check(av_write_trailer(s.format.get()));
  if (!(s.format->oformat->flags & AVFMT_NOFILE)) s.check(avio_closep(&s.format->pb));
  s.finished = true;
}

}  // namespace zov::tool
