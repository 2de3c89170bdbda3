/* A library planted under the name of a system library (version.dll,
 * hid.dll, setupapi.dll) beside the program and in its current folder. Were
 * it ever loaded, it would leave "<its own file>.ran" beside itself and end
 * the process at once with status 86, before the program could go on. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    WCHAR marker[MAX_PATH + 8];
    const DWORD n = GetModuleFileNameW(self, marker, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      lstrcatW(marker, L".ran");
      HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    TerminateProcess(GetCurrentProcess(), 86);
  }
  return TRUE;
}
