// Which compressor a stream is written with: the table of compressors this layer drives, the
// chooser a program installs, the setting and environment variable for use without one.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>

#include "AviObjects.h"

namespace zov::avifile {
namespace {

// Settles which compressor a stream gets and builds the stream for it. One fixed table feeds the
// lists shown to choosers, the lookup by name and the lookup by handler. AVISaveOptions puts a
// handler into the caller's options, from the setting, the environment or the chooser, and
// AVIMakeCompressedStream later turns that handler into a stream; the handler is checked against
// the table only there. The chooser and the setting are process-wide, and choiceLock guards both.
std::mutex choiceLock;
CompressorChooser installedChooser;
std::string compressorSetting;

// Sizes are compared first because std::equal reads b as far as a reaches. The casts matter too:
// tolower is undefined for negative chars.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Cut or padded with spaces to four characters, case kept: "abc" becomes "abc ", and "mjpg" is a
// different code from MJPG.
uint32_t fourcc(const std::string& text) {
  std::string code = text.substr(0, 4);
  code.resize(4, ' ');
  return mmioFOURCC(code[0], code[1], code[2], code[3]);
}

// Whether the encoder opens at this size; the size is unknown when the frame rectangle is empty.
bool fits(const CompressorEntry& compressor, const AVISTREAMINFOW& stream) {
  if (!compressor.encoder) return true;
  const int width = stream.rcFrame.right - stream.rcFrame.left;
  const int height = stream.rcFrame.bottom - stream.rcFrame.top;
  // Without a size there is nothing to try, so the compressor stays on offer.
  if (width <= 0 || height <= 0) return true;
  // The encoder's time base is a fraction of two ints, so zero or larger values are replaced by
  // 1/25 for this trial.
  const AVRational sampleTime = stream.dwRate && stream.dwScale && stream.dwRate <= INT_MAX && stream.dwScale <= INT_MAX
                                    ? AVRational{static_cast<int>(stream.dwScale), static_cast<int>(stream.dwRate)}
                                    : AVRational{1, 25};
  const AVICOMPRESSOPTIONS defaults{};
  AVCodecContext* encoder = newEncoder(compressor, width, height, sampleTime, compressor.encoderInput, defaults);
  if (!encoder) return false;
  // Zero, as newEncoder leaves it, lets libavcodec pick the number of threads; a trial that
  // encodes nothing needs just one.
  encoder->thread_count = 1;
  const bool opened = avcodec_open2(encoder, nullptr, nullptr) == 0;
  avcodec_free_context(&encoder);
  return opened;
}

Compressor describe(const CompressorEntry& entry) {
  return {entry.handler, entry.name, entry.description, entry.lossless};
}

}  // namespace

// The order is what choosers see: full frames, then lossless, then lossy, so a new entry belongs
// in its group. The table must stay fixed once built, since findCompressor hands out pointers into
// it and compressed streams keep references to its entries.
const std::vector<CompressorEntry>& compressorTable() {
  static const std::vector<CompressorEntry> table = {
      {kFullFramesHandler, "uncompressed", "Full Frames (Uncompressed)", nullptr, true, AV_PIX_FMT_NONE, false},
      {mmioFOURCC('F', 'F', 'V', '1'), "ffv1", "FFV1 (lossless)", "ffv1", true, AV_PIX_FMT_BGR0, false},
      {mmioFOURCC('H', 'F', 'Y', 'U'), "huffyuv", "HuffYUV (lossless)", "huffyuv", true, AV_PIX_FMT_RGB24, false},
      {mmioFOURCC('U', 'L', 'R', 'G'), "utvideo", "Ut Video RGB (lossless)", "utvideo", true, AV_PIX_FMT_GBRP, false},
      {mmioFOURCC('M', 'J', 'P', 'G'), "mjpeg", "Motion JPEG", "mjpeg", false, AV_PIX_FMT_YUV420P, true},
      {mmioFOURCC('F', 'M', 'P', '4'), "mpeg4", "MPEG-4 part 2", "mpeg4", false, AV_PIX_FMT_YUV420P, false},
  };
  return table;
}

// Zero means nobody chose, which gives full frames; an unknown handler gives null.
const CompressorEntry* findCompressor(uint32_t handler) {
  if (handler == 0) handler = kFullFramesHandler;
  for (const CompressorEntry& entry : compressorTable()) {
    if (entry.handler == handler) return &entry;
  }
  return nullptr;
}

bool isAvailable(const CompressorEntry& compressor) {
  return !compressor.encoder || avcodec_find_encoder_by_name(compressor.encoder);
}

// Lists the whole table, including compressors whose encoder this libavcodec lacks; compressorsFor
// leaves those out.
const std::vector<Compressor>& knownCompressors() {
  static const std::vector<Compressor> known = [] {
    std::vector<Compressor> list;
    for (const CompressorEntry& entry : compressorTable()) list.push_back(describe(entry));
    return list;
  }();
  return known;
}

// Opens each available encoder once when the frame size is known, so a call costs far more than a
// table lookup.
std::vector<Compressor> compressorsFor(const AVISTREAMINFOW& stream) {
  std::vector<Compressor> list;
  for (const CompressorEntry& entry : compressorTable()) {
    if (isAvailable(entry) && fits(entry, stream)) list.push_back(describe(entry));
  }
  return list;
}

void setCompressorChooser(CompressorChooser chooser) {
  std::lock_guard lock(choiceLock);
  installedChooser = std::move(chooser);
}

void setCompressorSetting(const std::string& name) {
  std::lock_guard lock(choiceLock);
  compressorSetting = name;
}

// A setting beats the variable, and an empty value in either counts as not given.
uint32_t settledCompressor() {
  std::string name;
  {
    std::lock_guard lock(choiceLock);
    name = compressorSetting;
  }
  if (name.empty()) {
    const char* variable = std::getenv(kCompressorVariable);
    if (variable) name = variable;
  }
  if (name.empty()) return kFullFramesHandler;
  for (const CompressorEntry& entry : compressorTable()) {
    if (sameName(name, entry.name)) return entry.handler;
  }
  // Otherwise the name is taken as a four-character code, which may name no compressor at all.
  return fourcc(name);
}

bool AVISaveOptions(void* /*ownerWindow*/, uint32_t /*flags*/, int streamCount, PAVISTREAM* streams,
                    AVICOMPRESSOPTIONS** options) {
  if (streamCount <= 0 || !streams || !options) return false;
  // The chooser is copied so that it runs without the lock. It may then call the setters itself,
  // and settledCompressor below can take the lock, which is not recursive.
  CompressorChooser chooser;
  {
    std::lock_guard lock(choiceLock);
    chooser = installedChooser;
  }
  // Streams are settled in turn; when one is cancelled, the options of those before it stay
  // changed.
  for (int i = 0; i < streamCount; ++i) {
    if (!streams[i] || !options[i]) return false;
    const AVISTREAMINFOW& stream = streams[i]->info();
    AVICOMPRESSOPTIONS& chosen = *options[i];
    chosen.fccType = stream.fccType;
    // A handler the caller already set is kept, and the chooser sees it as the preselection.
    if (chosen.fccHandler == 0) chosen.fccHandler = settledCompressor();
    // Lossy encoders read the default as quality 9000, a quantiser of 31 - (9000 * 30 + 5000) /
    // 10000 = 4.
    if (chosen.dwQuality == 0) chosen.dwQuality = ICQUALITY_DEFAULT;
    // Without a chooser the list is never built, which spares the trial opening of encoders.
    if (chooser && !chooser(stream, compressorsFor(stream), chosen)) return false;
  }
  return true;
}

HRESULT AVISaveOptionsFree(int count, AVICOMPRESSOPTIONS** options) {
  // The choice allocates nothing inside the options.
  return count < 0 || (count > 0 && !options) ? AVIERR_BADPARAM : AVIERR_OK;
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS* options,
                                const void* handlerClass) {
  if (!compressed) return AVIERR_BADPARAM;
  *compressed = nullptr;
  // The result is already null here, so a caller never finds a stale stream after a refusal.
  if (!source || !options) return AVIERR_BADPARAM;
  if (handlerClass) return REGDB_E_CLASSNOTREG;
  // Only a raw stream can be wrapped; a compressed stream as source is refused.
  auto* raw = dynamic_cast<RawStream*>(source);
  if (!raw || raw->info().fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
  const CompressorEntry* compressor = findCompressor(options->fccHandler);
  // An unknown code from the setting or the variable is caught here. Whether the encoder takes the
  // frame size only shows when the format is set.
  if (!compressor || !isAvailable(*compressor)) return AVIERR_NOCOMPRESSOR;
  *compressed = new (std::nothrow) CompressedStream(raw, *compressor, *options);
  return *compressed ? AVIERR_OK : AVIERR_MEMORY;
}

}  // namespace zov::avifile
