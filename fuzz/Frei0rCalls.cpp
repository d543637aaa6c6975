// Every plug-in's frei0r module as a frei0r host that does odd but legal things, from the same call
// sequences as plugmain: instances of any size, any value of each parameter's type (NaN and
// infinities too), updates with one or two inputs into frames of exactly their size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FuzzInputs.h"
#include "FuzzModules.h"
#include "zov/test/Frei0rModule.h"

namespace {

using zov::fuzz::PluginStep;
using zov::fuzz::Reader;
using zov::test::Frei0rModule;

struct Loaded {
  const Frei0rModule* module;
  f0r_plugin_info_t info;
  std::vector<f0r_param_info_t> parameters;
};

std::vector<Loaded>& modules() {
  static std::vector<Loaded> loaded;
  return loaded;
}

struct Live {
  f0r_instance_t instance;
  unsigned width, height;
  size_t pixels() const { return size_t{width} * height; }
};

// Sets or reads one parameter with a value of the type the module gives it.
void parameter(const Loaded& m, const Live& live, Reader& input, bool set) {
  const uint32_t index = input.byte();
  const double value = parameterValue(input);
  if (m.parameters.empty()) return;
  const int i = static_cast<int>(index % m.parameters.size());
  double number = value;
  f0r_param_color_t colour{static_cast<float>(value), static_cast<float>(1.0 - value), 0.5f};
  f0r_param_position_t position{value, 1.0 - value};
  const char* text = "text";
  void* at = &number;
  switch (m.parameters[i].type) {
    case F0R_PARAM_COLOR: at = &colour; break;
    case F0R_PARAM_POSITION: at = &position; break;
    case F0R_PARAM_STRING: at = &text; break;
    default: break;
  }
  if (set)
    m.module->setParamValue(live.instance, at, i);
  else
    m.module->getParamValue(live.instance, at, i);
}

// A frame of exactly its size, so the address sanitizer sees any access past it.
std::vector<uint32_t> frame(const Live& live, uint8_t pattern) {
  std::vector<uint8_t> bytes(live.pixels() * 4);
  zov::fuzz::fillFrame(bytes, pattern);
  std::vector<uint32_t> pixels(live.pixels());
  if (!bytes.empty()) std::memcpy(pixels.data(), bytes.data(), bytes.size());
  return pixels;
}

// One update; a filter is also given update2 with its one input, as some hosts call it (shape bit 0).
void update(const Loaded& m, const Live& live, Reader& input, double& time) {
  const uint8_t shape = input.byte(), pattern = input.byte();
  const std::vector<uint32_t> in0 = frame(live, pattern), in1 = frame(live, static_cast<uint8_t>(pattern + 1));
  std::vector<uint32_t> out = frame(live, static_cast<uint8_t>(pattern ^ 0x55));
  time += 0.04;
  if (m.info.plugin_type == F0R_PLUGIN_TYPE_MIXER2)
    m.module->update2(live.instance, time, in0.data(), in1.data(), nullptr, out.data());
  else if (shape & 1)
    m.module->update2(live.instance, time, in0.data(), nullptr, nullptr, out.data());
  else
    m.module->update(live.instance, time, in0.data(), out.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  zov::fuzz::workInPrivateFolder(argc, argv);
  for (const std::string& path : zov::fuzz::pluginModules("frei0r-1")) {
    Loaded m{&Frei0rModule::load(path), {}, {}};
    if (m.module->init() != 1) abort();
    m.module->getPluginInfo(&m.info);
    for (int i = 0; i < m.info.num_params; ++i) {
      f0r_param_info_t parameter{};
      m.module->getParamInfo(&parameter, i);
      m.parameters.push_back(parameter);
    }
    modules().push_back(m);
  }
  if (modules().empty()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader input(data, size);
  const Loaded& m = modules()[input.byte() % modules().size()];
  zov::fuzz::resetDevices();
  uint64_t clock = 0;
  double time = 0.0;
  std::vector<Live> live;
  auto pick = [&]() -> Live* { return live.empty() ? (input.byte(), nullptr) : &live[input.byte() % live.size()]; };
  while (!input.empty()) {
    const auto step = static_cast<PluginStep>(input.byte() % static_cast<uint8_t>(PluginStep::count));
    switch (step) {
      case PluginStep::instantiate: {
        const unsigned width = 1u + input.word16() % zov::fuzz::kMaxPluginWidth;
        const unsigned height = 1u + input.byte() % zov::fuzz::kMaxPluginHeight;
        input.byte();  // depth and orientation: frei0r has one format
        input.byte();
        if (live.size() == zov::fuzz::kMaxPluginInstances) break;
        if (f0r_instance_t instance = m.module->construct(width, height)) live.push_back({instance, width, height});
        break;
      }
      case PluginStep::deinstantiate:
        if (Live* l = pick()) {
          m.module->destruct(l->instance);
          live.erase(live.begin() + (l - live.data()));
        }
        break;
      case PluginStep::setParameter:
      case PluginStep::getParameter:
        if (Live* l = pick()) parameter(m, *l, input, step == PluginStep::setParameter);
        break;
      case PluginStep::processFrame:
      case PluginStep::processCopy:
        if (Live* l = pick()) update(m, *l, input, time);
        break;
      case PluginStep::query: {
        f0r_plugin_info_t info{};
        m.module->getPluginInfo(&info);
        f0r_param_info_t parameter{};
        if (m.info.num_params > 0) m.module->getParamInfo(&parameter, input.byte() % m.info.num_params);
        break;
      }
      case PluginStep::initialise:
        input.byte();  // a frei0r host initialises once and finishes at unload
        break;
      case PluginStep::sound: zov::fuzz::deliverSound(input); break;
      default: zov::fuzz::advanceClock(input, clock); break;
    }
  }
  for (const Live& l : live) m.module->destruct(l.instance);
  return 0;
}
