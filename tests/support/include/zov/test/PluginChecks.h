// Checks every plug-in shares, through plugMain: what it says about itself (information, extended
// information, capability answers, parameter rows and display texts) and what it refuses.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zov/FreeFramePlugin.h"
#include "zov/test/Frame.h"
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
// parameter rows (display texts on a 640x480 instance of the best depth served), "INVALID" past them and
// clean float results (expectCleanFloatResults).
void expectDescribes(const PluginModule& module, const ExpectedPlugin& expected);

// On 64 bits the upper half of every float result (getParameterDefault and getParameter at every row and
// one past them) is zero, also after a setParameter whose value word had garbage above the float.
void expectCleanFloatResults(const PluginModule& module);

// A host value for random comparisons: one in three from -0.6..1.6, the others inside 0..1.
float randomHostValue(std::mt19937& random);

// The output of a two-input copy call over an output frame that starts out as noise.
Frame processedCopy(PluginInstance& instance, const Frame& in0, const Frame& in1);

// A two-input plug-in that serves only processFrameCopy: in place, with fewer than two inputs or
// with a null input it answers FF_FAIL and leaves the output as it was.
void expectNeedsTwoInputs(const PluginModule& module, uint32_t depth);

}  // namespace zov::test
