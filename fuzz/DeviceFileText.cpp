// zovCueSender's device file: the line reader, which keeps at most a name's length of each line, chooses
// the device a plain reading of every whole line chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceFile.h"
#include "FuzzInputs.h"

namespace {

// Every line read whole, the rule as users read it.
int plainReading(const std::string& text, const std::vector<zov::midi::Device>& devices) {
  int chosen = -1;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("DEVICE=")) continue;
    std::string name = line.substr(7);
    name = name.substr(0, name.find('\r'));
    if (name.size() > 255) continue;
    for (size_t id = 0; id < devices.size(); ++id)
      if (devices[id].output && devices[id].name == name) chosen = static_cast<int>(id);
  }
  return chosen;
}

}  // namespace

// The devices first: a count (1 byte, up to 7), then each as a flags byte (bit 0 output, bit 1 a null
// record, bit 2 a name of 255 or 256 characters) and a name led by its length byte; then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zov::fuzz::Reader input(data, size);
  std::vector<zov::midi::Device> devices(input.byte() % 8);
  for (zov::midi::Device& device : devices) {
    const uint8_t flags = input.byte();
    size_t taken = 0;
    const uint8_t* name = input.take(input.byte(), taken);
    device.output = flags & 1;
    if (flags & 2) continue;
    device.name = std::string(reinterpret_cast<const char*>(name), taken);
    if (flags & 4) device.name->resize(255 + (flags >> 3 & 1), 'x');
  }
  size_t taken = 0;
  const uint8_t* text = input.take(input.left(), taken);
  const std::string file(reinterpret_cast<const char*>(text), taken);
  std::istringstream stream(file);
  if (deviceNamedIn(stream, devices) != plainReading(file, devices)) abort();
  return 0;
}
