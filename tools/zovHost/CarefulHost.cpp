/*
 * Takes a plug-in from a name to a configured instance. loadPlugin finds and opens the module,
 * Capabilities::of evens out its answers, and planHost turns those into a depth, copy or in-place
 * processing and an input count. resolveSetting needs only the module, so requests can be checked
 * before an instance exists; applySettings then sends the resulting settings to a live one. What
 * cannot work is thrown as Failure with a message written for the user.
 */
#include "CarefulHost.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "zov/commandline/Values.h"

namespace zov::tool {

namespace fs = std::filesystem;
using zov::cli::parseNumber;
using zov::cli::trim;
using zov::host::Module;

namespace {

// Where modules are installed, relative to the folder that holds zovHost.
constexpr const char* kModuleFolder = "../lib/freeframe";

// FF_FAIL is itself nonzero, so a plain nonzero test would take a refused query for support.
bool yes(uint32_t answer) { return answer != 0 && answer != FF_FAIL; }

// Both 0 and FF_FAIL give no usable count and become 1, so a plug-in that answers neither input
// query is planned with one frame.
uint32_t count(uint32_t answer) { return answer == 0 || answer == FF_FAIL ? 1 : answer; }

std::string lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF, which bytes above 127 would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string depthList(const Capabilities& caps) {
  std::string list;
  for (uint32_t bits : kDepthBits)
    if (caps.takes(bits)) list += (list.empty() ? "" : ", ") + std::to_string(bits) + "-bit";
  return list;
}

// The exact spelling is tried first, so parameters whose names differ only in case can each be
// reached; otherwise the lowest matching index wins.
std::optional<uint32_t> findByName(const Module& module, const std::string& name) {
  if (auto exact = module.findParameter(name)) return exact;
  for (uint32_t i = 0; i < module.parameterCount(); ++i)
    if (lower(module.parameterName(i)) == lower(name)) return i;
  return std::nullopt;
}

// A module named by path, a file in the current folder, or a name found in moduleFolders().
std::string findModule(const std::string& nameOrPath) {
  std::error_code error;
  // A name with a slash is returned without a check, leaving a missing file to fail on loading.
  // The error_code overload keeps the file test from throwing.
  if (nameOrPath.find('/') != std::string::npos || fs::is_regular_file(nameOrPath, error)) return nameOrPath;
  const std::vector<std::string> folders = moduleFolders();
  // Folder order outranks spelling: with the name blur, blur.so in the first folder is chosen
  // before a file called blur in the second.
  for (const std::string& folder : folders)
    for (const std::string& file : {nameOrPath, nameOrPath + ".so"})
      if (fs::is_regular_file(fs::path(folder) / file, error)) return (fs::path(folder) / file).string();
  std::string looked = "the current folder";
  for (const std::string& folder : folders) looked += ", " + folder;
  throw Failure("no such file: " + nameOrPath + " (looked for " + nameOrPath + " and " + nameOrPath + ".so in " +
                looked + ")");
}

}  // namespace

std::vector<std::string> moduleFolders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("ZOV_PLUGIN_PATH")) {
    const std::string list = path;
    for (size_t start = 0; start <= list.size();) {
      // min turns "not found" into the end of the list, so the last part is taken and the loop
      // then ends. Empty parts are skipped: "a::b" gives a and b.
      const size_t colon = std::min(list.find(':', start), list.size());
      if (colon > start) folders.push_back(list.substr(start, colon - start));
      start = colon + 1;
    }
  }
  std::error_code error;
  // The link names the running program, so the folder does not depend on the current directory:
  // /opt/zov/bin/zovHost gives /opt/zov/lib/freeframe. If the link cannot be read, this folder is
  // left out.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) folders.push_back((program.parent_path() / kModuleFolder).lexically_normal().string());
  return folders;
}

std::unique_ptr<Module> loadPlugin(const std::string& nameOrPath) {
  std::unique_ptr<Module> module;
  try {
    module = std::make_unique<Module>(findModule(nameOrPath));
  } catch (const zov::host::LoadError& error) {
    throw Failure(error.what());
  }
  const FFMixed info = module->call(FF_GETINFO);
  // Loading proves only that the file is a module; a failed or null answer here stops it before
  // other queries are made.
  if (zov::host::isFail(info) || !ffPointer(info))
    throw Failure(nameOrPath + " answers no plug-in information (getInfo failed)");
  return module;
}

