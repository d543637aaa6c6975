// Writing pictures to a file of any format FFmpeg writes, chosen by the file name: a video
// (AVI, MP4, MKV...), one still picture (PNG, JPEG...), a numbered picture sequence, or NUT on
// standard output ("-"). Frames are written opaque, as a host shows them, unless asked to keep
// their alpha (a key's matte), which is then written where the format can hold it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zov/media/FrameSource.h"

namespace zov::tool {

struct OutputFormat {
  std::string path;
  double fps = 25.0;
  std::string codec;         // an FFmpeg encoder name; empty: the usual one for the file name
  bool overwrite = false;    // replace an existing file; otherwise an existing file is an error
  uint64_t firstNumber = 0;  // the number of the first picture of a sequence (out-%04d.png)
  bool keepAlpha = false;    // write the frames' alpha; otherwise every pixel is opaque
};

// The output name for standard output.
inline constexpr const char* kStandardOutput = "-";

class MediaOutput {
 public:
  // Checks everything about the output that can be checked before a frame exists (format,
  // encoder, folder, an existing file) for frameCount pictures of this size; throws Failure.
  // warn receives what the user should know but that does not stop the run.
  MediaOutput(const OutputFormat& format, Size size, uint64_t frameCount,
              std::function<void(const std::string&)> warn = {});
  ~MediaOutput();
  MediaOutput(const MediaOutput&) = delete;
  MediaOutput& operator=(const MediaOutput&) = delete;

  // The first picture opens the file: with alpha when it is kept and any pixel is not opaque.
  void write(const Image& picture);
  // Flushes the encoder and closes the file; a video file not finished is removed.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True when any pixel of the picture is not fully opaque.
bool hasAlpha(const Image& picture);

}  // namespace zov::tool
