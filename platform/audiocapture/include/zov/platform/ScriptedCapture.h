// A capture device and clock that tests control, for modules linked with zov_audiocapture_scripted in
// place of the platform's device: what open and start answer, what is delivered, and the time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zov/platform/AudioCapture.h"

namespace zov::platform::scripted {

// Back to: open succeeds, start succeeds, time 0, no stream.
void reset();
void setOpenStatus(CaptureStatus status);
void setStartSucceeds(bool succeeds);
void setClock(uint64_t milliseconds);
// Delivers stereo frames into the open stream's ring as the device thread would; false without one.
bool deliver(const int16_t* interleaved, size_t frames);
// The device goes away: the stream stops on its own.
void stopStream();
// Streams open now, and devices alive now.
int openStreams();
int liveDevices();

}  // namespace zov::platform::scripted
