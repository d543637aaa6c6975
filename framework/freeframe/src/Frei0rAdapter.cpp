// The frei0r face of a plug-in module. Every entry point drives the module's own plugMain with
// the calls a FreeFrame host makes, so the FreeFrame and frei0r faces cannot drift apart.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "zov/FreeFrame.h"
#include "zov/FreeFramePlugin.h"

// The header declares the entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#if defined(_WIN32)
#define ZOV_F0R_EXPORT extern "C"  // exported by the .def file
#else
#define ZOV_F0R_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

FFMixed call(uint32_t code, FFMixed param = ffFromNumber(0), FFMixed instance = ffFromNumber(0)) {
  return plugMain(code, param, instance);
}

// FF_FAIL in the whole word, so a pointer whose low bytes happen to be all ones is not a failure.
bool failed(FFMixed result) { return reinterpret_cast<uintptr_t>(ffPointer(result)) == FF_FAIL; }

// A 16-byte FreeFrame name field, which has no terminator at full length.
std::string nameFromField(const void* field) {
  if (!field) return {};
  const char* chars = static_cast<const char*>(field);
  return std::string(chars, std::find(chars, chars + 16, '\0'));
}

// Hosts pass 0 to 1 whatever the effect makes of it: the explanation starts with what to pass.
std::string rangeText(float min, float max) {
  if (min == 0.0f && max == 1.0f) return "0 to 1";
  char text[80];
  std::snprintf(text, sizeof text, "0 to 1 for %g to %g", static_cast<double>(min), static_cast<double>(max));
  return text;
}

struct ParameterFace {
  std::string name;
  uint32_t freeFrameType;
  int type;  // F0R_PARAM_*
  std::string explanation;
};

// What the module says about itself through frei0r, read once from the FreeFrame side.
struct ModuleFace {
  bool loaded = false;  // the plug-in object exists
  bool mixer = false;
  bool keepsAlpha = false;       // the plug-in's alpha is a matte; otherwise the host's input 0 keeps its own
  bool instanceOnFrame = false;  // the FreeFrame instance is made at the first frame, not at construction
  std::string name, author, explanation;
  int majorVersion = 0, minorVersion = 0;
  std::vector<ParameterFace> parameters;
};

ParameterFace describeParameter(uint32_t index) {
  ParameterFace p;
  p.name = nameFromField(ffPointer(call(FF_GETPARAMETERNAME, ffFromNumber(index))));
  p.freeFrameType = ffNumber(call(FF_GETPARAMETERTYPE, ffFromNumber(index)));
  // The range lives only in the table: frei0r hosts show it, FreeFrame hosts see it in display texts.
  const ParameterInfo* row = registeredPlugin() ? registeredPlugin()->parameter(index) : nullptr;
  switch (p.freeFrameType) {
    case FF_TYPE_BOOLEAN:
    case FF_TYPE_EVENT:
      p.type = F0R_PARAM_BOOL;
      p.explanation = "Off or On";
      break;
    case FF_TYPE_RED:
    case FF_TYPE_GREEN:
    case FF_TYPE_BLUE:
      p.type = F0R_PARAM_DOUBLE;
      p.explanation = "0 to 1 for 0 to 255";
      break;
    case FF_TYPE_XPOS:
      p.type = F0R_PARAM_DOUBLE;
      p.explanation = "0 to 1 across the frame's width";
      break;
    case FF_TYPE_YPOS:
      p.type = F0R_PARAM_DOUBLE;
      p.explanation = "0 to 1 down the frame's height";
      break;
    case FF_TYPE_STANDARD:
      p.type = F0R_PARAM_DOUBLE;
      p.explanation = row ? rangeText(row->min, row->max) : "0 to 1";
      break;
    case FF_TYPE_TEXT:
      p.type = F0R_PARAM_STRING;
      p.explanation = "text";
      break;
    default:
      p.type = F0R_PARAM_DOUBLE;
      p.explanation = "0 to 1";
      break;
  }
  return p;
}

