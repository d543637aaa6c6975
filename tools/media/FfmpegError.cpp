/*
 * Turns an FFmpeg error code into its message text.
 */
#include "zov/media/FfmpegError.h"

namespace zov::tool {

std::string ffmpegError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace zov::tool
