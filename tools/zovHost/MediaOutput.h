// Writing pictures to a file of any format FFmpeg writes, chosen by the file name: a video
// (AVI, MP4, MKV...), one still picture (PNG, JPEG...) or a numbered picture sequence.
#pragma once

#include <memory>
#include <string>

#include "FrameSource.h"

namespace zov::tool {

struct OutputFormat {
  std::string path;
  double fps = 25.0;
  std::string codec;  // an FFmpeg encoder name; empty: the usual one for the file name
};

class MediaOutput {
 public:
  // Opens the file for frameCount pictures of this size; throws Failure when it cannot.
  MediaOutput(const OutputFormat& format, Size size, uint64_t frameCount);
  ~MediaOutput();
  MediaOutput(const MediaOutput&) = delete;
  MediaOutput& operator=(const MediaOutput&) = delete;

  void write(const Image& picture);
  // Flushes the encoder and closes the file; a video file not finished is removed.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zov::tool
