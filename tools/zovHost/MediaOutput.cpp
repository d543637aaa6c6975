#include "MediaOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "Failure.h"
#include "zov/media/FfmpegError.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zov::tool {

namespace fs = std::filesystem;

namespace {

// The largest rate zovHost writes; the denominator bound keeps rates like 29.97 exact.
constexpr double kMaxFps = 1000.0;
constexpr int kRateDenominatorLimit = 1001000;
// Fixed quantiser for the MPEG-style encoders: their default bit rate smears test pictures.
constexpr int kQuantiser = 3;
// Lossless encoders that keep alpha, tried in order when the usual one for a file name cannot.
constexpr const char* kAlphaEncoders[] = {"ffv1", "png", "qtrle", "utvideo"};

struct FormatFree {
  void operator()(AVFormatContext* f) const {
    // A container flagged AVFMT_NOFILE does its own file handling, so pb is closed only where
    // open() was the one to open it.
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};

bool isStill(const AVOutputFormat* format) { return std::strcmp(format->name, "image2") == 0; }

// The encoder's pixel formats FFmpeg's scaler can write (GIF's palette is not one of them), ending
// in AV_PIX_FMT_NONE; none at all when the encoder lists none.
std::vector<AVPixelFormat> writablePixelFormats(const AVCodec* codec) {
  std::vector<AVPixelFormat> formats;
  if (!codec->pix_fmts) return formats;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (sws_isSupportedOutput(*f)) formats.push_back(*f);
  formats.push_back(AV_PIX_FMT_NONE);
  return formats;
}

bool isAlphaFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// The best pixel format of the encoder with alpha, if it has one.
std::optional<AVPixelFormat> alphaPixelFormat(const AVCodec* codec) {
  if (!codec->pix_fmts) return AV_PIX_FMT_BGRA;
  std::vector<AVPixelFormat> withAlpha;
  for (const AVPixelFormat f : writablePixelFormats(codec))
    if (f != AV_PIX_FMT_NONE && isAlphaFormat(f)) withAlpha.push_back(f);
  if (withAlpha.empty()) return std::nullopt;
  withAlpha.push_back(AV_PIX_FMT_NONE);
  return avcodec_find_best_pix_fmt_of_list(withAlpha.data(), AV_PIX_FMT_BGRA, 1, nullptr);
}

// Opaque pictures: lossy encoders get 4:2:0 where they take it, the form every player shows
// (full range for JPEG); others the best match for RGB.
AVPixelFormat opaquePixelFormat(const AVCodec* codec) {
  if (!codec->pix_fmts) return AV_PIX_FMT_BGRA;
  const std::vector<AVPixelFormat> formats = writablePixelFormats(codec);
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
  if (descriptor && (descriptor->props & AV_CODEC_PROP_LOSSY))
    for (const AVPixelFormat f : formats)
      if (f == (codec->id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P)) return f;
  return avcodec_find_best_pix_fmt_of_list(formats.data(), AV_PIX_FMT_RGB24, 0, nullptr);
}

bool usesQuantiser(AVCodecID id) {
  return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MPEG1VIDEO ||
         id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MSMPEG4V3;
}

bool holds(const AVOutputFormat* container, const AVCodec* codec) {
  // Only a definite yes counts here, because this picks a substitute the user did not ask for. The
  // constructor is more lenient with a named encoder and refuses it only on a definite no.
  return avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) == 1;
}

}  // namespace

bool hasAlpha(const Image& picture) {
  // One pixel with alpha below 255 is enough, and the search stops there; an opaque picture is
  // read to its end.
  return std::any_of(picture.pixels.begin(), picture.pixels.end(), [](const ffPixel& p) { return p.alpha != 255; });
}

struct MediaOutput::State {
  OutputFormat output;
  Size size{};
  std::function<void(const std::string&)> warn;
  const AVCodec* encoder = nullptr;  // for opaque pictures
  bool codecAsked = false;
  std::unique_ptr<AVFormatContext, FormatFree> format;
  CodecContextPtr codec;
  AVStream* stream = nullptr;
  FramePtr frame;
  PacketPtr packet;
  SwsContext* scaler = nullptr;
  int64_t nextPts = 0;
  Image opaque{Size{0, 0}};  // the picture made opaque, when its alpha is not kept
  bool opened = false;       // the file exists because we created it
  bool finished = false;

  [[noreturn]] void fail(const std::string& why) const { throw Failure("cannot write " + output.path + ": " + why); }
  void check(int code) const {
    if (code < 0) fail(ffmpegError(code));
  }

  bool toStandardOutput() const { return output.path == kStandardOutput; }

  void newContainer() {
    AVFormatContext* allocated = nullptr;
    // A pipe has no name to choose by: NUT streams, holds any codec, and ffplay reads it.
    const char* container = toStandardOutput() ? "nut" : nullptr;
    if (avformat_alloc_output_context2(&allocated, nullptr, container, output.path.c_str()) < 0 || !allocated)
      fail("FFmpeg knows no file format for this name (try .avi, .mp4, .mkv or .png)");
    format.reset(allocated);
  }

