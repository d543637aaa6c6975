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
// What the user reads when the address to bind names no host of ours.
std::string unresolvedHostText(const std::string& host, const std::string& why);

// The socket receive buffer a datagram receiver asks for: two frames of frameBytes (a frame can queue
// while the one before is converted), never less than atLeast, and no more than the system can be asked.
int wantedDatagramBuffer(uint64_t frameBytes, int atLeast);
// What the user must know when the system granted a receive buffer below one frame, with the setting
// that allows what was wanted; empty when the buffer holds a frame.
std::string datagramBufferWarning(uint64_t frameBytes, uint64_t granted, uint64_t wanted);
