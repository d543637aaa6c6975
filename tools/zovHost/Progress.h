// A one-line progress bar on a terminal; nothing at all when standard error is not one.
#pragma once

#include <cstdint>
#include <string>

namespace zov::tool {

class Progress {
 public:
  // Shows a bar when there is more than one frame to go and standard error is a terminal.
  explicit Progress(uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void advance();
  // Ends the bar's line with a closing note.
  void finish(const std::string& note);

 private:
  void draw();

  uint64_t total_;
  uint64_t done_ = 0;
  bool shown_;
  int drawnPercent_ = -1;
};

}  // namespace zov::tool
