/*
 * Words the network transports' messages and works out how large a datagram receive buffer to ask
 * for; no socket is touched here.
 */
#include "NetworkSetup.h"

#include <algorithm>
#include <climits>
#include <cstdio>

std::string bindFailureText(uint16_t channel, int error) {
  char text[256];
  std::snprintf(text, sizeof text, "Couldn't bind to socket %d: %d", channel, error);
  return text;
}

std::string unresolvedHostText(const std::string& host, const std::string& why) {
  return "Couldn't find the address '" + host + "' to receive on: " + why;
}

int wantedDatagramBuffer(uint64_t frameBytes, int atLeast) {
  // The system doubles what it is asked for to cover its own bookkeeping and keeps that in an int.
  constexpr uint64_t kLargestRequest = INT_MAX / 2;
  // A frame of 1228800 bytes asks for 2457600, unless atLeast is larger; from 536870912 bytes on,
  // the cap of 1073741823 applies. atLeast must lie between 0 and that cap, as clamp needs ordered
  // bounds.
  return static_cast<int>(std::clamp<uint64_t>(2 * frameBytes, static_cast<uint64_t>(atLeast), kLargestRequest));
}

std::string datagramBufferWarning(uint64_t frameBytes, uint64_t granted, uint64_t wanted) {
  // A grant of one frame but less than two stays silent.
  if (granted >= frameBytes) return {};
  char text[512];
  std::snprintf(text, sizeof text,
                "The system caps the UDP receive buffer at %llu bytes, less than one frame of %llu bytes, so frames "
                "may be lost; raise net.core.rmem_max to %llu (sysctl -w net.core.rmem_max=%llu).",
                static_cast<unsigned long long>(granted), static_cast<unsigned long long>(frameBytes),
                static_cast<unsigned long long>(wanted), static_cast<unsigned long long>(wanted));
  return text;
}
