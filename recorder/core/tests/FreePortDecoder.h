// Opening a network receiver in a test on a port that is free at the time.
#pragma once

#include <cstdint>

#include "zov/recorder/StreamDecoder.h"
#include "zov/test/NetworkSender.h"

namespace zov::test {

using namespace ::zov::recorder;

// Another process may take the port first, so try again; 0 when no attempt opened.
inline uint16_t openOnFreePort(StreamDecoder& decoder, bool stream) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const uint16_t port = freePort(stream);
    decoder.setPort(channelOfPort(port));
    if (decoder.transportState().open) return port;
  }
  return 0;
}

}  // namespace zov::test
