/*
 * Keeps one value and one display buffer per parameter, and turns the host's stored values into
 * what effects read. The constructor fills the slots from the plug-in's table, setParameter
 * overwrites them, and the param readers and getParameterDisplay convert on each call, so no
 * converted number is cached. Each accessor looks up its row first and touches a slot only when
 * the index has one. The two frame operations fail here until a subclass overrides them.
 */
#include "zov/FreeFrameInstance.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {
constexpr const char* kEmptyText = "";

bool isBooleanType(uint32_t type) { return type == FF_TYPE_BOOLEAN || type == FF_TYPE_EVENT; }

bool isIntegerType(uint32_t type) { return (type >= FF_TYPE_RED && type <= FF_TYPE_YPOS) || type == FF_TYPE_STANDARD; }

// Nothing is clamped: with min 10 and max 20, 0.25 gives 12.5, and a host value of 1.5 gives 25,
// past max.
float mapToRange(const ParameterInfo& row, float v) { return (row.max - row.min) * v + row.min; }

// "%.f" with an exact half rounded away from zero, as the display rules want (printf rounds to even).
void printRounded(char* out, size_t size, float value) {
  std::snprintf(out, size, "%.0f", std::round(static_cast<double>(value)));
}
}  // namespace

int truncateToInt(float value) {
  if (std::isnan(value)) return 0;
  // The bound is 2147483648 because a float cannot hold 2147483647 exactly; casting a value this
  // large to int would be undefined.
  if (value >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

int truncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return std::numeric_limits<int>::max();
  // Doubles between -2147483649 and -2147483648 exist and truncate to the smallest int, so the
  // bound sits one lower than in the float version.
  if (value <= -2147483649.0) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

std::optional<TwoInputFrames> twoInputFrames(const ProcessFrameCopyStruct& frames) {
  if (frames.numInputFrames < 2 || !frames.ppInputFrames) return std::nullopt;
  TwoInputFrames two{static_cast<const uint8_t*>(frames.ppInputFrames[0]),
                     static_cast<const uint8_t*>(frames.ppInputFrames[1]), static_cast<uint8_t*>(frames.pOutputFrame)};
  if (!two.input0 || !two.input1 || !two.output) return std::nullopt;
  return two;
}

FreeFrameInstance::FreeFrameInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
    : plugin_(plugin),
      width_(video.frameWidth),
      height_(video.frameHeight),
      bitDepth_(video.bitDepth),
      orientation_(video.orientation) {
  const uint32_t count = plugin.parameterCount();
  if (count == 0) return;
  values_ = std::make_unique<ParameterValue[]>(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(values_[i].display, ' ', sizeof values_[i].display);
    // Clears the whole pointer first, since the float written next covers only four bytes of a
    // wider one.
    values_[i].value.text = nullptr;
    values_[i].value.number = plugin.parameterTable()[i].defaultValue;
  }
}

uint32_t FreeFrameInstance::processFrame(void*) { return FF_FAIL; }

uint32_t FreeFrameInstance::processFrameCopy(const ProcessFrameCopyStruct&) { return FF_FAIL; }

uint32_t FreeFrameInstance::setParameter(const SetParameterStruct& record) {
  const ParameterInfo* r = row(record.index);
  if (!r) return FF_FAIL;
  // Text is kept as the host's pointer, not a copy, so the string must outlive its use here;
  // numbers are stored unclamped.
  if (r->type == FF_TYPE_TEXT)
    values_[record.index].value.text = record.value.TextValue;
  else
    values_[record.index].value.number = record.value.FloatValue;
  return FF_SUCCESS;
}

FFMixed FreeFrameInstance::getParameter(uint32_t index) const {
  const ParameterInfo* r = row(index);
  if (!r) return ffFromFloat(0.0f);
  if (r->type == FF_TYPE_TEXT) return ffFromPointer(values_[index].value.text);
  return ffFromFloat(values_[index].value.number);
}

float FreeFrameInstance::hostValue(uint32_t index) const {
  const ParameterInfo* r = row(index);
  return r && r->type != FF_TYPE_TEXT ? values_[index].value.number : 0.0f;
}

const char* FreeFrameInstance::getParameterDisplay(uint32_t index) {
  const ParameterInfo* r = row(index);
  if (!r) return kEmptyText;
  ParameterValue& slot = values_[index];
  if (r->type == FF_TYPE_TEXT) return slot.value.text;

  const float v = slot.value.number;
  char text[16];  // 15 characters and the terminator; longer texts are cut
  switch (r->type) {
    case FF_TYPE_BOOLEAN:
    case FF_TYPE_EVENT: std::snprintf(text, sizeof text, "%s", v > 0.0f ? "On" : "Off"); break;
    case FF_TYPE_RED:
    case FF_TYPE_GREEN:
    case FF_TYPE_BLUE: std::snprintf(text, sizeof text, "%d", truncateToInt(v * 255.0f)); break;
    case FF_TYPE_XPOS: std::snprintf(text, sizeof text, "%d", truncateToInt(v * static_cast<float>(width_))); break;
    case FF_TYPE_YPOS: std::snprintf(text, sizeof text, "%d", truncateToInt(v * static_cast<float>(height_))); break;
    // Rounds where paramInt truncates: with min 0, max 10 and a host value of 0.25, this shows 3
    // while paramInt gives 2.
    case FF_TYPE_STANDARD: printRounded(text, sizeof text, r->min + v * (r->max - r->min)); break;
    default: printRounded(text, sizeof text, v); break;
  }
  std::memset(slot.display, ' ', sizeof slot.display);
  // The text has at most 15 characters, so its terminator still fits; the next call for this index
  // overwrites the returned buffer.
  std::memcpy(slot.display, text, std::strlen(text) + 1);
  return slot.display;
}

bool FreeFrameInstance::paramBool(uint32_t index) const {
  const ParameterInfo* r = row(index);
  return r && isBooleanType(r->type) && values_[index].value.number > 0.0f;
}

bool FreeFrameInstance::paramBoolFromHalf(uint32_t index) const {
  const ParameterInfo* r = row(index);
  return r && isBooleanType(r->type) && values_[index].value.number >= 0.5f;
}

// Colour and position rows use the table's min and max here, unlike their display text, which
// scales by 255 or the frame size.
int FreeFrameInstance::paramInt(uint32_t index) const {
  const ParameterInfo* r = row(index);
  if (!r || !isIntegerType(r->type)) return 0;
  return truncateToInt(mapToRange(*r, values_[index].value.number));
}

float FreeFrameInstance::paramFloat(uint32_t index) const {
  const ParameterInfo* r = row(index);
  if (!r || r->type != FF_TYPE_STANDARD) return 0.0f;
  return mapToRange(*r, values_[index].value.number);
}
