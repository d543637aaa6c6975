// Writing AVI files through calls shaped like the Windows AVIFile library: a file, a video stream,
// a compressor chosen for it, a compressed stream that takes uncompressed frames, and AVIERR
// codes for every failure. On Windows these names map one to one onto the system's own calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zov::avifile {

using HRESULT = int32_t;

constexpr uint32_t mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr HRESULT AVIERR_OK = 0;
inline constexpr HRESULT AVIERR_UNSUPPORTED = static_cast<HRESULT>(0x80044065);
inline constexpr HRESULT AVIERR_BADFORMAT = static_cast<HRESULT>(0x80044066);
inline constexpr HRESULT AVIERR_MEMORY = static_cast<HRESULT>(0x80044067);
inline constexpr HRESULT AVIERR_INTERNAL = static_cast<HRESULT>(0x80044068);
inline constexpr HRESULT AVIERR_BADPARAM = static_cast<HRESULT>(0x8004406A);
inline constexpr HRESULT AVIERR_BADSIZE = static_cast<HRESULT>(0x8004406B);
inline constexpr HRESULT AVIERR_BADHANDLE = static_cast<HRESULT>(0x8004406C);
inline constexpr HRESULT AVIERR_FILEREAD = static_cast<HRESULT>(0x8004406D);
inline constexpr HRESULT AVIERR_FILEWRITE = static_cast<HRESULT>(0x8004406E);
inline constexpr HRESULT AVIERR_FILEOPEN = static_cast<HRESULT>(0x8004406F);
inline constexpr HRESULT AVIERR_COMPRESSOR = static_cast<HRESULT>(0x80044070);
inline constexpr HRESULT AVIERR_NOCOMPRESSOR = static_cast<HRESULT>(0x80044071);
inline constexpr HRESULT AVIERR_READONLY = static_cast<HRESULT>(0x80044072);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);

inline constexpr uint32_t OF_WRITE = 0x0001;
inline constexpr uint32_t OF_CREATE = 0x1000;
inline constexpr uint32_t streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
inline constexpr uint32_t AVIIF_KEYFRAME = 0x10;
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_BITFIELDS = 3;
// The handler of full, uncompressed frames.
inline constexpr uint32_t kFullFramesHandler = mmioFOURCC('D', 'I', 'B', ' ');
// dwQuality asking for the compressor's own default.
inline constexpr uint32_t ICQUALITY_DEFAULT = 0xFFFFFFFF;
inline constexpr uint32_t ICQUALITY_HIGH = 10000;

struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // positive: the first row in memory is the bottom row of the picture
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct AVISTREAMINFOW {
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint32_t dwCaps;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwScale;
  uint32_t dwRate;  // samples per second = dwRate / dwScale
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwInitialFrames;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;
  uint32_t dwSampleSize;
  RECT rcFrame;
  uint32_t dwEditCount;
  uint32_t dwFormatChangeCount;
  wchar_t szName[64];
};

struct AVICOMPRESSOPTIONS {
  uint32_t fccType;
  uint32_t fccHandler;       // the compressor; 0 or kFullFramesHandler for full frames
  uint32_t dwKeyFrameEvery;  // 0: the compressor's own choice
  uint32_t dwQuality;        // 0 ... ICQUALITY_HIGH, or ICQUALITY_DEFAULT
  uint32_t dwBytesPerSecond;
  uint32_t dwFlags;
  void* lpFormat;
  uint32_t cbFormat;
  void* lpParms;
  uint32_t cbParms;
  uint32_t dwInterleaveEvery;
};

class AviFile;
class AviStream;
using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;

// The library version in the high 16 bits (0x010A or more when AVI files can be written).
uint32_t VideoForWindowsVersion();

// Begin and end one use of the library; uses nest.
void AVIFileInit();
void AVIFileExit();

// Creates the file or truncates an existing one (mode OF_WRITE | OF_CREATE). Any name gets an AVI
// file; a handler class is not offered.
HRESULT AVIFileOpenW(PAVIFILE* file, const wchar_t* name, uint32_t mode, const void* handlerClass);
// A new stream of the file; only video ("vids") streams, before the first sample is written.
HRESULT AVIFileCreateStreamW(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOW* info);
// Each release drops one reference and answers how many are left; the last one finishes the file
// (when AVIFileFinish has not) and frees it.
uint32_t AVIFileRelease(PAVIFILE file);
// Finishes the file now: what its streams still held when released, the index and the trailer,
// flushed and closed. Answers AVIERR_OK, or AVIERR_FILEWRITE (AVIERR_MEMORY) when any of it could
// not be written: the recording on disk is then incomplete. Release the streams first; the file
// still needs its release. Later calls answer the same.
HRESULT AVIFileFinish(PAVIFILE file);
uint32_t AVIStreamRelease(PAVISTREAM stream);

// Asks the installed chooser, or else the setting, for one compressor per stream.
// True when every stream got one, false when the chooser was cancelled.
bool AVISaveOptions(void* ownerWindow, uint32_t flags, int streamCount, PAVISTREAM* streams,
                    AVICOMPRESSOPTIONS** options);
HRESULT AVISaveOptionsFree(int count, AVICOMPRESSOPTIONS** options);

// A stream that takes uncompressed frames and writes them to source with the chosen compressor.
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS* options,
                                const void* handlerClass);
// The format of the samples written to stream; a compressed stream takes a BITMAPINFOHEADER of 16,
// 24 or 32 bits (16 bits as 5-5-5, or as 5-6-5 with BI_BITFIELDS and its three masks following).
HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t position, const void* format, int32_t formatSize);
// Writes one sample at position start. Every sample is on disk when the call returns, so a file whose
// writer dies still holds all samples written before.
HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t start, int32_t samples, const void* buffer, int32_t bufferSize,
                       uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten);

// One compressor as a chooser lists it.
struct Compressor {
  uint32_t handler;         // fccHandler
  std::string name;         // the spelling the setting uses: "uncompressed", "ffv1", "mjpeg", ...
  std::string description;  // for people: "Full Frames (Uncompressed)", ...
  bool lossless;
};

// Every compressor this build knows, available or not, in the order a chooser lists them: full
// frames first, then the lossless ones, then the lossy ones.
const std::vector<Compressor>& knownCompressors();
// The compressors that can write a stream of this size, in the same order.
std::vector<Compressor> compressorsFor(const AVISTREAMINFOW& stream);

// A program with a user interface installs one: it shows choices and fills options (fccHandler,
// dwQuality, dwKeyFrameEvery), or returns false when the user cancels. An empty one uninstalls.
using CompressorChooser = std::function<bool(const AVISTREAMINFOW& stream, const std::vector<Compressor>& choices,
                                             AVICOMPRESSOPTIONS& options)>;
void setCompressorChooser(CompressorChooser chooser);

// Without a chooser, the compressor comes from this setting, else from the environment variable,
// else it is full frames. A name (or four-character code) that no available compressor answers to
// makes AVIMakeCompressedStream fail with AVIERR_NOCOMPRESSOR. An empty name clears the setting.
inline constexpr const char* kCompressorVariable = "ZOV_AVI_COMPRESSOR";
void setCompressorSetting(const std::string& name);
// The compressor the setting (or the variable) names now: the chooser's preselection.
uint32_t settledCompressor();

// Threads an encoder opened from now on may use: 0, the default, one per core. Frame threads where
// the codec has them, slices where it has those.
void setEncoderThreads(int count);

}  // namespace zov::avifile
