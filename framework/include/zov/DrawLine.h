// Line drawing by 16.16 fixed-point stepping, both ends included, clipped pixel by pixel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "zov/FrameBuffer.h"

// Walks the line from (x0, y0) to (x1, y1) and calls plot(x, y) for every pixel on it.
template <class Plot>
void walkLine(int x0, int y0, int x1, int y1, Plot&& plot) {
  const int64_t dx = int64_t{x1} - x0;
  const int64_t dy = int64_t{y1} - y0;
  const bool steep = std::llabs(dy) > std::llabs(dx);
  const int64_t majorStart = steep ? y0 : x0;
  const int64_t majorEnd = steep ? y1 : x1;
  const int64_t majorDiff = steep ? dy : dx;
  const int64_t minorDiff = steep ? dx : dy;
  const int64_t step = majorDiff == 0 ? 0 : (minorDiff * 65536) / majorDiff;
  int64_t minor = int64_t{steep ? x0 : y0} * 65536 + 32768;
  const int64_t direction = majorDiff >= 0 ? 1 : -1;
  for (int64_t major = majorStart;; major += direction) {
    const int64_t minorPixel = minor >> 16;
    if (steep)
      plot(minorPixel, major);
    else
      plot(major, minorPixel);
    if (major == majorEnd) break;
    minor += direction > 0 ? step : -step;
  }
}

// The pixels of walkLine that lie in a width x height frame, in the same order, walking only the
// stretch of the major axis inside the frame: a line far longer than the frame costs no more than it.
template <class Plot>
void walkLineInside(int x0, int y0, int x1, int y1, int64_t width, int64_t height, Plot&& plot) {
  const int64_t dx = int64_t{x1} - x0;
  const int64_t dy = int64_t{y1} - y0;
  const bool steep = std::llabs(dy) > std::llabs(dx);
  const int64_t majorStart = steep ? y0 : x0;
  const int64_t majorDiff = steep ? dy : dx;
  const int64_t minorDiff = steep ? dx : dy;
  const int64_t majorSize = steep ? height : width;
  const int64_t minorSize = steep ? width : height;
  const int64_t step = majorDiff == 0 ? 0 : (minorDiff * 65536) / majorDiff;  // |step| <= 65536
  const int64_t direction = majorDiff >= 0 ? 1 : -1;
  const int64_t signedStep = direction > 0 ? step : -step;
  // Steps k = 0 .. |majorDiff| put the major coordinate at majorStart + direction * k.
  int64_t first = 0;
  int64_t last = direction * majorDiff;
  if (direction > 0) {
    first = std::max(first, -majorStart);
    last = std::min(last, majorSize - 1 - majorStart);
  } else {
    first = std::max(first, majorStart - (majorSize - 1));
    last = std::min(last, majorStart);
  }
  int64_t minor = int64_t{steep ? x0 : y0} * 65536 + 32768 + signedStep * first;
  for (int64_t k = first; k <= last; ++k, minor += signedStep) {
    const int64_t minorPixel = minor >> 16;
    if (minorPixel < 0 || minorPixel >= minorSize) continue;
    const int64_t major = majorStart + direction * k;
    if (steep)
      plot(minorPixel, major);
    else
      plot(major, minorPixel);
  }
}

// Through a frame-access object, in one colour; pixels outside the frame are not written.
inline void drawLine(const ffFrameBuffer& access, void* frame, int x0, int y0, int x1, int y1, const ffPixel& colour) {
  walkLineInside(x0, y0, x1, y1, access.width(), access.height(), [&](int64_t x, int64_t y) {
    access.setPixel(frame, static_cast<uint32_t>(x), static_cast<uint32_t>(y), colour);
  });
}

// Straight into a 32-bit frame of width x height pixels; pixels outside the frame are not written.
inline void drawLine(uint32_t* frame, uint32_t width, uint32_t height, int x0, int y0, int x1, int y1, uint32_t value) {
  walkLineInside(x0, y0, x1, y1, width, height,
                 [&](int64_t x, int64_t y) { frame[static_cast<size_t>(y) * width + x] = value; });
}