ModuleFace describeModule() {
  ModuleFace face;
  const FFMixed info = call(FF_GETINFO);
  if (failed(info) || !ffPointer(info)) return face;
  const auto* record = static_cast<const PluginInfoStruct*>(ffPointer(info));
  face.loaded = true;
  face.name = nameFromField(record->pluginName);
  face.mixer = ffNumber(call(FF_GETPLUGINCAPS, ffFromNumber(FF_CAP_MINIMUMINPUTFRAMES))) >= 2;
  const uint32_t traits = registeredPlugin() ? registeredPlugin()->traits() : 0;
  face.keepsAlpha = traits & kAlphaIsMatte;
  // Hosts that scan make an instance of every module they find: one with devices waits for a frame.
  face.instanceOnFrame = traits & kOpensDevices;
  const FFMixed extended = call(FF_GETEXTENDEDINFO);
  if (!failed(extended) && ffPointer(extended)) {
    const auto* more = static_cast<const PluginExtendedInfoStruct*>(ffPointer(extended));
    face.majorVersion = static_cast<int>(more->pluginMajorVersion);
    face.minorVersion = static_cast<int>(more->pluginMinorVersion);
    if (more->description) face.explanation = more->description;
    if (more->about) face.author = more->about;
  }
  const uint32_t count = ffNumber(call(FF_GETNUMPARAMETERS));
  for (uint32_t i = 0; i < count; ++i) face.parameters.push_back(describeParameter(i));
  return face;
}

const ModuleFace& moduleFace() {
  static const ModuleFace face = describeModule();
  return face;
}

const ParameterFace* parameterFace(int index) {
  const auto& parameters = moduleFace().parameters;
  if (index < 0 || static_cast<size_t>(index) >= parameters.size()) return nullptr;
  return &parameters[static_cast<size_t>(index)];
}

// One frei0r instance: the FreeFrame instance it drives and what frei0r asks the adapter to keep.
struct Instance {
  FFMixed id = ffFromNumber(0);
  bool made = false;     // the FreeFrame instance exists
  bool refused = false;  // the plug-in refused the instance at the first frame
  VideoInfoStruct video{};
  size_t pixels = 0;
  std::vector<std::string> texts;  // frei0r hands strings over only for the call; the plug-in keeps a pointer
  std::vector<std::optional<FFParameterWord>> pending;  // values set before the FreeFrame instance was made
  std::vector<uint32_t> scratch;  // a frame to work in when the host's input and output are one buffer

  uint32_t* scratchFrame() {
    if (scratch.size() != pixels) scratch.resize(pixels);
    return scratch.data();
  }
};

// initialise runs while at least one instance lives, as a host that uses the effect would pair it.
std::mutex lifeMutex;
uint32_t liveInstances = 0;

void copyFrame(uint32_t* to, const uint32_t* from, size_t pixels) {
  if (to && from && to != from) std::memcpy(to, from, pixels * sizeof(uint32_t));
}

bool setFreeFrameParameter(const Instance& instance, uint32_t index, FFParameterWord value) {
  SetParameterStruct record{};
  record.index = index;
  record.value = value;
  return !failed(call(FF_SETPARAMETER, ffFromPointer(&record), instance.id));
}

// The FreeFrame instance behind a frei0r one, initialising the plug-in for the first; the values
// the host set before reach it in order.
bool makeFreeFrameInstance(Instance& instance) {
  std::lock_guard lock(lifeMutex);
  if (liveInstances == 0) call(FF_INITIALISE);
  const FFMixed id = call(FF_INSTANTIATE, ffFromPointer(&instance.video));
  if (failed(id) || !ffPointer(id)) {
    if (liveInstances == 0) call(FF_DEINITIALISE);
    return false;
  }
  instance.id = id;
  instance.made = true;
  ++liveInstances;
  for (uint32_t i = 0; i < instance.pending.size(); ++i)
    if (instance.pending[i]) setFreeFrameParameter(instance, i, *instance.pending[i]);
  instance.pending.clear();
  return true;
}

