// Plug-in modules on one thread beside the same modules on the worker pool's threads, in one benchmark
// program: a copy of each module, loaded from a folder of its own, has a pool of its own, which starts on
// one thread while ZOV_THREADS=1 is set around the rows that use it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "zov/test/PluginModule.h"

// Sets ZOV_THREADS for as long as it lives, so a module copy whose worker pool starts inside it takes
// that count (a pool reads the variable once, when it starts); null leaves the environment alone.
class ThreadSetting {
 public:
  explicit ThreadSetting(const char* threads) : threads_(threads) {
    if (!threads_) return;
    if (const char* old = std::getenv("ZOV_THREADS")) old_ = old;
    setenv("ZOV_THREADS", threads_, 1);
  }
  ~ThreadSetting() {
    if (!threads_) return;
    if (old_.empty())
      unsetenv("ZOV_THREADS");
    else
      setenv("ZOV_THREADS", old_.c_str(), 1);
  }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;

 private:
  const char* threads_;
  std::string old_;
};

// A copy of each module in a folder of its own, loaded beside the original, so that its worker pool
// can run on one thread while the original's runs on all.
class OneThreadCopies {
 public:
  OneThreadCopies() {
    char folder[] = "/tmp/zov-bench-one-thread.XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("no folder for the one-thread module copies");
    folder_ = folder;
  }
  ~OneThreadCopies() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const zov::test::PluginModule& load(const std::filesystem::path& module) {
    const std::filesystem::path copy = folder_ / module.filename();
    // Copied once: writing over a loaded module would change its code under it.
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(module, copy);
    return zov::test::PluginModule::load(copy.string());
  }

 private:
  std::filesystem::path folder_;
};
