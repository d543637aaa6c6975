// Files and their streams: a file descriptor written through libavformat's AVI muxer, flushed
// after every sample so a recording outlives its writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "AviObjects.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace zov::avifile {
namespace {

constexpr uint32_t kVersion = 0x010A;
constexpr int kIoBufferBytes = 64 * 1024;
// Larger pictures than any recorder sends; keeps every size computation far from overflow.
constexpr int kMaxSide = 16384;

std::atomic<int> libraryUses{0};

// The name as the file system takes it: UTF-8, whatever the locale.
std::string utf8(const wchar_t* name) {
  // Each wchar_t is taken as one whole code point; surrogates and values past 0x10FFFF become
  // U+FFFD, so the output is well-formed UTF-8.
  std::string out;
  for (; *name; ++name) {
    uint32_t c = static_cast<uint32_t>(*name);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Shifts bind tighter than "|". For example 0x20AC gives E2 82 AC: its top 4 bits, then two
      // groups of 6.
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The muxer's write callback. One write call may take only part of the data, so it loops until all
// is written, and starts again when a signal interrupts. It answers the full size or a negative
// libav error.
int writeToFile(void* opaque, uint8_t* data, int size) {
  const int fd = *static_cast<const int*>(opaque);
  int left = size;
  while (left > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    data += written;
    left -= static_cast<int>(written);
  }
  return size;
}

int64_t seekInFile(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<const int*>(opaque);
  // AVSEEK_SIZE asks for the file's size and must not move the position, so it is answered before
  // any lseek.
  if (whence & AVSEEK_SIZE) {
    struct stat status;
    return fstat(fd, &status) == 0 ? status.st_size : AVERROR(errno);
  }
  // AVSEEK_FORCE is a libavformat flag that lseek does not know, so it is masked out.
  const off_t position = lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : position;
}

HRESULT writeError(int error) {
  if (error == AVERROR(ENOMEM)) return AVIERR_MEMORY;
  if (error == AVERROR(EINVAL)) return AVIERR_BADPARAM;
  return AVIERR_FILEWRITE;
}

}  // namespace

// Accepts a bitmap header only when its pixel format and row length are both certain. layout is
// written only on success.
bool readBitmapFormat(const void* format, int32_t formatSize, BitmapLayout& layout) {
  if (!format || formatSize < static_cast<int32_t>(sizeof(BITMAPINFOHEADER))) return false;
  BITMAPINFOHEADER header;
  // Copied out because the caller's pointer need not be aligned for the struct.
  std::memcpy(&header, format, sizeof header);
  if (header.biSize < sizeof header || header.biSize > static_cast<uint32_t>(formatSize)) return false;
  // A negative height means top-down rows in a bitmap header; refusing it means that accepted
  // pictures are bottom-up.
  if (header.biWidth <= 0 || header.biHeight <= 0 || header.biPlanes != 1) return false;
  if (header.biWidth > kMaxSide || header.biHeight > kMaxSide) return false;

  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
  if (header.biBitCount == 24 && header.biCompression == BI_RGB) pixelFormat = AV_PIX_FMT_BGR24;
  if (header.biBitCount == 32 && header.biCompression == BI_RGB) pixelFormat = AV_PIX_FMT_BGRA;
  if (header.biBitCount == 16 && header.biCompression == BI_RGB) pixelFormat = AV_PIX_FMT_RGB555LE;
  if (header.biBitCount == 16 && header.biCompression == BI_BITFIELDS) {
    // The red, green and blue masks follow a 40-byte header and sit at the same place in longer ones.
    uint32_t masks[3];
    if (formatSize < static_cast<int32_t>(sizeof header + sizeof masks)) return false;
    std::memcpy(masks, static_cast<const uint8_t*>(format) + sizeof header, sizeof masks);
    if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) pixelFormat = AV_PIX_FMT_RGB565LE;
    if (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F) pixelFormat = AV_PIX_FMT_RGB555LE;
  }
  if (pixelFormat == AV_PIX_FMT_NONE) return false;

  const size_t width = static_cast<size_t>(header.biWidth);
  const size_t height = static_cast<size_t>(header.biHeight);
  // Rows may come packed or padded to 4 bytes. At 24 bits and width 5, packed is 120 / 8 = 15
  // bytes and padded is (120 + 31) / 32 * 4 = 16.
  const size_t packed = width * header.biBitCount / 8;
  const size_t padded = (width * header.biBitCount + 31) / 32 * 4;
  size_t stride = 0;
  // The declared image size decides which stride applies. Zero means padded, and a size that
  // matches neither is refused, since the row length would be a guess.
  if (header.biSizeImage == 0 || header.biSizeImage == padded * height) {
    stride = padded;
  } else if (header.biSizeImage == packed * height) {
    stride = packed;
  } else {
    return false;
  }
  layout = {header.biWidth, header.biHeight, header.biBitCount, pixelFormat, stride};
  return true;
}

// ---- AviFile

HRESULT AviFile::create(const std::string& path, AviFile** file) {
  const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
  if (!avi) return REGDB_E_CLASSNOTREG;
  AviFile* created = new (std::nothrow) AviFile;
  if (!created) return AVIERR_MEMORY;
  // An existing file is emptied here, and the file stays on disk even if a later step fails.
  created->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (created->fd_ < 0) {
    // errno is read before release(), whose cleanup could overwrite it.
    const HRESULT result = errno == ENOMEM ? AVIERR_MEMORY : AVIERR_FILEOPEN;
    created->release();
    return result;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  // The callbacks get the address of fd_, not its value, so this object must stay in place for as
  // long as the I/O context is used.
  AVIOContext* io =
      buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, &created->fd_, nullptr, writeToFile, seekInFile) : nullptr;
  if (!io) av_free(buffer);
  if (io) avformat_alloc_output_context2(&created->muxer_, avi, nullptr, nullptr);
  // A null muxer covers all three failures: no buffer, no I/O context, or no muxer context.
  if (!created->muxer_) {
    // avio_context_free does not free the buffer. It is freed through io because libavformat may
    // have replaced the one allocated above.
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
    created->release();
    return AVIERR_MEMORY;
  }
  // Frames go from the caller's memory to the file; only the small chunk headers are buffered.
  io->direct = 1;
  created->muxer_->pb = io;
  // Tells libavformat that pb belongs to the caller, so it will not close it; the destructor frees
  // it.
  created->muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;
  *file = created;
  return AVIERR_OK;
}

// The count is kept in a local because the object may be gone by the time it is returned.
uint32_t AviFile::release() {
  const uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

// finish() must come first, because it still writes through the I/O context freed below it. Its
// result is lost here, so a caller who needs it has to call AVIFileFinish before the last release.
AviFile::~AviFile() {
  finish();
  if (muxer_) {
    AVIOContext* io = muxer_->pb;
    av_freep(&io->buffer);
    avio_context_free(&io);
    avformat_free_context(muxer_);
  }
}

// Keeps the first failure; those that follow do not replace it.
void AviFile::noteClosingFailure(HRESULT result) {
  if (closingResult_ == AVIERR_OK) closingResult_ = result;
}

// Completes and closes the file once; later calls repeat the first answer. Setting finished_ also
// makes createStream and writePacket refuse from then on.
HRESULT AviFile::finish() {
  if (finished_) return closingResult_;
  finished_ = true;
  if (muxer_) {
    // A file whose streams never got a format stays as created: it holds no samples.
    if (!failed_ && !headerWritten_ && muxer_->nb_streams > 0 && everyStreamHasFormat())
      noteClosingFailure(writeHeader());
    // libavformat allows a trailer only after a successful header.
    if (headerWritten_) {
      const int written = av_write_trailer(muxer_);
      if (written < 0) noteClosingFailure(writeError(written));
    }
    avio_flush(muxer_->pb);
    // The context keeps the error of a failed write, so one from an earlier sample is reported
    // here too.
    if (muxer_->pb->error < 0) noteClosingFailure(writeError(muxer_->pb->error));
  }
  // Some file systems report a failed write only when the file is closed.
  if (fd_ >= 0 && ::close(fd_) != 0) noteClosingFailure(AVIERR_FILEWRITE);
  // Cleared whatever close answered, so the descriptor number, which the system may reuse, is not
  // closed again.
  fd_ = -1;
  return closingResult_;
}

// A stream's codec id stays NONE until a format is set. With no streams the answer is true, which
// is why finish() checks the stream count itself.
bool AviFile::everyStreamHasFormat() const {
  for (unsigned i = 0; i < muxer_->nb_streams; ++i) {
    if (muxer_->streams[i]->codecpar->codec_id == AV_CODEC_ID_NONE) return false;
  }
  return true;
}

HRESULT AviFile::writeHeader() {
  AVDictionary* options = nullptr;
  // Full frames keep their rows as they come: bottom row first, with a positive height.
  av_dict_set(&options, "flipped_raw_rgb", "1", 0);
  // Takes the options it recognises and leaves the rest in the dictionary, which therefore has to
  // be freed on success and failure alike.
  const int result = avformat_write_header(muxer_, &options);
  av_dict_free(&options);
  if (result < 0) {
    // Part of a header may already be in the file, so there is no second try: later streams and
    // samples are refused.
    failed_ = true;
    return result == AVERROR(ENOMEM) ? AVIERR_MEMORY : AVIERR_FILEWRITE;
  }
  headerWritten_ = true;
  avio_flush(muxer_->pb);
  return AVIERR_OK;
}

HRESULT AviFile::createStream(const AVISTREAMINFOW& info, RawStream** stream) {
  // The header lists the streams, so none can be added once it is written.
  if (headerWritten_ || failed_ || finished_) return AVIERR_UNSUPPORTED;
  if (info.fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
  // The rate and scale go into int fractions below, as divisors too, so zero and anything above
  // INT_MAX are refused.
  if (info.dwRate == 0 || info.dwScale == 0 || info.dwRate > INT_MAX || info.dwScale > INT_MAX) return AVIERR_BADPARAM;
  AVStream* created = avformat_new_stream(muxer_, nullptr);
  if (!created) return AVIERR_MEMORY;
  created->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  // A sample lasts scale / rate seconds: rate 30000 and scale 1001 give a time base of 1001/30000,
  // about 29.97 frames a second.
  created->time_base = {static_cast<int>(info.dwScale), static_cast<int>(info.dwRate)};
  created->avg_frame_rate = {static_cast<int>(info.dwRate), static_cast<int>(info.dwScale)};
  *stream = new (std::nothrow) RawStream(this, created, info);
  return *stream ? AVIERR_OK : AVIERR_MEMORY;
}

HRESULT AviFile::writePacket(AVStream* stream, AVPacket* packet, AVRational sampleTime) {
  if (failed_ || finished_) return AVIERR_FILEWRITE;
  // The header waits for the first sample, so streams can be created and given formats in any
  // order. If one still lacks a format, nothing is written and the call can be repeated later.
  if (!headerWritten_) {
    if (!everyStreamHasFormat()) return AVIERR_BADFORMAT;
    if (const HRESULT result = writeHeader()) return result;
  }
  packet->stream_index = stream->index;
  // Writing the header may change the stream's time base, so sample numbers are converted only
  // after it.
  av_packet_rescale_ts(packet, sampleTime, stream->time_base);
  // av_write_frame writes at once and leaves the packet with the caller. The interleaving variant
  // would take over the packet.
  const int result = av_write_frame(muxer_, packet);
  avio_flush(muxer_->pb);
  if (result < 0) return writeError(result);
  // avio_flush returns nothing, so a failure while flushing shows only in the context's error.
  return muxer_->pb->error < 0 ? AVIERR_FILEWRITE : AVIERR_OK;
}

// ---- RawStream

RawStream::RawStream(AviFile* file, AVStream* stream, const AVISTREAMINFOW& info)
    : file_(file), stream_(stream), info_(info) {
  // The stream's own reference keeps the file, and the muxer that owns stream_, alive even if the
  // caller releases the file first.
  file_->addRef();
}

RawStream::~RawStream() {
  av_packet_free(&packet_);
  // May be the last reference, in which case the file is finished and closed here.
  file_->release();
}

HRESULT RawStream::acceptsFormat(int32_t position) const {
  // One format for the whole stream, fixed before the first sample.
  return position != 0 || file_->started() ? AVIERR_UNSUPPORTED : AVIERR_OK;
}

HRESULT RawStream::setFormat(int32_t position, const void* format, int32_t formatSize) {
  if (const HRESULT result = acceptsFormat(position)) return result;
  BitmapLayout layout;
  if (!readBitmapFormat(format, formatSize, layout)) return AVIERR_BADFORMAT;
  // AVI readers know 16-bit full frames only as 5-5-5.
  if (layout.pixelFormat == AV_PIX_FMT_RGB565LE) return AVIERR_UNSUPPORTED;
  AVCodecParameters* parameters = stream_->codecpar;
  // A format may be set again before the first sample, so whatever an earlier one left is dropped.
  av_freep(&parameters->extradata);
  parameters->extradata_size = 0;
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = AV_CODEC_ID_RAWVIDEO;
  // Zero leaves the choice of tag to libavformat.
  parameters->codec_tag = 0;
  parameters->format = layout.pixelFormat;
  parameters->width = layout.width;
  parameters->height = layout.height;
  parameters->bits_per_coded_sample = layout.bitsPerPixel;
  layout_ = layout;
  fullFrames_ = true;
  hasFormat_ = true;
  return AVIERR_OK;
}

HRESULT RawStream::setEncodedFormat(const AVCodecContext* encoder, uint32_t handler) {
  if (const HRESULT result = acceptsFormat(0)) return result;
  if (avcodec_parameters_from_context(stream_->codecpar, encoder) < 0) return AVIERR_MEMORY;
  // Set after the copy, which would overwrite it with the encoder's own tag.
  stream_->codecpar->codec_tag = handler;
  // From here on write() refuses raw frames; samples must come as packets through writeSample.
  fullFrames_ = false;
  hasFormat_ = true;
  return AVIERR_OK;
}

HRESULT RawStream::write(int32_t start, const void* buffer, size_t bytes) {
  if (!hasFormat_) return AVIERR_BADFORMAT;
  if (!fullFrames_) return AVIERR_UNSUPPORTED;
  // A larger buffer is accepted, but only the first frameBytes() bytes go into the file.
  if (bytes < layout_.frameBytes()) return AVIERR_BADSIZE;
  // Allocated at the first sample and reused for later ones.
  if (!packet_ && !(packet_ = av_packet_alloc())) return AVIERR_MEMORY;
  // The caller's memory goes to the file as it is; the packet owns none of it.
  packet_->data = static_cast<uint8_t*>(const_cast<void*>(buffer));
  packet_->size = static_cast<int>(layout_.frameBytes());
  // start counts samples, not time. Raw frames are not reordered, so both timestamps are equal.
  packet_->pts = packet_->dts = start;
  packet_->flags = AV_PKT_FLAG_KEY;
  const HRESULT result = writeSample(packet_);
  // Clears the fields for the next call. The packet has no buffer reference, so the caller's
  // memory is not freed.
  av_packet_unref(packet_);
  return result;
}

HRESULT RawStream::writeSample(AVPacket* packet) {
  const AVRational sampleTime{static_cast<int>(info_.dwScale), static_cast<int>(info_.dwRate)};
  return file_->writePacket(stream_, packet, sampleTime);
}

// ---- the calls

uint32_t VideoForWindowsVersion() {
  // AVI files can be written when libavformat has the AVI muxer and can store full frames bottom-up.
  const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
  if (!avi || !avi->priv_class) return 0;
  const AVClass* options = avi->priv_class;
  // The search needs no real muxer: with the fake-object flag, a pointer to the class pointer
  // stands in for an object. Without this option writeHeader could not keep rows bottom-up, so the
  // answer is 0.
  if (!av_opt_find(&options, "flipped_raw_rgb", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return 0;
  // The version sits in the high word: 0x010A0000.
  return kVersion << 16;
}

void AVIFileInit() {
  ++libraryUses;
  // Encoders' notes at the information level come once per encoder thread and tell a person recording
  // nothing; warnings and errors still show. A program that chose a level of its own keeps it.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
}

void AVIFileExit() {
  int uses = libraryUses.load();
  // A failed exchange reloads uses, so the loop tries again with the current count and stops at
  // zero. An extra exit therefore changes nothing.
  while (uses > 0 && !libraryUses.compare_exchange_weak(uses, uses - 1)) {
  }
}

HRESULT AVIFileOpenW(PAVIFILE* file, const wchar_t* name, uint32_t mode, const void* handlerClass) {
  if (!file) return AVIERR_BADPARAM;
  *file = nullptr;
  if (!name) return AVIERR_BADPARAM;
  if (handlerClass) return REGDB_E_CLASSNOTREG;
  // This library writes new files; it neither reads nor edits them.
  if (!(mode & OF_CREATE) || !(mode & OF_WRITE)) return AVIERR_UNSUPPORTED;
  const std::string path = utf8(name);
  if (path.empty()) return AVIERR_FILEOPEN;
  return AviFile::create(path, file);
}

HRESULT AVIFileCreateStreamW(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOW* info) {
  if (!stream) return AVIERR_BADPARAM;
  *stream = nullptr;
  if (!file) return AVIERR_BADHANDLE;
  if (!info) return AVIERR_BADPARAM;
  RawStream* created = nullptr;
  const HRESULT result = file->createStream(*info, &created);
  *stream = created;
  return result;
}

// Drops only the caller's reference; the file stays open while a stream still holds its own.
uint32_t AVIFileRelease(PAVIFILE file) { return file ? file->release() : 0; }

// Reports failures from the trailer, the last flush and the close, but releases nothing: the
// caller still owes AVIFileRelease.
HRESULT AVIFileFinish(PAVIFILE file) { return file ? file->finish() : AVIERR_BADHANDLE; }

uint32_t AVIStreamRelease(PAVISTREAM stream) { return stream ? stream->release() : 0; }

HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t position, const void* format, int32_t formatSize) {
  if (!stream) return AVIERR_BADHANDLE;
  return stream->setFormat(position, format, formatSize);
}

HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t start, int32_t samples, const void* buffer, int32_t bufferSize,
                       uint32_t /*flags: every sample here is a key frame or the compressor's choice*/,
                       int32_t* samplesWritten, int32_t* bytesWritten) {
  // Zeroed before the checks, so every failure reports nothing written.
  if (samplesWritten) *samplesWritten = 0;
  if (bytesWritten) *bytesWritten = 0;
  if (!stream) return AVIERR_BADHANDLE;
  // One sample per call: the buffer is taken as a single frame.
  if (samples != 1 || start < 0 || !buffer || bufferSize < 0) return AVIERR_BADPARAM;
  const HRESULT result = stream->write(start, buffer, static_cast<size_t>(bufferSize));
  if (result == AVIERR_OK) {
    if (samplesWritten) *samplesWritten = 1;
    if (bytesWritten) *bytesWritten = bufferSize;
  }
  return result;
}

}  // namespace zov::avifile
