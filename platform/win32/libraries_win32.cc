// Shared libraries through LoadLibraryExA, always with a full path.
#include <windows.h>

#include "platform/libraries.h"

namespace platform {

namespace {

std::string FullPath(const std::string& path) {
  char full[MAX_PATH + 1] = {};
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length > MAX_PATH) return "";
  return full;
}

class Win32Libraries : public Libraries {
 public:
  LibraryHandle Load(const std::string& path) override {
    const std::string full = FullPath(path);
    if (full.empty()) return nullptr;
    // With a full path the library itself is never searched for; the altered
    // search order takes the libraries it depends on from its own folder
    // first rather than from the program's.
    return LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }

  void* Find(LibraryHandle library, const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  }

  void Unload(LibraryHandle library) override {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
  }
};

}  // namespace

std::unique_ptr<Libraries> CreateSystemLibraries() { return std::make_unique<Win32Libraries>(); }

}  // namespace platform
