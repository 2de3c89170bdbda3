// Where the state folder lives on Windows: under the common application-data
// folder, shared by every user of the machine, like the touchpad.
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "platform/state_folder.h"
#include "platform/win32/system_library.h"

namespace platform {

std::string StateFolderPath() {
  const char* override = std::getenv("GLEAM_STATE_DIR");
  if (override != nullptr && *override != '\0') return override;
  // From the system folder at the first use (see system_library.h).
  static const auto folderPath =
      SystemFunction<decltype(&SHGetFolderPathA)>(LoadSystemLibrary(L"shell32.dll"), "SHGetFolderPathA");
  char path[MAX_PATH];
  if (folderPath == nullptr || folderPath(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
    return "";
  }
  return std::string(path) + "\\Gleam";
}

}  // namespace platform