std::string displayName(const Module& module) {
  const std::string name = module.name();
  return name.empty() ? fs::path(module.path()).filename().string() : name;
}

Capabilities Capabilities::of(const Module& module) {
  Capabilities caps{};
  caps.depth16 = yes(module.caps(FF_CAP_16BITVIDEO));
  caps.depth24 = yes(module.caps(FF_CAP_24BITVIDEO));
  caps.depth32 = yes(module.caps(FF_CAP_32BITVIDEO));
  caps.copy = yes(module.caps(FF_CAP_PROCESSFRAMECOPY));
  caps.minInputs = count(module.caps(FF_CAP_MINIMUMINPUTFRAMES));
  // A maximum below the minimum is raised to it: answers of 2 and 0 become 2 and 2.
  caps.maxInputs = std::max(caps.minInputs, count(module.caps(FF_CAP_MAXIMUMINPUTFRAMES)));
  // Kept as answered, because 0 has a meaning of its own here. planHost tests only for 2, so
  // FF_FAIL counts as no wish for copying.
  caps.preference = module.caps(FF_CAP_COPYORINPLACE);
  return caps;
}

bool Capabilities::takes(uint32_t depthBits) const {
  return depthBits == 32 ? depth32 : depthBits == 24 ? depth24 : depthBits == 16 && depth16;
}

// Anything other than 32 or 24 gives the 16-bit code, so pass a depth that has already been
// checked, such as HostPlan::depthBits.
uint32_t depthCode(uint32_t depthBits) {
  return depthBits == 32 ? FF_DEPTH_32 : depthBits == 24 ? FF_DEPTH_24 : FF_DEPTH_16;
}

// Settles the depth first, then the way of processing, then the input count, since the count
// depends on whether copying was chosen.
HostPlan planHost(const Capabilities& caps, const std::string& plugin, std::optional<uint32_t> depthBits,
                  Processing processing, bool secondInputGiven) {
  HostPlan plan{};
  if (depthList(caps).empty()) throw Failure(plugin + " declares no frame depth it can take");
  if (depthBits) {
    if (!caps.takes(*depthBits))
      throw Failure(plugin + " does not take " + std::to_string(*depthBits) + "-bit frames (it takes " +
                    depthList(caps) + ")");
    plan.depthBits = *depthBits;
  } else {
    // kDepthBits runs best first, so the first match is the best depth. The empty-list check above
    // guarantees a match, so depthBits is set.
    for (uint32_t bits : kDepthBits)
      if (caps.takes(bits)) {
        plan.depthBits = bits;
        break;
      }
  }

  if (caps.minInputs > 2)
    throw Failure(plugin + " needs " + std::to_string(caps.minInputs) + " input frames; zovHost gives at most 2");
  const bool twoInputs = caps.maxInputs >= 2;
  switch (processing) {
    case Processing::Copy:
      if (!caps.copy) throw Failure(plugin + " does not serve processFrameCopy (its capabilities say so)");
      plan.copy = true;
      break;
    case Processing::InPlace:
      if (caps.minInputs >= 2) throw Failure(plugin + " needs two input frames, so it cannot work in place");
      plan.copy = false;
      break;
    case Processing::AsCapabilitiesSay:
      if (caps.minInputs >= 2 && !caps.copy)
        throw Failure(plugin + " needs two input frames but does not serve processFrameCopy");
      // Copying is chosen for a possible second input or a stated preference of 2. With copy
      // served and one input at most, preference 3 therefore works in place; with a maximum of 2,
      // it copies.
      plan.copy = caps.copy && (twoInputs || caps.preference == 2);
      break;
  }
  // A second frame travels only through a copy call, so a plug-in taking one or two inputs gets
  // one when run in place.
  plan.inputs = plan.copy && twoInputs ? 2 : 1;
  if (secondInputGiven && plan.inputs == 1)
    throw Failure("--input2 is not used: " + plugin + " is fed one input frame" + (twoInputs ? " in place" : ""));
  return plan;
}

std::string typeName(uint32_t type) {
  switch (type) {
    case FF_TYPE_BOOLEAN: return "boolean";
    case FF_TYPE_EVENT: return "event";
    case FF_TYPE_RED: return "red";
    case FF_TYPE_GREEN: return "green";
    case FF_TYPE_BLUE: return "blue";
    case FF_TYPE_XPOS: return "x position";
    case FF_TYPE_YPOS: return "y position";
    case FF_TYPE_STANDARD: return "standard";
    case FF_TYPE_TEXT: return "text";
    default: return "type " + std::to_string(type);
  }
}

