// What the two network transports share in setting up their sockets.
#pragma once

#include <cstdint>
#include <string>

#include "zov/platform/Socket.h"

// Caption of the network transports' messages.
inline constexpr const char* kInletCaption = "zovFrameInlet";

// The port a channel value holds in network byte order.
constexpr uint16_t portOfChannel(uint16_t channel) { return static_cast<uint16_t>((channel >> 8) | (channel << 8)); }

// "Couldn't bind to socket %d: %d" with the channel value as passed and the system error.
std::string bindFailureText(uint16_t channel, int error);

// Asks for the receive buffer; where the system grants less, says once per process how to allow it.
void requestReceiveBuffer(zov::platform::Socket& socket, int bytes);
