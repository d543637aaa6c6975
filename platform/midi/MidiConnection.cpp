/*
 * Shares one MIDI library among many connections by counting at two levels under one mutex:
 * connections to the library, and users of each open output stream. A connection joins first;
 * until then the device queries answer empty or -1 and openOutput refuses. openOutput takes or
 * shares a stream, send writes to it, and closeOutput and leave give back the two counts in
 * reverse order.
 */
#include "zov/platform/MidiConnection.h"

#include <map>
#include <mutex>

#include "zov/platform/MidiBackend.h"

namespace zov::midi {
namespace {

struct SharedStream {
  void* stream;
  int users;
};

// The library as every connection in this module sees it.
struct Library {
  std::mutex mutex;
  int connections = 0;
  std::map<int, SharedStream> streams;  // by device ID
};

Library& library() {
  static Library shared;
  return shared;
}

}  // namespace

MidiConnection::~MidiConnection() {
  // leave closes the output too, but finds device_ already -1 here, so the stream's count drops
  // once.
  closeOutput();
  leave();
}

bool MidiConnection::join() {
  if (joined_) return true;
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  // A failed initialisation leaves the count at 0, so the next join tries again.
  if (lib.connections == 0 && backend::initialize() != 0) return false;
  ++lib.connections;
  joined_ = true;
  return true;
}

std::vector<Device> MidiConnection::devices() const {
  std::vector<Device> list;
  if (!joined_) return list;
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  const int count = backend::countDevices();
  for (int id = 0; id < count; ++id) {
    const backend::DeviceRecord record = backend::deviceInfo(id);
    // A null record still gets an entry, which keeps the list index equal to the device ID.
    list.push_back(record.name ? Device{std::string(record.name), record.output} : Device{std::nullopt, false});
  }
  return list;
}

int MidiConnection::defaultOutput() const {
  if (!joined_) return -1;
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  return backend::defaultOutputDevice();
}

bool MidiConnection::openOutput(int device) {
  if (!joined_ || device < 0) return false;
  // Must run before the lock is taken, because closeOutput locks the same non-recursive mutex. If
  // the open below fails, the connection is left with no output.
  closeOutput();
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (auto open = lib.streams.find(device); open != lib.streams.end()) {
    ++open->second.users;
    stream_ = open->second.stream;
  } else {
    void* stream = nullptr;
    if (backend::openOutput(device, &stream) != 0 || !stream) return false;
    lib.streams.emplace(device, SharedStream{stream, 1});
    stream_ = stream;
  }
  device_ = device;
  return true;
}

void MidiConnection::send(uint32_t message) {
  if (!stream_) return;
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  backend::writeShort(stream_, message);
}

bool MidiConnection::closeOutput() {
  if (device_ < 0) return true;
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  const int device = device_;
  // Cleared before the close is tried, so the connection has no output afterwards even when the
  // backend reports a failure.
  device_ = -1;
  stream_ = nullptr;
  auto open = lib.streams.find(device);
  // With two users the count goes from 2 to 1 and the stream stays open; from 1 to 0 it goes on to
  // close.
  if (open == lib.streams.end() || --open->second.users > 0) return true;
  void* stream = open->second.stream;
  lib.streams.erase(open);
  return backend::close(stream) == 0;
}

bool MidiConnection::leave() {
  if (!joined_) return true;
  closeOutput();
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  joined_ = false;
  if (--lib.connections > 0) return true;
  // Terminating closes whatever is still open; no stream outlives the library.
  lib.streams.clear();
  return backend::terminate() == 0;
}

}  // namespace zov::midi
