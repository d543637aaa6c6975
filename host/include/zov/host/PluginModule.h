// A FreeFrame host's view of one module: loaded as a library (dlopen, LoadLibrary), driven through
// plugMain with typed calls, and instances that deinstantiate themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "zov/FreeFrame.h"

namespace zov::host {

using PlugMainFunction = FFMixed(ZOV_FF_CALL*)(uint32_t, FFMixed, FFMixed);

// How this host fills the bits above a 32-bit number or float in a pointer-sized word: cleared,
// or left as garbage the way many real 64-bit hosts leave them.
enum class UpperBits { Cleared, Garbage };

// A module that could not be loaded, with the reason a user can act on.
class LoadError : public std::runtime_error {
 public:
  enum class Reason { NoFile, NotLoadable, NoPlugMain };
  LoadError(Reason reason, const std::string& message) : std::runtime_error(message), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// The argument word for a number, with the upper bits as asked.
FFMixed numberWord(uint32_t value, UpperBits upper);
// True for the whole word FF_FAIL (upper bytes zero on 64 bits).
bool isFail(FFMixed word);

class Module {
 public:
  // Loads the module at path and finds plugMain; throws LoadError. The module stays loaded for
  // the life of the process, as hosts keep them: plug-in objects are never destroyed.
  explicit Module(const std::string& path, UpperBits upper = UpperBits::Cleared);

  const std::string& path() const { return path_; }
  UpperBits upperBits() const { return upper_; }
  FFMixed number(uint32_t value) const { return numberWord(value, upper_); }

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
  // The index of the parameter with this name, if there is one.
  std::optional<uint32_t> findParameter(const std::string& name) const;

 private:
  std::string path_;
  UpperBits upper_;
  PlugMainFunction entry_ = nullptr;
};

// One instance, deinstantiated when it goes out of scope.
class Instance {
 public:
  Instance(const Module& module, uint32_t width, uint32_t height, uint32_t depth, uint32_t orientation = 0);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // False when instantiate answered FF_FAIL.
  bool valid() const { return !isFail(id_); }
  FFMixed id() const { return id_; }

  uint32_t setParameter(uint32_t index, float value);
  // A text parameter's value: the plug-in keeps the pointer, so text must outlive the instance.
  uint32_t setText(uint32_t index, const char* text);
  float getParameter(uint32_t index) const;
  FFMixed getParameterWord(uint32_t index) const;
  // The display text, at most its 16-byte field; empty when the plug-in answers null.
  std::string display(uint32_t index) const;
  const char* displayPointer(uint32_t index) const;
  uint32_t processFrame(void* frame);
  uint32_t processFrameCopy(std::span<const void* const> inputs, void* output);

 private:
  const Module& module_;
  FFMixed id_;
};

}  // namespace zov::host