// The colour of what the plug-in made over the alpha of the host's input 0, which frei0r hosts
// composite by (an incidental alpha of 0 would make the track vanish).
void keepInputAlpha(uint32_t* out, const uint32_t* in0, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) out[i] = (out[i] & 0x00FFFFFFu) | (in0[i] & 0xFF000000u);
}

// processFrame in place on a copy of the input; on failure the output is the input.
void filterFrame(Instance& instance, const uint32_t* in, uint32_t* out) {
  if (!in || !out) return;
  uint32_t* work = in == out ? instance.scratchFrame() : out;
  copyFrame(work, in, instance.pixels);
  const bool done = !failed(call(FF_PROCESSFRAME, ffFromPointer(work), instance.id));
  if (done && !moduleFace().keepsAlpha) keepInputAlpha(work, in, instance.pixels);
  if (work != out) {
    if (done) copyFrame(out, work, instance.pixels);
  } else if (!done) {
    copyFrame(out, in, instance.pixels);
  }
}

// processFrameCopy over the inputs given; on failure the output is input 0.
void mixFrames(Instance& instance, const uint32_t* in0, const uint32_t* in1, uint32_t* out) {
  if (!in0 || !out) return;
  uint32_t* work = (out == in0 || out == in1) ? instance.scratchFrame() : out;
  void* inputs[2] = {const_cast<uint32_t*>(in0), const_cast<uint32_t*>(in1)};
  ProcessFrameCopyStruct record{};
  record.numInputFrames = in1 ? 2 : 1;
  record.ppInputFrames = inputs;
  record.pOutputFrame = work;
  const bool done = !failed(call(FF_PROCESSFRAMECOPY, ffFromPointer(&record), instance.id));
  if (done && !moduleFace().keepsAlpha) keepInputAlpha(work, in0, instance.pixels);
  if (done)
    copyFrame(out, work, instance.pixels);
  else
    copyFrame(out, in0, instance.pixels);
}

void update(f0r_instance_t handle, const uint32_t* in0, const uint32_t* in1, uint32_t* out) {
  if (!handle) return;
  auto& instance = *static_cast<Instance*>(handle);
  try {
    if (!instance.made && (instance.refused || !makeFreeFrameInstance(instance))) {
      instance.refused = true;  // asked once: a plug-in that refused the size refuses it again
      copyFrame(out, in0, instance.pixels);
      return;
    }
    if (moduleFace().mixer)
      mixFrames(instance, in0, in1, out);
    else
      filterFrame(instance, in0, out);
  } catch (...) {
    copyFrame(out, in0, instance.pixels);  // only the scratch frame allocates; the host gets its picture back
  }
}

}  // namespace

ZOV_F0R_EXPORT int f0r_init() { return moduleFace().loaded ? 1 : 0; }

ZOV_F0R_EXPORT void f0r_deinit() {}

ZOV_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (!info) return;
  const ModuleFace& face = moduleFace();
  info->name = face.name.c_str();
  info->author = face.author.c_str();
  info->plugin_type = face.mixer ? F0R_PLUGIN_TYPE_MIXER2 : F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_BGRA8888;  // the byte order of our 32-bit frames
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = face.majorVersion;
  info->minor_version = face.minorVersion;
  info->num_params = static_cast<int>(face.parameters.size());
  info->explanation = face.explanation.c_str();
}

ZOV_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  if (!info) return;
  const ParameterFace* p = parameterFace(param_index);
  if (!p) {
    *info = {"", F0R_PARAM_DOUBLE, ""};
    return;
  }
  info->name = p->name.c_str();
  info->type = p->type;
  info->explanation = p->explanation.c_str();
}

