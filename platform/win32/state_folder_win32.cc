// Where the state folder lives on Windows: under the common application-data
// folder, shared by every user of the machine, like the touchpad.
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <vector>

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

namespace {

// The string form of the running user's SID; empty when it cannot be had.
std::string OwnSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size != 0 ? size : 1);
  std::string sid;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    char* text = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      sid = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return sid;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string PrivateFolderSddl(const std::string& userSid) {
  // P: protected, nothing inherited from the parent; OICI: files and
  // folders inside inherit the entries.
  return "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + userSid + ")(A;OICI;FRFX;;;BU)";
}

bool CreatePrivateFolder(const std::string& given) {
  std::string path = given;
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (path.empty()) return false;
  if (IsFolder(path)) return true;
  // Parents as the system makes them (the common application-data folder
  // normally exists).
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '\\' && path[i] != '/') continue;
    const std::string parent = path.substr(0, i);
    if (parent.size() <= 2 || parent.back() == ':' || IsFolder(parent)) continue;
    if (!CreateDirectoryA(parent.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  // A protected access list of its own, inherited by the files in it: SYSTEM,
  // the Administrators and the creating user may change it, every user may
  // read it. Without it the folder would inherit the common application-data
  // folder's list, under which any user may add files.
  const std::string sid = OwnSid();
  if (sid.empty()) return false;
  const std::string sddl = PrivateFolderSddl(sid);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                            &attributes.lpSecurityDescriptor, nullptr)) {
    return false;
  }
  const bool made = CreateDirectoryA(path.c_str(), &attributes) != 0;
  const DWORD error = GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  if (!made) return error == ERROR_ALREADY_EXISTS && IsFolder(path);
  return true;
}

}  // namespace platform
