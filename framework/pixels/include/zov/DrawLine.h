// Line drawing by 16.16 fixed-point stepping, both ends included. Only the part of a line inside
// the frame is walked, so an end point far outside costs nothing.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zov/FrameBuffer.h"

// The stepping of one line: the major coordinate moves one pixel at a time from its start to its
// end; the minor one, in 16.16 starting at the centre of its first pixel, moves by a fixed step.
// Coordinates lie within +-2^40, so every product below fits in 64 bits.
struct LineStepping {
  LineStepping(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
      : steep(magnitude(y1 - y0) > magnitude(x1 - x0)),
        majorStart(steep ? y0 : x0),
        majorEnd(steep ? y1 : x1),
        direction(majorEnd >= majorStart ? 1 : -1),
        step(stepOf((steep ? x1 - x0 : y1 - y0) * 65536, majorEnd - majorStart)),
        minorStart((steep ? x0 : y0) * 65536 + 32768) {}

  // The 16.16 minor coordinate where the walk is at major coordinate a: adding the step |a - a0|
  // times in the walk's direction gives exactly this.
  int64_t minorAt(int64_t a) const { return minorStart + (a - majorStart) * step; }

  bool steep;  // y is the major axis
  int64_t majorStart;
  int64_t majorEnd;
  int64_t direction;  // +1 or -1
  int64_t step;
  int64_t minorStart;

 private:
  static int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }
  // The same quotient in 32 bits where it fits: a 64-bit division costs several times as much.
  static int64_t stepOf(int64_t minor, int64_t major) {
    if (major == 0) return 0;
    const bool small = minor > INT32_MIN && minor <= INT32_MAX && major > INT32_MIN && major <= INT32_MAX;
    return small ? static_cast<int32_t>(minor) / static_cast<int32_t>(major) : minor / major;
  }
};

namespace line_detail {
inline int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
inline int64_t ceilDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) == (b < 0)) ? q + 1 : q;
}
}  // namespace line_detail

// Walks the whole line from (x0, y0) to (x1, y1) and calls plot(x, y) for every pixel on it.
template <class Plot>
void walkLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Plot&& plot) {
  const LineStepping line(x0, y0, x1, y1);
  int64_t minor = line.minorStart;
  const int64_t step = line.direction * line.step;
  for (int64_t major = line.majorStart;; major += line.direction) {
    if (line.steep)
      plot(minor >> 16, major);
    else
      plot(major, minor >> 16);
    if (major == line.majorEnd) break;
    minor += step;
  }
}

// The pixels of a line inside a frame: count pixels in the order of the whole walk, the first at
// major coordinate `major` with 16.16 minor coordinate `minor`, each next one `direction` further
// on the major axis and `step` further on the minor one.
struct LineSpan {
  bool steep;
  int64_t major;
  int64_t minor;
  int64_t direction;
  int64_t step;
  int64_t count;
};

// A rectangle of a frame: columns [firstColumn, endColumn) of rows [firstRow, endRow).
struct PixelRect {
  uint32_t firstColumn;
  uint32_t endColumn;
  uint32_t firstRow;
  uint32_t endRow;
};

// The pixels of the line inside a rectangle, solving where it enters and leaves it instead of stepping
// through the part outside. Each pixel keeps the minor coordinate the whole walk gives it, so a frame
// drawn in pieces gets exactly the whole line's pixels.
inline LineSpan lineInRect(PixelRect rect, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  const int64_t columnsFirst = rect.firstColumn, columnsEnd = rect.endColumn;
  const int64_t rowsFirst = rect.firstRow, rowsEnd = rect.endRow;
  using line_detail::ceilDiv;
  using line_detail::floorDiv;
  // Every pixel lies in the box of the two ends: a box wholly outside costs no division.
  if (std::max(x0, x1) < columnsFirst || std::min(x0, x1) >= columnsEnd || std::max(y0, y1) < rowsFirst ||
      std::min(y0, y1) >= rowsEnd)
    return LineSpan{false, 0, 0, 1, 0, 0};
  const LineStepping line(x0, y0, x1, y1);
  LineSpan span{line.steep, 0, 0, line.direction, line.direction * line.step, 0};
  int64_t first = std::min(line.majorStart, line.majorEnd);
  int64_t last = std::max(line.majorStart, line.majorEnd);
  const auto inside = [&](int64_t x, int64_t y) {
    return x >= columnsFirst && x < columnsEnd && y >= rowsFirst && y < rowsEnd;
  };
  // With both ends inside nothing is cut.
  if (!inside(x0, y0) || !inside(x1, y1)) {
    first = std::max<int64_t>(first, line.steep ? rowsFirst : columnsFirst);
    last = std::min<int64_t>(last, (line.steep ? rowsEnd : columnsEnd) - 1);
    // The minor coordinate stays between the ends': with both ends inside on the minor axis, only the
    // major one is cut.
    const int64_t minorFirst = line.steep ? columnsFirst : rowsFirst, minorEnd = line.steep ? columnsEnd : rowsEnd;
    const int64_t endMinor0 = line.steep ? x0 : y0, endMinor1 = line.steep ? x1 : y1;
    if (std::min(endMinor0, endMinor1) < minorFirst || std::max(endMinor0, endMinor1) >= minorEnd) {
      // The 16.16 values of the minor axis inside: from minorLow to minorHigh.
      const int64_t minorLow = minorFirst * 65536;
      const int64_t minorHigh = minorEnd * 65536 - 1;
      // Where minorLow <= minorStart + t * step <= minorHigh, t = a - majorStart.
      const int64_t a0 = line.majorStart;
      const int64_t base = line.minorStart;
      if (line.step == 0) {
        if (base < minorLow || base > minorHigh) return span;
      } else if (line.step > 0) {
        first = std::max(first, a0 + ceilDiv(minorLow - base, line.step));
        last = std::min(last, a0 + floorDiv(minorHigh - base, line.step));
      } else {
        first = std::max(first, a0 + ceilDiv(minorHigh - base, line.step));
        last = std::min(last, a0 + floorDiv(minorLow - base, line.step));
      }
    }
    if (first > last) return span;
  }
  span.major = line.direction > 0 ? first : last;
  span.minor = line.minorAt(span.major);
  span.count = last - first + 1;
  return span;
}

