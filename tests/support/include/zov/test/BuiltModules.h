// The modules a build made, for the checks that run every plug-in, present and future.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zov::test {

// The names of the modules in folder (their file names without the suffix), sorted.
inline std::vector<std::string> modulesIn(const std::filesystem::path& folder, const std::string& suffix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == suffix) names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zov::test
