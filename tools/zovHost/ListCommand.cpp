// zovHost list: the modules a name can reach, with what a user picks a plug-in by.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>

#include "CarefulHost.h"
#include "Commands.h"

namespace zov::tool {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDescription =
    "the plug-in modules found: ID, name, inputs, depths\n\n"
    "Lists every module (*.so) in the folders where a MODULE named without a path is looked\n"
    "up, in that order: the folders of $ZOV_PLUGIN_PATH, then lib/freeframe beside zovHost's\n"
    "own folder. A module hidden by one of the same file name in an earlier folder is left out;\n"
    "a file that is not a FreeFrame module is reported and skipped.";

// Equal bounds print as one number, "1"; different ones as a range, "1-2".
std::string inputsOf(const Capabilities& caps) {
  return caps.minInputs == caps.maxInputs ? std::to_string(caps.minInputs)
                                          : std::to_string(caps.minInputs) + "-" + std::to_string(caps.maxInputs);
}

std::string depthsOf(const Capabilities& caps) {
  std::string list;
  // Depths appear in the order of kDepthBits, joined as in "16, 32"; a module that takes none of
  // them shows "none".
  for (uint32_t bits : kDepthBits)
    if (caps.takes(bits)) list += (list.empty() ? "" : ", ") + std::to_string(bits);
  return list.empty() ? "none" : list;
}

// The printable characters of a plug-in's text.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += c >= 32 && c != 127 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

Command addListCommand(CLI::App& program) {
  CLI::App* command = zov::cli::addCommand(program, "list", kDescription);
  return {command, [command] {
            const std::vector<std::string> folders = moduleFolders();
            // Holds file names without their folders, which is how a module in an earlier folder
            // hides one in a later folder.
            std::set<std::string> seen;
            char line[512];
            // Set by the first module that loads. It holds back the header until there is a row to
            // put under it, and selects the closing message when there is none.
            bool any = false;
            for (const std::string& folder : folders) {
              std::error_code error;
              std::vector<fs::path> files;
              // The error_code forms do not throw for a folder that is missing or unreadable: the
              // loop simply ends, and the next folder is tried.
              for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
                if (it->path().extension() == ".so" && it->is_regular_file(error)) files.push_back(it->path());
              // A directory yields its entries in no fixed order; sorting makes the listing the
              // same on every run.
              std::sort(files.begin(), files.end());
              for (const fs::path& file : files) {
                // The name is recorded before the file is loaded, so even a file that turns out
                // not to be a module hides later ones of the same name.
                if (!seen.insert(file.filename().string()).second) continue;
                std::unique_ptr<zov::host::Module> module;
                try {
                  // Any standard exception from loading becomes a warning, so that one bad file
                  // does not end the listing.
                  module = loadPlugin(file.string());
                } catch (const std::exception& failure) {
                  zov::cli::warn(*command, "skipped " + file.string() + ": " + failure.what());
                  continue;
                }
                if (!any) {
                  // These column widths must match those of the row format below, or the headings
                  // no longer stand over their columns.
                  std::snprintf(line, sizeof line, "%-4s  %-16s  %-6s  %-10s  %s\n", "ID", "name", "inputs", "depths",
                                "file");
                  std::cout << line;
                  any = true;
                }
                const PluginInfoStruct& info = module->info();
                const Capabilities caps = Capabilities::of(*module);
                std::snprintf(line, sizeof line, "%-4s  %-16s  %-6s  %-10s  %s\n",
                              printable(std::string(info.uniqueID, sizeof info.uniqueID)).c_str(),
                              printable(displayName(*module)).c_str(), inputsOf(caps).c_str(), depthsOf(caps).c_str(),
                              file.string().c_str());
                std::cout << line;
              }
            }
            // Finding nothing is an answer and not an error: the folders searched are named and
            // the exit status is still 0.
            if (!any) {
              std::string looked;
              for (const std::string& folder : folders) looked += (looked.empty() ? "" : ", ") + folder;
              std::cout << "no plug-in modules in " << looked << "\n";
            }
            return 0;
          }};
}

}  // namespace zov::tool