// The pixels of the line in columns [0, width) and rows [firstRow, endRow).
inline LineSpan lineInRows(uint32_t width, uint32_t firstRow, uint32_t endRow, int64_t x0, int64_t y0, int64_t x1,
                           int64_t y1) {
  return lineInRect(PixelRect{0, width, firstRow, endRow}, x0, y0, x1, y1);
}

// The pixels of the line inside a width x height frame.
inline LineSpan lineInside(uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return lineInRows(width, 0, height, x0, y0, x1, y1);
}

// A line from (x, y0) to (x + 1, y1), one step across, as the two runs along y it draws: rows y0 to
// firstEnd in its first column and secondStart to y1 in its second (each run ordered from its y0 side).
// The same pixels as walking the line, found without the walk.
struct NeighbourRuns {
  int64_t firstEnd;
  int64_t secondStart;
};

inline NeighbourRuns neighbourLineRuns(int64_t y0, int64_t y1) {
  const LineStepping line(0, y0, 1, y1);
  if (!line.steep) return {y0, y1};
  // Along the walk the 16.16 column is 32768 + k * |step| at the k-th row: the walk crosses into the
  // second column at the first k where that reaches 65536.
  const int64_t pace = line.step < 0 ? -line.step : line.step;
  const int64_t firstRows = line_detail::ceilDiv(32768, pace);
  return {y0 + line.direction * (firstRows - 1), y0 + line.direction * firstRows};
}

// Calls plot(x, y) for the pixels of the line inside a width x height frame, in the order of the
// whole walk, without stepping through the part outside.
template <class Plot>
void walkLineInside(uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Plot&& plot) {
  const LineSpan span = lineInside(width, height, x0, y0, x1, y1);
  int64_t major = span.major;
  int64_t minor = span.minor;
  for (int64_t i = 0; i < span.count; ++i, major += span.direction, minor += span.step) {
    if (span.steep)
      plot(minor >> 16, major);
    else
      plot(major, minor >> 16);
  }
}

// Through a frame-access object, in one colour; pixels outside the frame are not written.
inline void drawLine(const ffFrameBuffer& access, void* frame, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                     const ffPixel& colour) {
  walkLineInside(access.width(), access.height(), x0, y0, x1, y1, [&](int64_t x, int64_t y) {
    access.setPixel(frame, static_cast<uint32_t>(x), static_cast<uint32_t>(y), colour);
  });
}

// Straight into a rectangle of a 32-bit frame of `width` pixels a row, whose pixel (x, y) is the word at
// byte 4 (y x width + x) of frame, at any alignment; nothing else is written. The pixels of one line
// are distinct and of one colour, so they are written in whichever order is cheapest: from the end
// with the lower address, stepping pointers, four pixels a round.
inline void drawLineInRect(uint8_t* frame, uint32_t width, PixelRect rect, int64_t x0, int64_t y0, int64_t x1,
                           int64_t y1, uint32_t value) {
  const LineSpan span = lineInRect(rect, x0, y0, x1, y1);
  if (span.count <= 0) return;
  const int64_t last = span.count - 1;
  const bool upward = span.direction > 0;
  const int64_t major = upward ? span.major : span.major - last;
  int64_t minor = upward ? span.minor : span.minor + last * span.step;
  const int64_t step = upward ? span.step : -span.step;
  const auto put = [value](uint8_t* at) { std::memcpy(at, &value, 4); };
  const auto rowBytes = 4 * static_cast<ptrdiff_t>(width);
  int64_t i = 0;
  if (span.steep) {
    uint8_t* row = frame + major * rowBytes;
    for (; i + 4 <= span.count; i += 4, minor += 4 * step) {
      put(row + 4 * (minor >> 16));
      row += rowBytes;
      put(row + 4 * ((minor + step) >> 16));
      row += rowBytes;
      put(row + 4 * ((minor + 2 * step) >> 16));
      row += rowBytes;
      put(row + 4 * ((minor + 3 * step) >> 16));
      row += rowBytes;
    }
    for (; i < span.count; ++i, minor += step, row += rowBytes) put(row + 4 * (minor >> 16));
  } else {
    uint8_t* column = frame + 4 * major;
    for (; i + 4 <= span.count; i += 4, minor += 4 * step, column += 16) {
      put(column + (minor >> 16) * rowBytes);
      put(column + 4 + ((minor + step) >> 16) * rowBytes);
      put(column + 8 + ((minor + 2 * step) >> 16) * rowBytes);
      put(column + 12 + ((minor + 3 * step) >> 16) * rowBytes);
    }
    for (; i < span.count; ++i, minor += step, column += 4) put(column + (minor >> 16) * rowBytes);
  }
}

// The same in the rows [firstRow, endRow).
inline void drawLineInRows(uint8_t* frame, uint32_t width, uint32_t firstRow, uint32_t endRow, int64_t x0, int64_t y0,
                           int64_t x1, int64_t y1, uint32_t value) {
  drawLineInRect(frame, width, PixelRect{0, width, firstRow, endRow}, x0, y0, x1, y1, value);
}

// The same over the whole width x height frame.
inline void drawLine(uint8_t* frame, uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                     uint32_t value) {
  drawLineInRows(frame, width, 0, height, x0, y0, x1, y1, value);
}