  void checkEvenSides(const AVCodec* codec, AVPixelFormat pixelFormat) const {
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(pixelFormat);
    // The masks come from the chroma subsampling. For 4:2:0 both shifts are 1, the mask is (1 <<
    // 1) - 1 = 1, and a width of 641 fails; for 4:4:4 the shift and the mask are 0, and every size
    // passes.
    if ((size.width & ((1u << layout->log2_chroma_w) - 1)) || (size.height & ((1u << layout->log2_chroma_h) - 1)))
      fail(std::string("the ") + codec->name + " encoder needs an even width and height for " + layout->name +
           " (size is " + std::to_string(size.width) + "x" + std::to_string(size.height) + ")");
  }

  // The encoder and pixel format for pictures whose alpha is kept: the chosen encoder where it keeps
  // alpha, otherwise (unless the user named one) a lossless one the video container holds; a
  // picture file stays of the type its name says.
  std::pair<const AVCodec*, AVPixelFormat> alphaChoice() const {
    if (auto f = alphaPixelFormat(encoder)) return {encoder, *f};
    if (!codecAsked && !isStill(format->oformat))
      for (const char* name : kAlphaEncoders)
        if (const AVCodec* c = avcodec_find_encoder_by_name(name); c && holds(format->oformat, c))
          if (auto f = alphaPixelFormat(c)) return {c, *f};
    if (warn)
      warn("the frames have alpha, but " +
           (codecAsked || isStill(format->oformat) ? std::string("the ") + encoder->name + " encoder"
                                                   : std::string("the ") + format->oformat->name + " format") +
           " cannot keep it; " + output.path + " is written without it (.png, .mkv, .mov and .avi keep alpha)");
    return {encoder, opaquePixelFormat(encoder)};
  }

  void open(bool alpha) {
    const auto [chosen, pixelFormat] = alpha ? alphaChoice() : std::pair{encoder, opaquePixelFormat(encoder)};
    checkEvenSides(chosen, pixelFormat);
    const AVOutputFormat* container = format->oformat;
    const AVRational rate = av_d2q(output.fps, kRateDenominatorLimit);
    codec.reset(avcodec_alloc_context3(chosen));
    if (!codec) throw std::bad_alloc();
    codec->width = static_cast<int>(size.width);
    codec->height = static_cast<int>(size.height);
    codec->pix_fmt = pixelFormat;
    codec->time_base = av_inv_q(rate);
    codec->framerate = rate;
    if (usesQuantiser(chosen->id)) {
      codec->flags |= AV_CODEC_FLAG_QSCALE;
      codec->global_quality = FF_QP2LAMBDA * kQuantiser;
    }
    if (container->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(codec.get(), chosen, nullptr));

    stream = avformat_new_stream(format.get(), nullptr);
    if (!stream) throw std::bad_alloc();
    check(avcodec_parameters_from_context(stream->codecpar, codec.get()));
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = rate;

    if (toStandardOutput()) {
      check(avio_open(&format->pb, "pipe:1", AVIO_FLAG_WRITE));
    } else if (!(container->flags & AVFMT_NOFILE)) {
      check(avio_open(&format->pb, output.path.c_str(), AVIO_FLAG_WRITE));
      opened = true;
    }
    AVDictionary* options = nullptr;
    if (isStill(container)) {
      if (output.path.find('%') == std::string::npos)
        av_dict_set(&options, "update", "1", 0);
      else  // a sequence counts from the frame number asked for
        av_dict_set_int(&options, "start_number", static_cast<int64_t>(output.firstNumber), 0);
    }
    const int header = avformat_write_header(format.get(), &options);
    av_dict_free(&options);
    check(header);

    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!frame || !packet) throw std::bad_alloc();
    frame->format = pixelFormat;
    frame->width = codec->width;
    frame->height = codec->height;
    check(av_frame_get_buffer(frame.get(), 0));
    scaler = sws_getContext(codec->width, codec->height, AV_PIX_FMT_BGRA, codec->width, codec->height, pixelFormat,
                            SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) fail(std::string("FFmpeg cannot convert pictures to ") + av_get_pix_fmt_name(pixelFormat));
  }

  // The files this output would write: the one file, or every picture of a sequence.
  std::vector<std::string> files(uint64_t frameCount) const {
    if (!isStill(format->oformat) || output.path.find('%') == std::string::npos) return {output.path};
    std::vector<std::string> names;
    std::vector<char> name(output.path.size() + 32);
    for (uint64_t n = 0; n < frameCount; ++n) {
      // With "out-%04d.png", a first number of 5 and three frames, the names run from out-0005.png
      // to out-0007.png. A pattern FFmpeg rejects and a number above INT32_MAX end in the same
      // message.
      const uint64_t number = output.firstNumber + n;
      if (number > INT32_MAX || av_get_frame_filename2(name.data(), static_cast<int>(name.size()), output.path.c_str(),
                                                       static_cast<int>(number), 0) < 0)
        fail("a sequence name needs one number pattern like %04d, and frame numbers below 2^31");
      names.emplace_back(name.data());
    }
    return names;
  }

  // Sends one picture (or null to drain) and writes every packet the encoder has ready.
  void encode(const AVFrame* picture) {
    check(avcodec_send_frame(codec.get(), picture));
    for (;;) {
      const int received = avcodec_receive_packet(codec.get(), packet.get());
      // EAGAIN means the encoder wants another picture before it gives more, and AVERROR_EOF that
      // it is drained. Neither is an error, so both are handled before check.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      check(received);
      // Writing the header may have replaced the stream's time base with one the container
      // prefers, so the encoder's frame counts are converted to it here.
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // This call takes over the packet's data and leaves it blank, ready for the next turn.
      check(av_interleaved_write_frame(format.get(), packet.get()));
    }
  }
};

