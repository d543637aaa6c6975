// A test host: loads a FreeFrame module with dlopen and calls plugMain as a host does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zov/FreeFrame.h"

namespace zov::test {

// A number argument as real 64-bit hosts pass it: the 32-bit value with garbage above it.
FFMixed hostNumber(uint32_t value);
// A pointer argument: the whole word.
FFMixed hostPointer(const void* pointer);
// True for the whole word FF_FAIL (upper bytes zero on 64 bits).
bool isFail(FFMixed word);

using PlugMainFunction = FFMixed(ZOV_FF_CALL*)(uint32_t, FFMixed, FFMixed);

class PluginModule {
 public:
  // Loads the module once per process and keeps it loaded, as hosts do; throws on failure.
  static const PluginModule& load(const std::string& path);

  FFMixed call(uint32_t code, FFMixed param, FFMixed instance) const;
  FFMixed call(uint32_t code, uint32_t number = 0) const;

  const PluginInfoStruct& info() const;
  const PluginExtendedInfoStruct& extendedInfo() const;
  std::string name() const;
  uint32_t caps(uint32_t code) const;
  uint32_t parameterCount() const;
  std::string parameterName(uint32_t index) const;
  float parameterDefault(uint32_t index) const;
  uint32_t parameterType(uint32_t index) const;
  // The parameter's index by name; throws when there is none.
  uint32_t parameterIndex(const std::string& name) const;

 private:
  explicit PluginModule(PlugMainFunction entry) : entry_(entry) {}
  PlugMainFunction entry_;
};

// One instance, deinstantiated when it goes out of scope.
class PluginInstance {
 public:
  PluginInstance(const PluginModule& module, uint32_t width, uint32_t height, uint32_t depth);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // False when instantiate answered FF_FAIL.
  bool valid() const { return !isFail(id_); }
  FFMixed id() const { return id_; }

  uint32_t setParameter(uint32_t index, float value);
  uint32_t setParameter(const std::string& name, float value);
  uint32_t setText(uint32_t index, const char* text);
  float getParameter(uint32_t index) const;
  FFMixed getParameterWord(uint32_t index) const;
  std::string display(uint32_t index) const;
  const char* displayPointer(uint32_t index) const;
  uint32_t processFrame(void* frame);
  uint32_t processFrameCopy(const std::vector<const void*>& inputs, void* output);

 private:
  const PluginModule& module_;
  FFMixed id_;
};

}  // namespace zov::test
