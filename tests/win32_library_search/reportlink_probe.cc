// Looks for the touchpad once through ReportLink.dll, which then loads the
// HID and device-setup libraries, and tells where the HID library came from.
// Exits 0 when it came from the system folder, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "build_config.h"
#include "reportlink/report_link.h"

int main() {
  ReportLink link;
  const int result = link.ConnectToDevice(gleam::build::kVeltorVendorId, 0xE000);
  std::printf("connect: %d\n", result);
  // A 32-bit program under WOW64 gets its system libraries from the 32-bit
  // system folder, which Windows names by its own path there.
  wchar_t system[MAX_PATH] = {};
  BOOL wow64 = FALSE;
  const UINT n = IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? GetSystemWow64DirectoryW(system, MAX_PATH)
                                                                      : GetSystemDirectoryW(system, MAX_PATH);
  int status = 0;
  for (const wchar_t* name : {L"hid.dll", L"setupapi.dll"}) {
    HMODULE module = GetModuleHandleW(name);
    wchar_t path[MAX_PATH] = {};
    if (module == nullptr || GetModuleFileNameW(module, path, MAX_PATH) == 0) {
      std::printf("%ls: not loaded\n", name);
      status = 1;
      continue;
    }
    // The system folder, then the name: nothing else in between. Wine names
    // the 32-bit system folder "system32" in a WOW64 program too.
    const auto in = [&](const wchar_t* folder, UINT length) {
      return length > 0 && length < MAX_PATH && _wcsnicmp(path, folder, length) == 0 && path[length] == L'\\' &&
             _wcsicmp(path + length + 1, name) == 0;
    };
    wchar_t plain[MAX_PATH] = {};
    const bool fromSystem = in(system, n) || in(plain, GetSystemDirectoryW(plain, MAX_PATH));
    std::printf("%ls: %ls%s\n", name, path, fromSystem ? " (the system folder)" : "");
    if (!fromSystem) status = 1;
  }
  return status;
}
