/*
 * Turns a device name kept in a file into an index in the caller's device list, and writes such a
 * file from that list. Reading climbs from a folder towards the root and scans the first file it
 * can open. Writing puts a semicolon before every entry but the chosen one, and the reader passes
 * those over because they no longer start with the key.
 */
#include "DeviceFile.h"

#include <fstream>
#include <string>
#include <system_error>

namespace {

constexpr std::string_view kDeviceKey = "DEVICE=";
constexpr size_t kLongestName = 255;  // no device is named longer; a longer entry is skipped

int deviceNamedIn(std::ifstream& file, const std::vector<zov::midi::Device>& devices) {
  int chosen = -1;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.starts_with(kDeviceKey)) continue;  // comments, blank lines and anything else
    std::string_view name = std::string_view(line).substr(kDeviceKey.size());
    // The stream is binary, so a Windows line end leaves its '\r' here; without one, find gives
    // npos and the whole name stays.
    name = name.substr(0, name.find('\r'));
    if (name.size() > kLongestName) continue;
    for (size_t id = 0; id < devices.size(); ++id) {
      if (devices[id].output && devices[id].name && *devices[id].name == name) chosen = static_cast<int>(id);
    }
  }
  return chosen;
}

}  // namespace

int deviceNamedInFile(const std::filesystem::path& dir, const std::vector<zov::midi::Device>& devices) {
  for (std::filesystem::path at = dir; !at.empty(); at = at.parent_path()) {
    const std::filesystem::path candidate = at / kDeviceFileName;
    std::error_code error;
    // On some systems a folder opens as a stream, so it is ruled out first.
    if (!std::filesystem::is_directory(candidate, error)) {
      std::ifstream file(candidate, std::ios::binary);
      if (file) return deviceNamedIn(file, devices);  // only the first file found counts
    }
    if (at == at.parent_path()) break;  // the root was the last place to look
  }
  return -1;
}

bool writeDeviceFile(const std::filesystem::path& file, const std::vector<zov::midi::Device>& devices, int chosen) {
  std::ofstream out(file, std::ios::trunc);
  if (!out) return false;
  for (size_t id = 0; id < devices.size(); ++id) {
    const zov::midi::Device& d = devices[id];
    if (!d.output || !d.name) continue;
    out << (static_cast<int>(id) == chosen ? "" : ";") << kDeviceKey << *d.name << '\n';
  }
  // Closing flushes the buffer, so a late write error still shows in fail().
  out.close();
  return !out.fail();
}
