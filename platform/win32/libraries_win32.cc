// Shared libraries through LoadLibraryExA, always with a full path. The
// plug-in file is held open, shared for reading only, from its check to the
// end of the load: while the handle is open nobody can write it, rename it,
// delete it or put another file under its name, so the file checked is the
// file loaded. There is no owner rule: the working folder may be a network
// share or a USB stick, whose files have no owner worth the name.
#include <windows.h>

#include <cstdio>

#include "platform/libraries.h"
#include "platform/win32/system_library.h"
#include "platform/win32/win32_trust.h"

namespace platform {

namespace {

std::string FullPath(const std::string& path) {
  char full[MAX_PATH + 1] = {};
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length > MAX_PATH) return "";
  return full;
}

LibraryHandle Refuse(LoadRefusal why, const std::string& words, LoadRefusal* refusal, std::string* reason) {
  if (refusal != nullptr) *refusal = why;
  if (reason != nullptr) *reason = words;
  return nullptr;
}

class Win32Libraries : public Libraries {
 public:
  LibraryHandle Load(const std::string& path, LoadRefusal* refusal, std::string* reason) override {
    const std::string full = FullPath(path);
    if (full.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return Refuse(LoadRefusal::kCannotLoad, ErrorText(ERROR_FILE_NOT_FOUND), refusal, reason);
    }
    // A link (a reparse point) is opened as itself and refused below, never
    // followed: the target would be a file that nobody holds. A folder
    // cannot be opened without backup semantics.
    HANDLE file = CreateFileA(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      const DWORD attributes = GetFileAttributesA(full.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Refuse(LoadRefusal::kNotRegularFile, "it is a folder, not a regular file", refusal, reason);
      }
      // Gone since it was listed, no rights, or another program has it
      // open for writing: not loaded, as a library that cannot be.
      SetLastError(code);
      return Refuse(LoadRefusal::kCannotLoad, ErrorText(code), refusal, reason);
    }
    // Only a file on a disk: no device, pipe or console under a file's name.
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
    if (!known || (info.dwFileAttributes &
                   (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
      CloseHandle(file);
      const bool link = known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      return Refuse(LoadRefusal::kNotRegularFile,
                    link ? "it is a link, which is not followed" : "it is not a regular file", refusal, reason);
    }
    // With a full path the library itself is never searched for. The
    // libraries it depends on come from the system folder only: a plug-in is
    // one self-contained file (the build links its runtime statically), and
    // a file named like a system library in the plug-in's folder, which is
    // the current folder, is never taken for one. The loader's own open
    // shares reading with the handle held here.
    HMODULE library = LoadLibraryExA(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (library == nullptr) {
      SetLastError(code);
      return Refuse(LoadRefusal::kCannotLoad, ErrorText(code), refusal, reason);
    }
    if (refusal != nullptr) *refusal = LoadRefusal::kNone;
    return library;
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
