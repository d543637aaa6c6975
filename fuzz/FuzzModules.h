// The plug-in modules the plugmain and frei0r harnesses drive, and the devices behind them.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FuzzInputs.h"
#include "zov/platform/FakeMidi.h"
#include "zov/platform/ScriptedCapture.h"

namespace zov::fuzz {

// Every module built in folder (FOLDER is freeframe or frei0r-1), present and future; a plug-in that
// opens a device is driven through its twin over the scripted device, so runs repeat and stay fast.
inline std::vector<std::string> pluginModules(const std::string& folder) {
  static const std::map<std::string, std::string> kTwins = {{"zovCueSender", "zovTestCueSenderFake"},
                                                            {"zovWaveTrace", "zovTestWaveTrace"}};
  std::vector<std::string> paths;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(ZOV_FUZZ_BUILD_DIR) / "lib" / folder)) {
    if (entry.path().extension() != ".so") continue;
    const auto twin = kTwins.find(entry.path().stem().string());
    paths.push_back(
        twin == kTwins.end()
            ? entry.path().string()
            : (std::filesystem::path(ZOV_FUZZ_BUILD_DIR) / "test-modules" / folder / (twin->second + ".so")).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A working folder of the harness's own, for what a device plug-in writes there; removed at exit. The
// corpus folders, inputs and artifact paths named on the command line are made absolute first.
inline void workInPrivateFolder(int* argc, char*** argv) {
  static std::vector<std::string> absolute;
  absolute.reserve(static_cast<size_t>(*argc));
  for (int i = 1; i < *argc; ++i) {
    std::string argument = (*argv)[i];
    for (const char* flag : {"", "-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
      const std::string prefix = flag;
      if ((prefix.empty() && argument.starts_with('-')) || !argument.starts_with(prefix)) continue;
      const std::string path = argument.substr(prefix.size());
      if (path.empty() || path.starts_with('/')) break;
      // A prefix may end in a slash or part of a file name: keep it exactly so.
      absolute.push_back(prefix + (std::filesystem::current_path() / path).string());
      (*argv)[i] = absolute.back().data();
      break;
    }
  }
  static std::filesystem::path folder;
  std::string pattern = (std::filesystem::temp_directory_path() / "zov-fuzz-plugins-XXXXXX").string();
  if (!mkdtemp(pattern.data())) abort();
  folder = pattern;
  std::filesystem::current_path(folder);
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
}

// Each input starts from the same devices: two MIDI outputs (the first the default) and a sound input.
inline void resetDevices() {
  zov::midi::fake::reset({{"Synth A", true}, {"Port In", false}, {"Synth B", true}}, 0);
  zov::platform::scripted::reset();
}

// A frame's bytes from a one-byte pattern: cheap, and varied enough to reach every branch of a kernel.
inline void fillFrame(std::vector<uint8_t>& bytes, uint8_t pattern) {
  uint32_t state = 0x9E3779B9u * (pattern + 1u);
  for (uint8_t& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state);
  }
}

// Stereo frames for the scripted sound input, as many as the input asks (up to 255).
inline void deliverSound(Reader& input) {
  const size_t frames = input.byte();
  std::vector<int16_t> samples(frames * 2);
  for (int16_t& sample : samples) sample = static_cast<int16_t>(input.word16());
  zov::platform::scripted::deliver(samples.data(), frames);
}

inline void advanceClock(Reader& input, uint64_t& clock) {
  clock += input.word16();
  zov::platform::scripted::setClock(clock);
}

}  // namespace zov::fuzz
