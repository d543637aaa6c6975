/*
 * Loads, searches and unloads modules through the Win32 loader. Paths pass through asFile first,
 * so loading a file and asking whether it is loaded use the same full name.
 */
#include <windows.h>

#include <algorithm>

#include "zov/platform/Library.h"

namespace zov::platform {

namespace {

// LoadLibrary searches the system's folders for a bare name; a module is always a file, named in full.
std::string asFile(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  // GetFullPathNameA answers the length without the terminator, or the size it needs when the
  // buffer is too small. A length of MAX_PATH or more therefore means full holds no result, and
  // the path goes on with only its slashes turned.
  return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

std::string systemText(DWORD code) {
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  // The system allocated this text; after a failed call it is still null, which LocalFree accepts.
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

}  // namespace

LibraryHandle loadLibrary(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(asFile(path).c_str());
  if (!module) error = systemText(GetLastError());
  return reinterpret_cast<LibraryHandle>(module);
}

void* librarySymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool unloadLibrary(LibraryHandle library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }

// Takes no reference, so there is nothing to give back.
bool libraryLoaded(const std::string& path) { return GetModuleHandleA(asFile(path).c_str()) != nullptr; }

}  // namespace zov::platform
