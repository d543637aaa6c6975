/*
 * Records frames into an AVI file through the Windows AVIFile calls. The setters only store
 * values; open reads them, creates the file, a raw stream and a compressed stream on top of it,
 * and fixes the frame format, after which writeFrame sends pixels to the compressed stream. An
 * open that stops halfway leaves its handles in the members, and close releases whichever of them
 * are set. Both open and close leave their failure text in the same message.
 */
#include "zov/AviWriter.h"

#include <algorithm>
#include <span>

using namespace zov::avifile;

namespace {

constexpr uint32_t kMinimumVersion = 0x010A;
constexpr size_t kHeadlineCharacters = 1023;  // what fits a 1,024-character buffer
constexpr const wchar_t* kCloseFailed =
    L"AVI file could not be completed. The end of the recording may be missing from ";

struct Reason {
  HRESULT code;
  const wchar_t* text;
};

constexpr Reason kOpenReasons[] = {
    {AVIERR_BADFORMAT, L"The file couldn't be read, indicating a corrupt file or an unrecognized format."},
    {AVIERR_MEMORY, L"The file could not be opened because of insufficient memory."},
    {AVIERR_FILEREAD, L"A disk error occurred while reading the file."},
    {AVIERR_FILEOPEN, L"A disk error occurred while opening the file."},
    {REGDB_E_CLASSNOTREG,
     L"According to the registry, the type of file specified in AVIFileOpen does not have a handler to process it"},
};

constexpr Reason kCompressReasons[] = {
    {AVIERR_NOCOMPRESSOR, L" A suitable compressor cannot be found."},
    {AVIERR_MEMORY, L" There is not enough memory to complete the operation."},
    {AVIERR_UNSUPPORTED,
     L"Compression is not supported for this type of data. This error might be returned if you try to compress data "
     L"that is not audio or video."},
};

// A code that is not in the table gives an empty text, so callers append the result without
// checking it.
const wchar_t* reasonFor(std::span<const Reason> reasons, HRESULT code) {
  for (const Reason& reason : reasons) {
    if (reason.code == code) return reason.text;
  }
  return L"";
}

// The recorder's 16-bit frames are 5-6-5: the format says so with bit-field masks after the header.
struct FrameFormat {
  // The masks must follow the header directly, because AVIStreamSetFormat gets one address and one
  // length: 40 bytes of header, or 52 with the masks.
  BITMAPINFOHEADER header;
  uint32_t masks[3];
};

}  // namespace

AviWriter::~AviWriter() { close(); }

void AviWriter::setBitmapInfo(const BITMAPINFOHEADER& header) { bitmapHeader_ = header; }

void AviWriter::setFileName(const std::wstring& name) {
  fileName_ = name;
  // The search is case-sensitive and covers the whole path, so "clip.AVI" becomes "clip.AVI.avi",
  // while a folder name containing "avi" is enough to stop the ending from being added.
  if (fileName_.find(L"avi") == std::wstring::npos) fileName_ += L".avi";
}

void AviWriter::setRate(int32_t framesPerSecond) { rate_ = framesPerSecond; }

