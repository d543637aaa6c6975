// The instance base: the video format, the instance's own parameter values and display texts,
// and the two frame-processing operations a plug-in overrides.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "zov/FreeFrame.h"
#include "zov/FreeFramePlugin.h"

struct ParameterValue {
  char display[16];
  union {
    float number;
    const char* text;  // a text parameter's string, as the host passed it
  } value;
};

class FreeFrameInstance {
 public:
  FreeFrameInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video);
  virtual ~FreeFrameInstance() = default;

  FreeFrameInstance(const FreeFrameInstance&) = delete;
  FreeFrameInstance& operator=(const FreeFrameInstance&) = delete;

  virtual uint32_t processFrame(void* frame);
  virtual uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames);

  uint32_t setParameter(const SetParameterStruct& record);
  // The stored word: float bits, or a text parameter's pointer; 0.0 for an index out of range.
  FFMixed getParameter(uint32_t index) const;
  // The display text's address, a text parameter's own pointer, or "" for an index out of range.
  const char* getParameterDisplay(uint32_t index);

  bool paramBool(uint32_t index) const;
  // For plug-ins whose switches are on from 0.5 rather than just above 0.0.
  bool paramBoolFromHalf(uint32_t index) const;
  int paramInt(uint32_t index) const;
  float paramFloat(uint32_t index) const;

  const FreeFramePlugin& plugin() const { return plugin_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t bitDepth() const { return bitDepth_; }
  uint32_t orientation() const { return orientation_; }

 protected:
  // The stored host value of a numeric parameter; 0.0 out of range.
  float hostValue(uint32_t index) const;

 private:
  const ParameterInfo* row(uint32_t index) const { return plugin_.parameter(index); }

  const FreeFramePlugin& plugin_;
  std::unique_ptr<ParameterValue[]> values_;
  uint32_t width_;
  uint32_t height_;
  uint32_t bitDepth_;
  uint32_t orientation_;
};

// The frames of a processFrameCopy call that takes two inputs.
struct TwoInputFrames {
  const uint8_t* input0;
  const uint8_t* input1;
  uint8_t* output;
};
// None when the host passed fewer than two inputs or a null frame.
std::optional<TwoInputFrames> twoInputFrames(const ProcessFrameCopyStruct& frames);

// A float truncated toward zero to an int, saturating instead of overflowing; NaN gives 0.
int truncateToInt(float value);
int truncateToInt(double value);
