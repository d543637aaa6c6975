// What a plug-in says about itself, checked through plugMain in one call: information, extended
// information, every capability answer and the parameter rows with their display texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zov/FreeFramePlugin.h"
#include "zov/test/PluginModule.h"

namespace zov::test {

struct ExpectedParameter {
  std::string name;
  uint32_t type;
  float defaultValue;
  std::string defaultText;  // the display text at the default
  std::string fullText;     // the display text at host value 1.0
};

struct ExpectedPlugin {
  std::string uniqueID;
  std::string name;
  uint32_t majorVersion;
  uint32_t minorVersion;
  std::string description;
  std::vector<CapabilityAnswer> capabilities;  // every code not listed must answer 0
  std::vector<ExpectedParameter> parameters;
};

// API version 1.0, type effect, an about text, no extended data, capability codes 0 to 16, the
// parameter rows (display texts on a 640x480 instance of the best depth served) and "INVALID" past them.
void expectDescribes(const PluginModule& module, const ExpectedPlugin& expected);

}  // namespace zov::test
