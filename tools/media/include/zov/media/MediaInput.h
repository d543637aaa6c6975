// Frames from any image or video file FFmpeg reads, scaled to one size.
#pragma once

#include "zov/media/FrameSource.h"

namespace zov::tool {

// Throws Failure when the file is missing or FFmpeg cannot read video from it.
std::unique_ptr<FrameSource> openMediaInput(const std::string& path, std::optional<Size> size);

}  // namespace zov::tool
