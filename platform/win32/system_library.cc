/*
 * Wraps LoadLibraryExW so that its search covers the system folder alone.
 */
#include "platform/win32/system_library.h"

namespace platform {

HMODULE LoadSystemLibrary(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace platform
