// Shared libraries loaded at run time (the firmware plug-ins): loading by
// path, symbol lookup and unloading.
#pragma once

#include <memory>
#include <string>

namespace platform {

// File name ending of a shared library on this system: ".dll" on Windows,
// ".so" elsewhere.
#ifdef _WIN32
inline constexpr const char* kSharedLibrarySuffix = ".dll";
#else
inline constexpr const char* kSharedLibrarySuffix = ".so";
#endif

// What loading returned: the HMODULE on Windows, the dlopen handle elsewhere.
using LibraryHandle = void*;

class Libraries {
 public:
  virtual ~Libraries() = default;
  // Loads the library in the file `path`. A relative path is first made
  // absolute against the process's current folder, so that the system never
  // looks the name up on a library search path. Null when it cannot be loaded.
  virtual LibraryHandle Load(const std::string& path) = 0;
  // The address of the exported symbol `name`, or null; on a miss the
  // platform's last error (LastErrorValue) tells why.
  virtual void* Find(LibraryHandle library, const char* name) = 0;
  // Unloads a library that Load returned.
  virtual void Unload(LibraryHandle library) = 0;
};

std::unique_ptr<Libraries> CreateSystemLibraries();

// Windows: every library the process loads from now on by name alone, and
// every library such a library or a plug-in depends on, comes from the system
// folder only (SetDefaultDllDirectories), never from the program's or the
// current folder. The programs call it first thing; ReportLink.dll, a library
// in other programs too, never does. A system without the function (Windows 7
// without update KB2533623) keeps its search order. Nothing on POSIX systems.
void LimitLibrarySearchToSystemFolder();

}  // namespace platform
