// A test frei0r host: loads a frei0r module as a library, as FFmpeg, GStreamer and MLT do.
#pragma once

#include <string>

extern "C" {
#include <frei0r.h>
}

namespace zov::test {

struct Frei0rModule {
  decltype(&f0r_init) init;
  decltype(&f0r_get_plugin_info) getPluginInfo;
  decltype(&f0r_get_param_info) getParamInfo;
  decltype(&f0r_construct) construct;
  decltype(&f0r_destruct) destruct;
  decltype(&f0r_set_param_value) setParamValue;
  decltype(&f0r_get_param_value) getParamValue;
  decltype(&f0r_update) update;
  decltype(&f0r_update2) update2;

  // Loads the module once per process and keeps it loaded, as hosts do; throws on failure.
  static const Frei0rModule& load(const std::string& path);
};

// The effects whose alpha is their purpose, a key's matte: their frei0r face keeps it, where every
// other effect's face gives the host's input 0 its own alpha back.
bool frei0rKeepsAlpha(const std::string& plugin);
// BGRA frames (as bytes) with the alpha of those of input 0, as a frei0r host gets them.
void takeAlphaOf(std::string& frames, const std::string& input0);

}  // namespace zov::test
