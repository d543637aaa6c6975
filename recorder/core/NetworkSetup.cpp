/*
 * Words the message for a failed bind and warns when the system grants a socket less receive
 * buffer than asked.
 */
#include "NetworkSetup.h"

#include <atomic>
#include <cstdio>

#include "zov/platform/Message.h"

std::string bindFailureText(uint16_t channel, int error) {
  char text[256];
  std::snprintf(text, sizeof text, "Couldn't bind to socket %d: %d", channel, error);
  return text;
}

void requestReceiveBuffer(zov::platform::Socket& socket, int bytes) {
  static std::atomic<bool> warned = false;
  // Short-circuiting keeps a granted request from setting the flag, so the single warning is left
  // for the first shortfall.
  if (socket.receiveBuffer(bytes) || warned.exchange(true)) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "The system granted less than the %d-byte socket receive buffer asked for, so bursts of frames "
                "may be lost; raise net.core.rmem_max to at least %d.",
                bytes, bytes);
  zov::platform::showMessage(kInletCaption, text);
}
