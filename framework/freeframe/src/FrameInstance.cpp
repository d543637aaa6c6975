/*
 * Gives an instance its frame access object and optional working memory at construction, and turns
 * a copy call into an in-place call on the output frame.
 */
#include "zov/FrameInstance.h"

#include <cstring>
#include <new>

FrameInstance::FrameInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video, size_t workingFrames)
    : FreeFrameInstance(plugin, video),
      access_(createFrameBuffer(video)),
      pixels_(size_t{video.frameWidth} * video.frameHeight) {
  if (!access_) throw std::bad_alloc();
  if (workingFrames > 0) working_ = std::make_unique<uint8_t[]>(workingFrames * frameBytes());
}

uint32_t InPlaceInstance::processFrameCopy(const ProcessFrameCopyStruct& frames) {
  if (frames.numInputFrames < 1 || !frames.ppInputFrames || !frames.ppInputFrames[0] || !frames.pOutputFrame)
    return FF_FAIL;
  // The host may pass its output frame as the input too.
  if (frames.pOutputFrame != frames.ppInputFrames[0])
    std::memmove(frames.pOutputFrame, frames.ppInputFrames[0], frameBytes());
  // The effect runs on the output, so a separate input frame is left as the host passed it.
  return processFrame(frames.pOutputFrame);
}
