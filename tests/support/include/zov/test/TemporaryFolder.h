// A fresh folder of a test's own under the system's temporary folder, as mkdtemp makes one.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace zov::test {

// Creating the folder is what claims the name, so two tests never share one.
inline std::filesystem::path makeTemporaryFolder(const std::string& prefix) {
  static std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder = base / (prefix + std::to_string(random()));
    if (std::filesystem::create_directory(folder)) return folder;
  }
  throw std::runtime_error("no temporary folder could be made under " + base.string());
}

}  // namespace zov::test
