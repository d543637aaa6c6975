/*
 * Loads a FreeFrame module and drives it through its single plugMain entry, turning numbers,
 * floats, texts and structures into the mixed words that function takes and back again. A Module
 * resolves the entry once, and the queries and Instance methods all go through it. An Instance
 * keeps the word the plug-in gave at instantiation and passes it with each later call, so the
 * module must stay loaded until its instances are destroyed. Structures passed by address live on
 * the caller's stack and are valid only during the call.
 */
#include "zov/host/PluginModule.h"

#include <cstring>
#include <filesystem>

#include "zov/platform/Library.h"

namespace zov::host {

namespace {

// Room for a display text: 15 characters and a terminator.
constexpr size_t kTextField = 16;

// Plug-in text fields may be full with no terminator, so the scan stops at width: 16 characters in
// a 16-byte field give all 16. Null gives an empty string.
std::string fieldText(const char* field, size_t width) {
  return field ? std::string(field, strnlen(field, width)) : std::string();
}

// A text a plug-in answers with; null when it answers FF_FAIL instead.
const char* textOf(FFMixed word) { return isFail(word) ? nullptr : static_cast<const char*>(ffPointer(word)); }

}  // namespace

FFMixed numberWord(uint32_t value, UpperBits upper) {
#ifdef ZOV_FF_32BIT
  (void)upper;
  return value;
#else
  FFMixed word = ffFromNumber(value);
  if (upper == UpperBits::Garbage) {
    // The order matters: the pointer fills all 64 bits, then the number replaces its low half. On
    // a little-endian machine 5 becomes 0xA5A5DEAD00000005, which exposes a plug-in that reads the
    // whole word where only 32 bits count.
    word.PointerValue = reinterpret_cast<void*>(uintptr_t{0xA5A5DEAD00000000u});
    word.UIntValue = value;
  }
  return word;
#endif
}

// Compares the whole pointer-wide word, so on 64 bits a valid pointer whose low half happens to
// equal FF_FAIL is not taken for a failure.
bool isFail(FFMixed word) { return ffPointer(word) == ffPointer(ffFromNumber(FF_FAIL)); }

Module::Module(const std::string& path, UpperBits upper) : path_(path), upper_(upper) {
  // The error_code form does not throw; a path that cannot be examined is reported as NoFile.
  // Checking before loading separates a missing file from one the system refuses to load.
  std::error_code error;
  if (!std::filesystem::exists(path, error)) throw LoadError(LoadError::Reason::NoFile, "no such file: " + path);
  std::string why;
  platform::LibraryHandle handle = platform::loadLibrary(path, why);
  if (!handle) throw LoadError(LoadError::Reason::NotLoadable, "cannot load " + path + ": " + why);
  entry_ = reinterpret_cast<PlugMainFunction>(platform::librarySymbol(handle, "plugMain"));
  if (!entry_) throw LoadError(LoadError::Reason::NoPlugMain, path + " is not a FreeFrame module (no plugMain)");
}

FFMixed Module::call(uint32_t code, FFMixed param, FFMixed instance) const { return entry_(code, param, instance); }

FFMixed Module::call(uint32_t code, uint32_t number) const {
  // The parameter hides the method of the same name, hence this->. The instance word is zero
  // because these calls concern the module as a whole.
  return entry_(code, this->number(number), this->number(0));
}

const PluginInfoStruct& Module::info() const {
  return *static_cast<const PluginInfoStruct*>(ffPointer(call(FF_GETINFO)));
}

const PluginExtendedInfoStruct& Module::extendedInfo() const {
  return *static_cast<const PluginExtendedInfoStruct*>(ffPointer(call(FF_GETEXTENDEDINFO)));
}

std::string Module::name() const {
  const PluginInfoStruct& i = info();
  return fieldText(i.pluginName, sizeof i.pluginName);
}

uint32_t Module::caps(uint32_t code) const { return ffNumber(call(FF_GETPLUGINCAPS, code)); }

uint32_t Module::parameterCount() const { return ffNumber(call(FF_GETNUMPARAMETERS)); }

std::string Module::parameterName(uint32_t index) const {
  return fieldText(textOf(call(FF_GETPARAMETERNAME, index)), kTextField);
}

float Module::parameterDefault(uint32_t index) const { return ffFloat(call(FF_GETPARAMETERDEFAULT, index)); }

uint32_t Module::parameterType(uint32_t index) const { return ffNumber(call(FF_GETPARAMETERTYPE, index)); }

// Returns the lowest index when names repeat, and nothing when no name matches. The comparison is
// exact, including case.
std::optional<uint32_t> Module::findParameter(const std::string& name) const {
  const uint32_t count = parameterCount();
  for (uint32_t i = 0; i < count; ++i)
    if (parameterName(i) == name) return i;
  return std::nullopt;
}

Instance::Instance(const Module& module, uint32_t width, uint32_t height, uint32_t depth, uint32_t orientation)
    : module_(module) {
  VideoInfoStruct video{width, height, depth, orientation};
  // A refused instantiation does not throw: the answer is kept as it came, and the destructor
  // checks valid() so that only a real instance is ended.
  id_ = module.call(FF_INSTANTIATE, ffFromPointer(&video), module.number(0));
}

Instance::~Instance() {
  if (valid()) module_.call(FF_DEINSTANTIATE, module_.number(0), id_);
}

uint32_t Instance::setParameter(uint32_t index, float value) {
  SetParameterStruct record{};
#ifndef ZOV_FF_32BIT
  if (module_.upperBits() == UpperBits::Garbage)
    record.value.TextValue = reinterpret_cast<const char*>(uintptr_t{0x5A5ABEEF00000000u});
#endif
  record.index = index;
  record.value.FloatValue = value;
  return ffNumber(module_.call(FF_SETPARAMETER, ffFromPointer(&record), id_));
}

uint32_t Instance::setText(uint32_t index, const char* text) {
  SetParameterStruct record{};
  record.index = index;
  // The pointer is passed on without copying the text. Since a text parameter answers with the
  // host's own string, the text must outlive later reads of it.
  record.value.TextValue = text;
  return ffNumber(module_.call(FF_SETPARAMETER, ffFromPointer(&record), id_));
}

float Instance::getParameter(uint32_t index) const { return ffFloat(getParameterWord(index)); }

FFMixed Instance::getParameterWord(uint32_t index) const {
  return module_.call(FF_GETPARAMETER, module_.number(index), id_);
}

const char* Instance::displayPointer(uint32_t index) const {
  return textOf(module_.call(FF_GETPARAMETERDISPLAY, module_.number(index), id_));
}

std::string Instance::display(uint32_t index) const {
  const char* text = displayPointer(index);
  // A text parameter answers with the host's own string; every other text lives in a 16-byte field.
  if (module_.parameterType(index) == FF_TYPE_TEXT) return text ? std::string(text) : std::string();
  return fieldText(text, kTextField);
}

uint32_t Instance::processFrame(void* frame) {
  return ffNumber(module_.call(FF_PROCESSFRAME, ffFromPointer(frame), id_));
}

uint32_t Instance::processFrameCopy(std::span<const void* const> inputs, void* output) {
  ProcessFrameCopyStruct record{};
  record.numInputFrames = static_cast<uint32_t>(inputs.size());
  // The cast only fits the structure's non-const field; the pointer array itself is the caller's
  // and is not copied here.
  record.ppInputFrames = const_cast<void**>(inputs.data());
  record.pOutputFrame = output;
  return ffNumber(module_.call(FF_PROCESSFRAMECOPY, ffFromPointer(&record), id_));
}

}  // namespace zov::host
