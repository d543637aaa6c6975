#include "zov/platform/Library.h"

#include <dlfcn.h>

namespace zov::platform {

namespace {

// dlopen searches the library path for a name without a slash; a module is always a file.
std::string asFile(const std::string& path) { return path.find('/') == std::string::npos ? "./" + path : path; }

}  // namespace

LibraryHandle loadLibrary(const std::string& path, std::string& error) {
  const std::string file = asFile(path);
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = dlerror();
    if (error.starts_with(file + ": ")) error.erase(0, file.size() + 2);
  }
  return handle;
}

void* librarySymbol(LibraryHandle library, const char* name) { return dlsym(library, name); }

bool unloadLibrary(LibraryHandle library) { return dlclose(library) == 0; }

bool libraryLoaded(const std::string& path) {
  void* handle = dlopen(asFile(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);  // RTLD_NOLOAD took a reference of its own
  return true;
}

}  // namespace zov::platform
