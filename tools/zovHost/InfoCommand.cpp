// zovHost info: everything a module says about itself, as a host asks it.
#include <cstdio>
#include <iostream>

#include "CarefulHost.h"
#include "Commands.h"

namespace zov::tool {

namespace {

constexpr const char* kDescription =
    "what each module says: information, capabilities, parameters\n\n"
    "Prints what each FreeFrame module says about itself: its information and extended\n"
    "information, its answer to every capability code with what the answer means, and every\n"
    "parameter with its index, name, type, default value and the display text of that default\n"
    "(from a new instance of the default size at the best depth the plug-in takes).";

// One row of the capabilities table; kind selects how meaning() words the number a module answers.
struct CapabilityQuestion {
  uint32_t code;
  const char* question;
  enum { YesNo, Count, Preference } kind;
};

const CapabilityQuestion kQuestions[] = {
    {FF_CAP_16BITVIDEO, "16-bit video (5-6-5)", CapabilityQuestion::YesNo},
    {FF_CAP_24BITVIDEO, "24-bit video", CapabilityQuestion::YesNo},
    {FF_CAP_32BITVIDEO, "32-bit video", CapabilityQuestion::YesNo},
    {FF_CAP_PROCESSFRAMECOPY, "processFrameCopy", CapabilityQuestion::YesNo},
    {FF_CAP_MINIMUMINPUTFRAMES, "minimum input frames", CapabilityQuestion::Count},
    {FF_CAP_MAXIMUMINPUTFRAMES, "maximum input frames", CapabilityQuestion::Count},
    {FF_CAP_COPYORINPLACE, "copy or in place", CapabilityQuestion::Preference},
};

std::string meaning(const CapabilityQuestion& q, uint32_t answer) {
  // Tested before the kind, because FF_FAIL read as a number would come out as a "?" or as a count
  // of frames.
  if (answer == FF_FAIL) return "FF_FAIL";
  switch (q.kind) {
    case CapabilityQuestion::YesNo: return answer == 0 ? "no" : answer == 1 ? "yes" : "?";
    case CapabilityQuestion::Count: return answer == 0 ? "not declared (taken as 1)" : answer == 1 ? "frame" : "frames";
    case CapabilityQuestion::Preference: {
      static const char* const kPreferences[] = {"no preference", "prefers in place", "prefers copy", "both"};
      // The bound keeps an answer outside 0 to 3 from indexing past the four texts.
      return answer < 4 ? kPreferences[answer] : "?";
    }
  }
  return "?";
}

// Plug-in texts shown on one line, whatever bytes they hold.
std::string printable(const std::string& text) {
  std::string out;
  // The bytes are read as unsigned so that those above 127 count as large, not negative, and pass
  // through; UTF-8 text survives, while a tab or newline becomes "?" and cannot break the table.
  for (unsigned char c : text) out += c >= 32 && c != 127 ? static_cast<char>(c) : '?';
  return out;
}

// A null text is caught here, since building a std::string from a null pointer is undefined.
std::string printable(const char* text) { return text ? printable(std::string(text)) : "(none)"; }

std::string hostValue(float value) {
  // %g gives at most six significant digits and drops trailing zeros: 0.5 prints as "0.5" and 1.0
  // as "1".
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

void printModule(const zov::host::Module& module, std::ostream& out) {
  const std::string name = displayName(module);
  const PluginInfoStruct& info = module.info();
  out << printable(name) << "  (" << module.path() << ")\n";
  // The length is passed because the ID is a fixed array that need not end in a zero byte.
  out << "  unique ID       " << printable(std::string(info.uniqueID, sizeof info.uniqueID)) << "\n";
  out << "  plug-in type    " << info.pluginType
      << (info.pluginType == 0   ? " (effect)"
          : info.pluginType == 1 ? " (source)"
                                 : "")
      << "\n";
  out << "  FreeFrame API   " << info.APIMajorVersion << "." << info.APIMinorVersion << "\n";
  // The raw answer is examined first: extendedInfo() is used only when the call did not fail and
  // its pointer is not null. Otherwise the report says so and carries on.
  const FFMixed extendedWord = module.call(FF_GETEXTENDEDINFO);
  if (!zov::host::isFail(extendedWord) && ffPointer(extendedWord)) {
    const PluginExtendedInfoStruct& extended = module.extendedInfo();
    out << "  version         " << extended.pluginMajorVersion << "." << extended.pluginMinorVersion << "\n";
    out << "  description     " << printable(extended.description) << "\n";
    out << "  about           " << printable(extended.about) << "\n";
  } else {
    out << "  extended info   none (getExtendedInfo failed)\n";
  }

  out << "\n  capabilities\n";
  for (const CapabilityQuestion& q : kQuestions) {
    const uint32_t answer = module.caps(q.code);
    char line[96];
    // The cast to int makes FF_FAIL, all bits set, print as -1 beside its meaning instead of as a
    // ten-digit number.
    std::snprintf(line, sizeof line, "    %2u  %-22s %3d  %s\n", q.code, q.question, static_cast<int>(answer),
                  meaning(q, answer).c_str());
    out << line;
  }

  const uint32_t count = module.parameterCount();
  // Returning here means that a module without parameters is never initialised or instantiated by
  // this command.
  if (count == 0) {
    out << "\n  parameters: none\n";
    return;
  }

  // Display texts live in an instance; a careful host initialises before it makes one.
  const Capabilities caps = Capabilities::of(module);
  // The first depth in kDepthBits that the module takes wins, so the order of that list decides
  // which one is used.
  std::optional<uint32_t> depth;
  for (uint32_t bits : kDepthBits)
    if (!depth && caps.takes(bits)) depth = bits;
  std::string note;
  // Declared before the instance, so that it is destroyed after it: the instance must be gone
  // before the module's initialisation is undone.
  std::unique_ptr<Initialised> initialised;
  std::unique_ptr<zov::host::Instance> instance;
  if (!depth) {
    note = "no depth declared: no display texts";
  } else {
    // A Failure in here costs only the display texts. The reason goes into the note, and the table
    // below still lists index, name, type and default, which come from the module and need no
    // instance.
    try {
      initialised = std::make_unique<Initialised>(module, name);
      instance = std::make_unique<zov::host::Instance>(module, kDefaultSize.width, kDefaultSize.height,
                                                       depthCode(*depth), kOriginTopLeft);
      if (instance->valid())
        note = "display texts of a new " + std::to_string(kDefaultSize.width) + "x" +
               std::to_string(kDefaultSize.height) + " " + std::to_string(*depth) + "-bit instance";
      else
        note = "instantiate failed: no display texts";
    } catch (const Failure& failure) {
      note = std::string(failure.what()) + ": no display texts";
    }
  }
  out << "\n  parameters (" << note << ")\n";
  char line[160];
  std::snprintf(line, sizeof line, "    %-5s  %-16s %-11s %-8s %s\n", "index", "name", "type", "default", "display");
  out << line;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = module.parameterType(i);
    // The dash stays when there is no valid instance to ask, whether no depth was declared or
    // making the instance failed.
    std::string display = "-";
    // A text parameter's display is the host's own string, and a new instance holds none.
    if (type == FF_TYPE_TEXT)
      display = "(text)";
    else if (instance && instance->valid())
      display = "\"" + printable(instance->display(i)) + "\"";
    std::snprintf(line, sizeof line, "    %-5u  %-16s %-11s %-8s %s\n", i, printable(module.parameterName(i)).c_str(),
                  typeName(type).c_str(), hostValue(module.parameterDefault(i)).c_str(), display.c_str());
    out << line;
  }
}

}  // namespace

Command addInfoCommand(CLI::App& program) {
  // The names are filled in when the command line is parsed, after this function has returned, so
  // they live in a shared vector that the run function keeps alive.
  auto modules = std::make_shared<std::vector<std::string>>();
  CLI::App* command = zov::cli::addCommand(program, "info", kDescription);
  command->add_option("MODULE", *modules, "a module file or name (see zovHost --help)")->required();
  return {command, [modules] {
            for (size_t i = 0; i < modules->size(); ++i) {
              // Each module is held for one turn of the loop and released before the next is
              // loaded. An exception from loading ends the command, with the modules before it
              // already printed.
              const auto module = loadPlugin((*modules)[i]);
              if (i > 0) std::cout << "\n";
              printModule(*module, std::cout);
            }
            return 0;
          }};
}

}  // namespace zov::tool
