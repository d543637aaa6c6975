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

// For the life of one object, a fresh folder of its own as the working directory (a device plug-in
// may write its settings file there), removed after.
class InTemporaryFolder {
 public:
  explicit InTemporaryFolder(const std::string& prefix)
      : folder_(makeTemporaryFolder(prefix)), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder_);
  }
  ~InTemporaryFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }
  InTemporaryFolder(const InTemporaryFolder&) = delete;
  InTemporaryFolder& operator=(const InTemporaryFolder&) = delete;

 private:
  std::filesystem::path folder_, previous_;
};

}  // namespace zov::test
