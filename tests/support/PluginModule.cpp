#include "zov/test/PluginModule.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace zov::test {

FFMixed hostNumber(uint32_t value) {
#ifdef ZOV_FF_32BIT
  return value;
#else
  FFMixed word;
  word.PointerValue = reinterpret_cast<void*>(uintptr_t{0xA5A5DEAD00000000u});
  word.UIntValue = value;
  return word;
#endif
}

FFMixed hostPointer(const void* pointer) { return ffFromPointer(pointer); }

bool isFail(FFMixed word) { return ffPointer(word) == ffPointer(ffFromNumber(FF_FAIL)); }

const PluginModule& PluginModule::load(const std::string& path) {
  // Modules stay loaded for the whole test program: their plug-in objects are never destroyed.
  static std::map<std::string, std::unique_ptr<PluginModule>> loaded;
  auto found = loaded.find(path);
  if (found != loaded.end()) return *found->second;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error("cannot load " + path + ": " + dlerror());
  auto entry = reinterpret_cast<PlugMainFunction>(dlsym(handle, "plugMain"));
  if (!entry) throw std::runtime_error(path + " has no plugMain");
  auto& slot = loaded[path];
  slot.reset(new PluginModule(entry));
  return *slot;
}

FFMixed PluginModule::call(uint32_t code, FFMixed param, FFMixed instance) const {
  return entry_(code, param, instance);
}

FFMixed PluginModule::call(uint32_t code, uint32_t number) const {
  return entry_(code, hostNumber(number), hostNumber(0));
}

const PluginInfoStruct& PluginModule::info() const {
  return *static_cast<const PluginInfoStruct*>(ffPointer(call(FF_GETINFO)));
}

const PluginExtendedInfoStruct& PluginModule::extendedInfo() const {
  return *static_cast<const PluginExtendedInfoStruct*>(ffPointer(call(FF_GETEXTENDEDINFO)));
}

std::string PluginModule::name() const {
  const PluginInfoStruct& i = info();
  return std::string(i.pluginName, strnlen(i.pluginName, sizeof i.pluginName));
}

uint32_t PluginModule::caps(uint32_t code) const { return ffNumber(call(FF_GETPLUGINCAPS, code)); }

uint32_t PluginModule::parameterCount() const { return ffNumber(call(FF_GETNUMPARAMETERS)); }

std::string PluginModule::parameterName(uint32_t index) const {
  const auto* name = static_cast<const char*>(ffPointer(call(FF_GETPARAMETERNAME, index)));
  return std::string(name, strnlen(name, 16));
}

float PluginModule::parameterDefault(uint32_t index) const { return ffFloat(call(FF_GETPARAMETERDEFAULT, index)); }

uint32_t PluginModule::parameterType(uint32_t index) const { return ffNumber(call(FF_GETPARAMETERTYPE, index)); }

uint32_t PluginModule::parameterIndex(const std::string& name) const {
  for (uint32_t i = 0; i < parameterCount(); ++i)
    if (parameterName(i) == name) return i;
  throw std::invalid_argument("no parameter named " + name);
}

PluginInstance::PluginInstance(const PluginModule& module, uint32_t width, uint32_t height, uint32_t depth)
    : module_(module) {
  VideoInfoStruct video{width, height, depth, 0};
  id_ = module.call(FF_INSTANTIATE, hostPointer(&video), hostNumber(0));
}

PluginInstance::~PluginInstance() {
  if (valid()) module_.call(FF_DEINSTANTIATE, hostNumber(0), id_);
}

uint32_t PluginInstance::setParameter(uint32_t index, float value) {
  SetParameterStruct record{};
#ifndef ZOV_FF_32BIT
  record.value.TextValue = reinterpret_cast<const char*>(uintptr_t{0x5A5ABEEF00000000u});  // garbage above the float
#endif
  record.index = index;
  record.value.FloatValue = value;
  return ffNumber(module_.call(FF_SETPARAMETER, hostPointer(&record), id_));
}

uint32_t PluginInstance::setParameter(const std::string& name, float value) {
  return setParameter(module_.parameterIndex(name), value);
}

uint32_t PluginInstance::setText(uint32_t index, const char* text) {
  SetParameterStruct record{};
  record.index = index;
  record.value.TextValue = text;
  return ffNumber(module_.call(FF_SETPARAMETER, hostPointer(&record), id_));
}

float PluginInstance::getParameter(uint32_t index) const { return ffFloat(getParameterWord(index)); }

FFMixed PluginInstance::getParameterWord(uint32_t index) const {
  return module_.call(FF_GETPARAMETER, hostNumber(index), id_);
}

const char* PluginInstance::displayPointer(uint32_t index) const {
  return static_cast<const char*>(ffPointer(module_.call(FF_GETPARAMETERDISPLAY, hostNumber(index), id_)));
}

std::string PluginInstance::display(uint32_t index) const { return displayPointer(index); }

uint32_t PluginInstance::processFrame(void* frame) {
  return ffNumber(module_.call(FF_PROCESSFRAME, hostPointer(frame), id_));
}

uint32_t PluginInstance::processFrameCopy(const std::vector<const void*>& inputs, void* output) {
  ProcessFrameCopyStruct record{};
  record.numInputFrames = static_cast<uint32_t>(inputs.size());
  record.ppInputFrames = const_cast<void**>(inputs.data());
  record.pOutputFrame = output;
  return ffNumber(module_.call(FF_PROCESSFRAMECOPY, hostPointer(&record), id_));
}

}  // namespace zov::test
