// The device file zovCueSender.cfg: which MIDI output device to use, by name, one "DEVICE=" line.
#pragma once

#include <filesystem>
#include <istream>
#include <string_view>
#include <vector>

#include "zov/platform/MidiConnection.h"

inline constexpr std::string_view kDeviceFileName = "zovCueSender.cfg";

// The output device a device file's text names: the last matching line and, of equal names, the
// highest ID win. -1 for none.
int deviceNamedIn(std::istream& file, const std::vector<zov::midi::Device>& devices);

// The output device the first device file found names, looking in dir and then in each parent up
// to the root; -1 for none.
int deviceNamedInFile(const std::filesystem::path& dir, const std::vector<zov::midi::Device>& devices);

// A fresh device file listing every output device, chosen uncommented and the others commented out.
// False when the file could not be created or written.
bool writeDeviceFile(const std::filesystem::path& file, const std::vector<zov::midi::Device>& devices, int chosen);
