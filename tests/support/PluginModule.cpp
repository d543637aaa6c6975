/*
 * Loads plug-in modules once per path and lets tests address parameters by name, turning the name
 * into an index. An unknown name throws.
 */
#include "zov/test/PluginModule.h"

#include <map>
#include <memory>
#include <stdexcept>

namespace zov::test {

// Fills the upper bits with garbage, so code that reads more than the low 32 bits gets a wrong
// number.
FFMixed hostNumber(uint32_t value) { return zov::host::numberWord(value, zov::host::UpperBits::Garbage); }

FFMixed hostPointer(const void* pointer) { return ffFromPointer(pointer); }

const PluginModule& PluginModule::load(const std::string& path) {
  static std::map<std::string, std::unique_ptr<PluginModule>> loaded;
  auto& slot = loaded[path];
  // If construction throws, the slot stays empty and a later call tries again.
  if (!slot) slot.reset(new PluginModule(path));
  return *slot;
}

uint32_t PluginModule::parameterIndex(const std::string& name) const {
  if (auto index = findParameter(name)) return *index;
  throw std::invalid_argument("no parameter named " + name);
}

uint32_t PluginInstance::setParameter(const std::string& name, float value) {
  return setParameter(module_.parameterIndex(name), value);
}

}  // namespace zov::test
