// Modules loaded into the process at run time, as a host loads plug-ins.
#pragma once

#include <string>

namespace zov::platform {

using LibraryHandle = void*;

// Loads the module file at path with all its symbols resolved now; null with the system's reason
// in error when it cannot be loaded.
LibraryHandle loadLibrary(const std::string& path, std::string& error);
// The address of an exported function; null when the module exports none of that name.
void* librarySymbol(LibraryHandle library, const char* name);
// Gives up this load of the module; false when the system refused.
bool unloadLibrary(LibraryHandle library);
// Whether the module file at path is loaded in the process, without loading it.
bool libraryLoaded(const std::string& path);

}  // namespace zov::platform
