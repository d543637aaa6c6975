// The recording: one video stream of the recorder's frames in an AVI file, written with the
// compressor the user picks. Every failure of open leaves a text for the user in the message.
#pragma once

#include <cstdint>
#include <string>

#include "zov/AviFile.h"

class AviWriter {
 public:
  AviWriter() = default;
  // The owner closes the writer first; whatever is still open is closed here all the same.
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  void setBitmapInfo(const zov::avifile::BITMAPINFOHEADER& header);
  // A name without the letters "avi" anywhere gets ".avi" appended.
  void setFileName(const std::wstring& name);
  void setRate(int32_t framesPerSecond);
  // The name the file is written under, ".avi" added where setFileName added it.
  const std::wstring& getFileName() const { return fileName_; }

  // 0 on success; otherwise 1 or the AVIFile error code, with the text in the message. A recording
  // still open is closed first; should that fail, open answers close's failure and opens nothing.
  int32_t open();
  // pixels holds biSizeImage bytes. The frame index advances whatever the result, keeping the timing.
  int32_t writeFrame(const void* pixels);
  // Releases streams and file and ends the use of the AVIFile library; follows any outcome of open.
  // 0 when the file was finished, or the AVIFile error code with the text in the message when its
  // last samples, index or trailer could not be written (the recording is then incomplete).
  int32_t close();
  const std::wstring& getMessage() const { return message_; }

 private:
  std::wstring fileName_ = L"Untitled.avi";
  int32_t rate_ = 30;
  zov::avifile::BITMAPINFOHEADER bitmapHeader_{};
  std::wstring message_;
  int32_t frameIndex_ = 0;
  zov::avifile::PAVIFILE file_ = nullptr;
  zov::avifile::PAVISTREAM rawStream_ = nullptr;
  zov::avifile::PAVISTREAM compressedStream_ = nullptr;
  bool libraryInUse_ = false;  // open began a use of the AVIFile library that close has not ended
};
