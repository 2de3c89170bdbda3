// Windows' own libraries that are not among its known DLLs (hid.dll,
// setupapi.dll, version.dll). Named as load-time imports, or loaded by name
// with the standard search, they would be looked for in the program's folder
// (and the current folder) before the system folder, so that a file of the
// same name there would run inside the program. They are loaded at run time
// from the system folder only instead.
//
// So are the known DLLs that import other libraries (user32.dll, comdlg32.dll,
// shell32.dll): a library loaded at run time this way gets its own imports
// from the system folder too, while the imports of a load-time import are
// looked up on the program's search path, and not every system keeps those
// to its known DLLs (Wine's user32.dll imports version.dll). The programs'
// load-time imports are kernel32.dll, advapi32.dll and msvcrt.dll, which
// import none of those, and ReportLink.dll beside the program.
#pragma once

#include <windows.h>

namespace platform {

// Loads the system library `name` from the system folder alone
// (LOAD_LIBRARY_SEARCH_SYSTEM32: Windows 8 and later, Windows 7 with update
// KB2533623). A 32-bit program under WOW64 gets the 32-bit system folder.
// Null, with the system's last error, when it cannot be loaded. The library
// stays loaded until the process ends.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The function `name` of `library` as a pointer of type `Function`; null
// when the library is null or lacks the function.
template <typename Function>
Function SystemFunction(HMODULE library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace platform
