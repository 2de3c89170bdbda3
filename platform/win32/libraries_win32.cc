// Shared libraries through LoadLibraryExA, always with a full path.
#include <windows.h>

#include "platform/libraries.h"
#include "platform/win32/system_library.h"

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
    // With a full path the library itself is never searched for. The
    // libraries it depends on come from the system folder only: a plug-in is
    // one self-contained file (the build links its runtime statically), and
    // a file named like a system library in the plug-in's folder, which is
    // the current folder, is never taken for one.
    return LoadLibraryExA(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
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

void LimitLibrarySearchToSystemFolder() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  // Looked up at run time: Windows 7 has it only with update KB2533623.
  // kernel32 is one of the known DLLs, always taken from the system.
  const auto setDefault =
      SystemFunction<SetDefaultDllDirectoriesFn>(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
  if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace platform
