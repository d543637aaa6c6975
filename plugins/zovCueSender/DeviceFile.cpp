#include "DeviceFile.h"

#include <fstream>
#include <limits>
#include <string>
#include <system_error>

namespace {

constexpr std::string_view kDeviceKey = "DEVICE=";
constexpr size_t kLongestName = 255;  // no device is named longer; a longer entry is skipped

}  // namespace

int deviceNamedIn(std::istream& file, const std::vector<zov::midi::Device>& devices) {
  int chosen = -1;
  // A line is read into this much and the rest of a longer one skipped, so a file of any size costs
  // no more memory: one character more than a name may have tells a longer name apart.
  char line[kDeviceKey.size() + kLongestName + 2];
  for (bool more = true; more;) {
    file.getline(line, sizeof line);
    size_t length = static_cast<size_t>(file.gcount());
    if (file.good()) {
      --length;  // the newline, read but not kept
    } else if (file.eof() || file.bad()) {
      more = false;  // the last line, without a newline after it
    } else {
      file.clear();  // longer than the buffer
      file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    const std::string_view text(line, length);
    if (!text.starts_with(kDeviceKey)) continue;  // comments, blank lines and anything else
    std::string_view name = text.substr(kDeviceKey.size());
    name = name.substr(0, name.find('\r'));
    if (name.size() > kLongestName) continue;
    for (size_t id = 0; id < devices.size(); ++id) {
      if (devices[id].output && devices[id].name && *devices[id].name == name) chosen = static_cast<int>(id);
    }
  }
  return chosen;
}

int deviceNamedInFile(const std::filesystem::path& dir, const std::vector<zov::midi::Device>& devices) {
  for (std::filesystem::path at = dir; !at.empty(); at = at.parent_path()) {
    const std::filesystem::path candidate = at / kDeviceFileName;
    std::error_code error;
    // Only a regular file: opening a FIFO would wait for a writer, and a folder or device is no device file.
    if (std::filesystem::is_regular_file(candidate, error)) {
      std::ifstream file(candidate, std::ios::binary);
      if (file) return deviceNamedIn(file, devices);  // only the first file found counts
    }
    if (at == at.parent_path()) break;  // the root was the last place to look
  }
  return -1;
}

bool writeDeviceFile(const std::filesystem::path& file, const std::vector<zov::midi::Device>& devices, int chosen) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return false;
  std::ofstream out(file, std::ios::trunc);
  if (!out) return false;
  for (size_t id = 0; id < devices.size(); ++id) {
    const zov::midi::Device& d = devices[id];
    if (!d.output || !d.name) continue;
    out << (static_cast<int>(id) == chosen ? "" : ";") << kDeviceKey << *d.name << '\n';
  }
  out.close();
  return !out.fail();
}