MediaOutput::MediaOutput(const OutputFormat& output, Size size, uint64_t frameCount,
                         std::function<void(const std::string&)> warn)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.output = output;
  s.size = size;
  s.warn = std::move(warn);
  if (!(output.fps > 0.0 && output.fps <= kMaxFps))
    throw Failure("--fps must be above 0 and at most " + std::to_string(static_cast<int>(kMaxFps)));

  s.newContainer();
  const AVOutputFormat* container = s.format->oformat;
  if (isStill(container) && frameCount > 1 && output.path.find('%') == std::string::npos)
    s.fail("a still picture holds one frame; use --frame N, or a name like out-%04d.png for a sequence");

  if (output.codec.empty()) {
    const AVCodecID id = av_guess_codec(container, nullptr, output.path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
    if (id == AV_CODEC_ID_NONE) s.fail(std::string("the ") + container->name + " format holds no video");
    s.encoder = avcodec_find_encoder(id);
    if (!s.encoder) s.fail(std::string("this FFmpeg has no encoder for ") + avcodec_get_name(id));
  } else {
    s.codecAsked = true;
    s.encoder = avcodec_find_encoder_by_name(output.codec.c_str());
    if (!s.encoder || s.encoder->type != AVMEDIA_TYPE_VIDEO) s.fail("no video encoder named " + output.codec);
    if (avformat_query_codec(container, s.encoder->id, FF_COMPLIANCE_NORMAL) == 0)
      s.fail(std::string("the ") + container->name + " format cannot hold " + s.encoder->name + " video");
  }
  s.checkEvenSides(s.encoder, opaquePixelFormat(s.encoder));

  if (!s.toStandardOutput() && (!(container->flags & AVFMT_NOFILE) || isStill(container))) {
    std::error_code error;
    const fs::path folder = fs::path(output.path).parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error))
      s.fail("the folder " + folder.string() + " does not exist");
    for (const std::string& file : s.files(frameCount))
      if (!output.overwrite && fs::exists(file, error)) throw Failure(file + " exists (-y overwrites it)");
  }
}

MediaOutput::~MediaOutput() {
  // The scaler is a plain pointer without an owner, so it is freed by hand; null is allowed when
  // nothing was opened.
  sws_freeContext(state_->scaler);
  // A run that stopped half-way leaves no file that looks like a finished one.
  if (!state_->finished && state_->opened) {
    // Releasing the container closes the file, which has to happen before it is removed.
    state_->format.reset();
    std::error_code ignored;
    std::filesystem::remove(state_->output.path, ignored);
  }
}

void MediaOutput::write(const Image& given) {
  State& s = *state_;
  const Image* picture = &given;
  if (!s.output.keepAlpha && hasAlpha(given)) {
    // What a host shows: the colours alone, whatever alpha an effect left.
    s.opaque.size = given.size;
    s.opaque.pixels.resize(given.pixels.size());
    std::transform(given.pixels.begin(), given.pixels.end(), s.opaque.pixels.begin(), [](ffPixel p) {
      p.alpha = 255;
      return p;
    });
    picture = &s.opaque;
  }
  if (!s.codec) s.open(s.output.keepAlpha && hasAlpha(*picture));
  s.check(av_frame_make_writable(s.frame.get()));
  const uint8_t* planes[4] = {reinterpret_cast<const uint8_t*>(picture->pixels.data())};
  const int strides[4] = {static_cast<int>(picture->size.width * sizeof(ffPixel))};
  sws_scale(s.scaler, planes, strides, 0, static_cast<int>(picture->size.height), s.frame->data, s.frame->linesize);
  s.frame->pts = s.nextPts++;
  s.encode(s.frame.get());
}

void MediaOutput::finish() {
  State& s = *state_;
  // A second call does nothing, since a container can take only one trailer.
  if (s.finished) return;
  if (!s.codec) s.fail("no frames were written");
  // Draining comes first because the held-back packets must be stored before the trailer closes
  // the container. Closing is checked as well, as buffered data may reach the disk only then.
  s.encode(nullptr);
  s.check(av_write_trailer(s.format.get()));
  if (!(s.format->oformat->flags & AVFMT_NOFILE)) s.check(avio_closep(&s.format->pb));
  // Set last, so a failure in any step above leaves the output unfinished and the destructor
  // removes its file.
  s.finished = true;
}

}  // namespace zov::tool
