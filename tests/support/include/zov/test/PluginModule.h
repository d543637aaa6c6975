// A test host: loads a FreeFrame module as a library and calls plugMain as a host does, leaving
// garbage above 32-bit numbers as real 64-bit hosts do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zov/FreeFrame.h"
#include "zov/host/PluginModule.h"

namespace zov::test {

// A number argument as real 64-bit hosts pass it: the 32-bit value with garbage above it.
FFMixed hostNumber(uint32_t value);
// A pointer argument: the whole word.
FFMixed hostPointer(const void* pointer);
using zov::host::isFail;

using PlugMainFunction = zov::host::PlugMainFunction;

class PluginModule : public zov::host::Module {
 public:
  // Loads the module once per process and keeps it loaded, as hosts do; throws on failure.
  static const PluginModule& load(const std::string& path);

  // The parameter's index by name; throws when there is none.
  uint32_t parameterIndex(const std::string& name) const;

 private:
  explicit PluginModule(const std::string& path) : Module(path, zov::host::UpperBits::Garbage) {}
};

// One instance, deinstantiated when it goes out of scope.
class PluginInstance : public zov::host::Instance {
 public:
  PluginInstance(const PluginModule& module, uint32_t width, uint32_t height, uint32_t depth)
      : Instance(module, width, height, depth), module_(module) {}

  using Instance::setParameter;
  uint32_t setParameter(const std::string& name, float value);
  uint32_t processFrameCopy(const std::vector<const void*>& inputs, void* output) {
    return Instance::processFrameCopy(inputs, output);
  }

 private:
  const PluginModule& module_;
};

}  // namespace zov::test
