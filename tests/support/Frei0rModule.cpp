/*
 * Loads a frei0r module and resolves its entry points into typed function pointers, once per path
 * for the whole process. The alpha helpers below let a comparison keep a plug-in's own alpha or
 * take input 0's instead.
 */
#include "zov/test/Frei0rModule.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "zov/platform/Library.h"

namespace zov::test {

namespace {

template <class Function>
void bind(void* handle, const char* name, Function& function) {
  void* symbol = zov::platform::librarySymbol(handle, name);
  if (!symbol) throw std::runtime_error(std::string("the module has no ") + name);
  function = reinterpret_cast<Function>(symbol);
}

}  // namespace

const Frei0rModule& Frei0rModule::load(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, Frei0rModule> loaded;
  std::lock_guard lock(mutex);
  // Later insertions don't move a map's elements, so references handed out earlier stay good.
  if (auto found = loaded.find(path); found != loaded.end()) return found->second;
  std::string error;
  void* handle = zov::platform::loadLibrary(path, error);
  if (!handle) throw std::runtime_error("cannot load " + path + ": " + error);
  Frei0rModule m{};
  bind(handle, "f0r_init", m.init);
  bind(handle, "f0r_get_plugin_info", m.getPluginInfo);
  bind(handle, "f0r_get_param_info", m.getParamInfo);
  bind(handle, "f0r_construct", m.construct);
  bind(handle, "f0r_destruct", m.destruct);
  bind(handle, "f0r_set_param_value", m.setParamValue);
  bind(handle, "f0r_get_param_value", m.getParamValue);
  bind(handle, "f0r_update", m.update);
  // Both update entry points are required, for filters and mixers alike; a missing symbol throws
  // before anything is stored.
  bind(handle, "f0r_update2", m.update2);
  return loaded.emplace(path, m).first->second;
}

bool frei0rKeepsAlpha(const std::string& plugin) {
  for (const char* keeps : {"zovCutLevel", "zovTintMatte", "zovMoveMask", "zovWarpGate"})
    if (plugin == keeps) return true;
  return false;
}

void takeAlphaOf(std::string& frames, const std::string& input0) {
  // Alpha is the fourth byte of each pixel; copying stops at the shorter string.
  for (size_t i = 3; i < frames.size() && i < input0.size(); i += 4) frames[i] = input0[i];
}

}  // namespace zov::test