ZOV_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  if (!moduleFace().loaded) return nullptr;
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels == 0 || pixels > SIZE_MAX / sizeof(uint32_t)) return nullptr;
  try {
    auto instance = std::make_unique<Instance>();
    instance->pixels = static_cast<size_t>(pixels);
    instance->video = {width, height, FF_DEPTH_32, 1};  // frei0r frames start with the top row
    instance->texts.resize(moduleFace().parameters.size());
    instance->pending.resize(moduleFace().parameters.size());
    if (!moduleFace().instanceOnFrame && !makeFreeFrameInstance(*instance)) return nullptr;
    return instance.release();
  } catch (...) {
    return nullptr;
  }
}

ZOV_F0R_EXPORT void f0r_destruct(f0r_instance_t handle) {
  if (!handle) return;
  std::unique_ptr<Instance> instance(static_cast<Instance*>(handle));
  if (!instance->made) return;
  std::lock_guard lock(lifeMutex);
  call(FF_DEINSTANTIATE, ffFromNumber(0), instance->id);
  if (liveInstances > 0 && --liveInstances == 0) call(FF_DEINITIALISE);
}

ZOV_F0R_EXPORT void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int param_index) {
  const ParameterFace* p = parameterFace(param_index);
  if (!handle || !param || !p) return;
  auto& instance = *static_cast<Instance*>(handle);
  const auto index = static_cast<uint32_t>(param_index);
  FFParameterWord value{};
  switch (p->type) {
    case F0R_PARAM_BOOL: value.FloatValue = *static_cast<const f0r_param_bool*>(param) >= 0.5 ? 1.0f : 0.0f; break;
    case F0R_PARAM_STRING: {
      const char* text = *static_cast<const f0r_param_string*>(param);
      try {
        std::string copy = text ? text : "";
        instance.texts[index].swap(copy);
      } catch (...) {
        return;  // out of memory: the plug-in keeps its old text
      }
      value.TextValue = instance.texts[index].c_str();
      break;
    }
    default: value.FloatValue = static_cast<float>(*static_cast<const f0r_param_double*>(param)); break;
  }
  if (instance.made)
    setFreeFrameParameter(instance, index, value);
  else if (index < instance.pending.size())
    instance.pending[index] = value;
}

ZOV_F0R_EXPORT void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int param_index) {
  const ParameterFace* p = parameterFace(param_index);
  if (!handle || !param || !p) return;
  auto& instance = *static_cast<Instance*>(handle);
  const auto index = static_cast<uint32_t>(param_index);
  if (p->type == F0R_PARAM_STRING) {
    // Only a text the host set is handed out: the plug-in's own default is no string.
    *static_cast<f0r_param_string*>(param) = const_cast<char*>(instance.texts[index].c_str());
    return;
  }
  // Before its first frame an instance answers what the host set, or the plug-in's default.
  double value;
  if (instance.made)
    value = ffFloat(call(FF_GETPARAMETER, ffFromNumber(index), instance.id));
  else if (index < instance.pending.size() && instance.pending[index])
    value = instance.pending[index]->FloatValue;
  else
    value = ffFloat(call(FF_GETPARAMETERDEFAULT, ffFromNumber(index)));
  *static_cast<double*>(param) = p->type == F0R_PARAM_BOOL ? (value >= 0.5 ? 1.0 : 0.0) : value;
}

ZOV_F0R_EXPORT void f0r_update(f0r_instance_t instance, double /*time: FreeFrame has none*/, const uint32_t* inframe,
                               uint32_t* outframe) {
  update(instance, inframe, nullptr, outframe);
}

ZOV_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double /*time*/, const uint32_t* inframe1,
                                const uint32_t* inframe2, const uint32_t* /*inframe3: no effect takes three*/,
                                uint32_t* outframe) {
  update(instance, inframe1, inframe2, outframe);
}
