/*
 * Redraws one line on standard error whenever the whole percentage changes; shown_ gates the
 * drawing, the closing note and the destructor's newline.
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace zov::tool {

namespace {
constexpr int kBarWidth = 40;
}

// A total of 0 leaves shown_ false, so draw() never divides by it.
Progress::Progress(uint64_t total) : total_(total), shown_(total > 1 && isatty(STDERR_FILENO)) { draw(); }

Progress::~Progress() {
  if (shown_) std::fputc('\n', stderr);  // leave the line to whatever is printed next
}

void Progress::advance() {
  ++done_;
  draw();
}

void Progress::finish(const std::string& note) {
  if (!shown_) return;
  // draw() skips a repeated percentage; without this reset, 1000 frames ended at 995 would still
  // read 990/1000.
  drawnPercent_ = -1;
  draw();
  std::fprintf(stderr, "  %s\n", note.c_str());
  shown_ = false;
}

void Progress::draw() {
  if (!shown_) return;
  const int percent = static_cast<int>(done_ * 100 / total_);
  if (percent == drawnPercent_) return;  // a terminal needs no more than one redraw per percent
  drawnPercent_ = percent;
  const int filled = static_cast<int>(done_ * kBarWidth / total_);
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, ' ');
  std::fprintf(stderr, "\r[%s] %3d%%  %llu/%llu frames", bar.c_str(), percent, static_cast<unsigned long long>(done_),
               static_cast<unsigned long long>(total_));
  std::fflush(stderr);
}

}  // namespace zov::tool
