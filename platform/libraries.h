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

// Why Load gave no library.
enum class LoadRefusal {
  kNone,
  // Passed over before the system's loader saw it: nothing of the file ran.
  kNotRegularFile,  // a symbolic link (never followed), a FIFO, a folder, a device
  kUntrusted,       // POSIX: it belongs to another user, or other users may write it
  kCannotVerify,    // POSIX: the file that was checked cannot be loaded as itself (no /proc)
  // The loader was asked, or the file could not even be opened: gone since
  // it was listed, no rights, no library, a library it needs is missing.
  kCannotLoad,
};

// True for the refusals that leave the file aside as if it were not there.
inline bool PassedOver(LoadRefusal why) {
  return why == LoadRefusal::kNotRegularFile || why == LoadRefusal::kUntrusted || why == LoadRefusal::kCannotVerify;
}

class Libraries {
 public:
  virtual ~Libraries() = default;
  // Loads the library in the file `path`. A relative path is taken against
  // the process's current folder, so that the system never looks the name
  // up on a library search path. The file is checked first and the file
  // checked is the one loaded: on POSIX systems it is opened without
  // following a final symbolic link, must be a regular file that belongs to
  // root or the effective user (or, for root, the user who asked for the
  // elevation) and that no other user may write, and is loaded through its
  // open descriptor; on Windows it is held open, shared for reading only,
  // until it is loaded, and a reparse point (a link) is not followed. Null
  // when nothing was loaded, with `refusal` and `reason` (each when given):
  // why, in words, e.g. "it belongs to another user (uid 65534)".
  virtual LibraryHandle Load(const std::string& path, LoadRefusal* refusal, std::string* reason) = 0;
  // The address of the exported symbol `name`, or null; on a miss the
  // platform's last error (LastErrorValue) tells why.
  virtual void* Find(LibraryHandle library, const char* name) = 0;
  // Unloads a library that Load returned.
  virtual void Unload(LibraryHandle library) = 0;
};

std::unique_ptr<Libraries> CreateSystemLibraries();

#ifndef _WIN32
// The system's loader that loads a checked file as `procFdFolder`/N, N being
// its descriptor; CreateSystemLibraries uses "/proc/self/fd". Tests name a
// folder that is not there to see a system without /proc.
std::unique_ptr<Libraries> CreateSystemLibraries(const std::string& procFdFolder);
#endif

// Windows: every library the process loads from now on by name alone, and
// every library such a library or a plug-in depends on, comes from the system
// folder only (SetDefaultDllDirectories), never from the program's or the
// current folder. The programs call it first thing; ReportLink.dll, a library
// in other programs too, never does. A system without the function (Windows 7
// without update KB2533623) keeps its search order. Nothing on POSIX systems.
void LimitLibrarySearchToSystemFolder();

}  // namespace platform
