// What a careful host does around a plug-in: finds and loads the module, reads its capability
// answers, chooses a depth and a way of processing, and sets parameters by name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Failure.h"
#include "zov/host/PluginModule.h"
#include "zov/media/FrameSource.h"

namespace zov::tool {

// The folders where modules named without a path are looked up, in order: those of
// $ZOV_PLUGIN_PATH (separated by colons), then lib/freeframe beside zovHost's own folder.
std::vector<std::string> moduleFolders();
// Loads a module file (a path, or a file in the current folder), or the module of that name in
// moduleFolders(), and checks that it answers getInfo; throws Failure.
std::unique_ptr<zov::host::Module> loadPlugin(const std::string& nameOrPath);
// The module's own name, or its file name when the plug-in gives none.
std::string displayName(const zov::host::Module& module);

struct Capabilities {
  bool depth16, depth24, depth32;
  bool copy;            // serves processFrameCopy
  uint32_t minInputs;   // at least 1
  uint32_t maxInputs;   // at least minInputs
  uint32_t preference;  // 0 none, 1 in place, 2 copy, 3 both

  static Capabilities of(const zov::host::Module& module);
  bool takes(uint32_t depthBits) const;
};

// The frame depths a host can ask for, best first.
inline constexpr uint32_t kDepthBits[] = {32, 24, 16};
uint32_t depthCode(uint32_t depthBits);

enum class Processing { AsCapabilitiesSay, Copy, InPlace };

struct HostPlan {
  uint32_t depthBits;
  bool copy;
  uint32_t inputs;  // frames per processing call: 1, or 2 through processFrameCopy
};

// Throws Failure when the plug-in cannot work the way asked.
HostPlan planHost(const Capabilities& caps, const std::string& plugin, std::optional<uint32_t> depthBits,
                  Processing processing, bool secondInputGiven);

struct Setting {
  uint32_t index;
  std::string name;
  bool isText;
  double from, to;        // the host value, the same unless the value is a ramp "A..B"
  bool outsideHostRange;  // below 0 or above 1: passed on as a host may, with a warning
  std::string text;       // a text parameter's value

  bool ramps() const { return from != to; }
  // The host value at position 0..1 of the frames written.
  float valueAt(double position) const { return static_cast<float>(from + (to - from) * position); }
};

// "Name=VALUE", "Name=A..B" (a ramp over the frames written), "Name=on|off" or a switch's bare
// "Name", checked against the plug-in's parameters; where names the request in errors
// (--set "Name=VALUE"). Throws Failure.
Setting resolveSetting(const zov::host::Module& module, const std::string& plugin, const std::string& request,
                       const std::string& where);

// initialise on construction and deInitialise on destruction, as hosts pair them.
class Initialised {
 public:
  Initialised(const zov::host::Module& module, const std::string& plugin);
  ~Initialised();
  Initialised(const Initialised&) = delete;
  Initialised& operator=(const Initialised&) = delete;

 private:
  const zov::host::Module& module_;
};

// Frames are handed over with their first row at the top.
inline constexpr uint32_t kOriginTopLeft = 1;

// A parameter type by name: "boolean", "standard", ...
std::string typeName(uint32_t type);

// Applies the settings at this position 0..1 of the frames written to a live instance (only the
// ramps unless all); throws Failure when the plug-in refuses one.
void applySettings(zov::host::Instance& instance, const std::vector<Setting>& settings, const std::string& plugin,
                   double position, bool all);

}  // namespace zov::tool