Setting resolveSetting(const Module& module, const std::string& plugin, const std::string& request,
                       const std::string& where) {
  const size_t equals = request.find('=');
  // Without an equals sign, substr gets npos as its length and the whole request is the name.
  const std::string name = trim(request.substr(0, equals));
  const std::optional<uint32_t> index = findByName(module, name);
  if (!index) {
    std::string known;
    for (uint32_t i = 0; i < module.parameterCount(); ++i)
      known += (known.empty() ? "" : ", ") + module.parameterName(i);
    throw Failure(where + ": " + plugin + " has no parameter \"" + name + "\"" +
                  (known.empty() ? "; it has no parameters" : "; its parameters are: " + known));
  }
  Setting setting{*index, module.parameterName(*index), false, 0.0, 0.0, false, {}};
  const uint32_t type = module.parameterType(*index);
  const bool isSwitch = type == FF_TYPE_BOOLEAN || type == FF_TYPE_EVENT;
  if (equals == std::string::npos) {
    if (!isSwitch)
      throw Failure(where + ": " + setting.name + " is a " + typeName(type) +
                    " parameter and needs a value, like --set \"" + setting.name + "=0.5\"");
    setting.from = setting.to = 1.0;
    return setting;
  }
  const std::string value = trim(request.substr(equals + 1));
  // Text is handled before on, off and ramps are looked for, so "on" or "a..b" reaches a text
  // parameter unchanged. The untrimmed part is stored, keeping spaces the user typed.
  if (type == FF_TYPE_TEXT) {
    setting.isText = true;
    setting.text = request.substr(equals + 1);
    return setting;
  }
  const std::string word = lower(value);
  if (word == "on" || word == "off") {
    if (!isSwitch)
      throw Failure(where + ": on and off are for switches; " + setting.name + " is a " + typeName(type) +
                    " parameter");
    setting.from = setting.to = word == "on" ? 1.0 : 0.0;
    return setting;
  }
  const size_t dots = value.find("..");
  const std::string first = trim(value.substr(0, dots));
  const std::optional<double> from = parseNumber(first);
  if (!from) throw Failure(where + ": \"" + first + "\" is not a number");
  // A single number fills both ends, which makes ramps() false; "0.2..0.8" sets from to 0.2 and to
  // to 0.8.
  std::optional<double> to = from;
  if (dots != std::string::npos) {
    const std::string last = trim(value.substr(dots + 2));
    to = parseNumber(last);
    if (!to) throw Failure(where + ": \"" + last + "\" is not a number (a ramp is FROM..TO, like 0..1)");
  }
  setting.from = *from;
  setting.to = *to;
  // Values outside 0..1 are flagged but not clamped. Testing both ends is enough, as a ramp stays
  // between them.
  setting.outsideHostRange = std::min(*from, *to) < 0.0 || std::max(*from, *to) > 1.0;
  return setting;
}

Initialised::Initialised(const Module& module, const std::string& plugin) : module_(module) {
  if (ffNumber(module.call(FF_INITIALISE)) != FF_SUCCESS) {
    // The destructor does not run when a constructor throws, so deInitialise has to be called
    // here.
    module.call(FF_DEINITIALISE);  // a plug-in may keep what it half opened until deInitialise
    throw Failure(plugin + " failed to initialise");
  }
}

Initialised::~Initialised() { module_.call(FF_DEINITIALISE); }

void applySettings(zov::host::Instance& instance, const std::vector<Setting>& settings, const std::string& plugin,
                   double position, bool all) {
  for (const Setting& s : settings) {
    // Constant settings are sent only when all is true, so an instance needs one such call first;
    // later calls can send the ramps alone. A ramp 0.2..0.8 at position 0.5 sends 0.5.
    if (!all && !s.ramps()) continue;
    const uint32_t answer =
        s.isText ? instance.setText(s.index, s.text.c_str()) : instance.setParameter(s.index, s.valueAt(position));
    // Stops at the first refusal; settings earlier in the list have already been applied.
    if (answer == FF_FAIL) throw Failure(plugin + " refused the value of " + s.name);
  }
}

}  // namespace zov::tool