int32_t AviWriter::open() {
  // Opening again without a close would leak the open file and its streams.
  if (const int32_t closed = close()) return closed;
  // Reset only once close has succeeded, since a failed close has just put its own text here.
  message_ = L"Ok";

  if (VideoForWindowsVersion() >> 16 < kMinimumVersion) {
    message_ = L"Version of Video for Windows too old. Come on, join the 21th century!";
    return 1;
  }

  AVIFileInit();
  // Set before the first step that can fail, so that close ends the library use after any later
  // return.
  libraryInUse_ = true;

  HRESULT result = AVIFileOpenW(&file_, fileName_.c_str(), OF_WRITE | OF_CREATE, nullptr);
  if (result != AVIERR_OK) {
    message_ = L"AVI Engine failed to initialize. Check filename " + fileName_ + L".";
    // The cut comes before the reason is added, so a very long file name cannot push the reason
    // out.
    if (message_.size() > kHeadlineCharacters) message_.resize(kHeadlineCharacters);
    message_ += reasonFor(kOpenReasons, result);
    return result;
  }

  AVISTREAMINFOW info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = 0;
  // The frame rate is dwRate divided by dwScale, so 15 over 1 means 15 frames a second.
  info.dwScale = 1;
  info.dwRate = static_cast<uint32_t>(rate_);
  info.dwSuggestedBufferSize = bitmapHeader_.biSizeImage;
  info.rcFrame = {0, 0, bitmapHeader_.biWidth, bitmapHeader_.biHeight};
  result = AVIFileCreateStreamW(file_, &rawStream_, &info);
  if (result != AVIERR_OK) {
    message_ = L"AVI Stream creation failed. Check Bitmap info.";
    if (result == AVIERR_READONLY) message_ += L" Read only file.";
    return result;
  }

  AVICOMPRESSOPTIONS options{};
  AVICOMPRESSOPTIONS* optionList[1] = {&options};
  // A cancelled dialog returns 1 but leaves the message at "Ok", which tells it apart from a
  // failure. The file already exists by then.
  if (!AVISaveOptions(nullptr, 0, 1, &rawStream_, optionList)) {
    AVISaveOptionsFree(1, optionList);
    return 1;
  }

  result = AVIMakeCompressedStream(&compressedStream_, rawStream_, &options, nullptr);
  if (result != AVIERR_OK) {
    AVISaveOptionsFree(1, optionList);
    message_ = L"AVI Compressed Stream creation failed.";
    message_ += reasonFor(kCompressReasons, result);
    return result;
  }

  result = AVISaveOptionsFree(1, optionList);
  if (result != AVIERR_OK) {
    message_ = L"Error releasing memory";
    return result;
  }

  FrameFormat format{bitmapHeader_, {}};
  // Computed in 64 bits so that a huge biClrUsed cannot wrap. With biClrUsed at 256 the sum is 40
  // + 1024 = 1064, which the limit below brings back to 40.
  int64_t formatSize = int64_t{bitmapHeader_.biSize} + 4 * int64_t{bitmapHeader_.biClrUsed};
  int64_t heldSize = sizeof(BITMAPINFOHEADER);
  // Plain BI_RGB at 16 bits means 5-5-5 in a Windows bitmap, so the header must change to
  // BI_BITFIELDS for the green masks to count.
  if (format.header.biBitCount == 16 && format.header.biCompression == BI_RGB) {
    format.header.biCompression = BI_BITFIELDS;
    format.masks[0] = 0xF800;
    format.masks[1] = 0x07E0;
    format.masks[2] = 0x001F;
    formatSize += sizeof format.masks;
    heldSize += sizeof format.masks;
  }
  // A header that claims a colour table has none here to give: only what is held is passed on.
  formatSize = std::min(formatSize, heldSize);
  result = AVIStreamSetFormat(compressedStream_, 0, &format, static_cast<int32_t>(formatSize));
  if (result != AVIERR_OK) {
    message_ = L"AVI Compressed Stream format setting failed.";
    return result;
  }

  frameIndex_ = 0;
  return 0;
}

int32_t AviWriter::writeFrame(const void* pixels) {
  const HRESULT result =
      AVIStreamWrite(compressedStream_, frameIndex_, 1, pixels, static_cast<int32_t>(bitmapHeader_.biSizeImage),
                     AVIIF_KEYFRAME, nullptr, nullptr);
  ++frameIndex_;
  return result;
}

int32_t AviWriter::close() {
  // Streams go before the file they belong to. Each handle is cleared once released, so a second
  // close finds nothing to do and returns 0.
  if (rawStream_) {
    AVIStreamRelease(rawStream_);
    rawStream_ = nullptr;
  }
  if (compressedStream_) {
    AVIStreamRelease(compressedStream_);
    compressedStream_ = nullptr;
  }
  HRESULT result = AVIERR_OK;
  if (file_) {
    result = AVIFileFinish(file_);
    AVIFileRelease(file_);
    file_ = nullptr;
  }
  if (libraryInUse_) {
    AVIFileExit();
    libraryInUse_ = false;
  }
  // Written only on failure, so closing after a failed open keeps the text that open left.
  if (result != AVIERR_OK) message_ = kCloseFailed + fileName_ + L".";
  return result;
}
