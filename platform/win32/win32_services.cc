// The operating system's services on Windows.
#include <windows.h>
// After windows.h:
#include <commdlg.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "platform/services.h"
#include "platform/standard_input.h"
#include "platform/state_folder.h"
#include "platform/win32/system_library.h"

namespace platform {

namespace {

class Win32Clock : public Clock {
 public:
  void SleepMs(std::uint32_t ms) override { Sleep(ms); }
  std::uint64_t MonotonicMs() override { return GetTickCount64(); }
  UtcTime NowUtc() override {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return UtcTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }
};

class Win32Power : public Power {
 public:
  bool Query(PowerStatus* status) override {
    SYSTEM_POWER_STATUS s;
    if (!GetSystemPowerStatus(&s)) return false;
    status->acLineStatus = s.ACLineStatus;
    status->batteryFlag = s.BatteryFlag;
    status->batteryLifeTime = static_cast<std::uint32_t>(s.BatteryLifeTime);
    return true;
  }
};

class Win32InstanceLock : public InstanceLock {
 public:
  InstanceLockResult Acquire(const std::string& name) override {
    // The handle is never closed: the mutex is held until the process ends.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    if (mutex == nullptr) return InstanceLockResult::kFailed;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);  // not ours: another process created it
      SetLastError(ERROR_ALREADY_EXISTS);
      return InstanceLockResult::kAlreadyExists;
    }
    return InstanceLockResult::kAcquired;
  }
};

class Win32KeepAwake : public KeepAwake {
 public:
  bool Request(std::uint32_t flags) override {
    return SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags)) != 0;
  }
};

// True when standard input is an interactive console (not a file, a pipe or
// the NUL device).
bool StdinIsConsole() {
  const intptr_t os = _get_osfhandle(_fileno(stdin));
  if (os == -1 || os == -2) return false;
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(os), &mode) != 0;
}

class Win32ConsoleInput : public ConsoleInput {
 public:
  bool ReadLine(std::string* line) override { return ReadStandardInputLine(line); }

  int ReadKey(bool echo) override {
    std::cout.flush();  // the prompt must be visible before the wait
    if (StdinIsConsole()) {
      // A function or arrow key arrives as two codes (0 or 0xE0, then the
      // key); each counts as a key here.
      const int c = echo ? _getche() : _getch();
      return c == EOF ? -1 : (c & 0xFF);
    }
    // Not a console: a key is the next byte.
    return ReadStandardInputByte(echo);
  }
};

class Win32Dialogs : public Dialogs {
 public:
  bool OpenFirmwareFile(std::string* path) override {
    char name[260] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = nullptr;
    ofn.lpstrFilter = "All\0*.*\0Hex file\0*.HEX\0\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    // From the system folder at the first use (see system_library.h).
    static const auto openFileName =
        SystemFunction<decltype(&GetOpenFileNameA)>(LoadSystemLibrary(L"comdlg32.dll"), "GetOpenFileNameA");
    if (openFileName == nullptr || !openFileName(&ofn) || name[0] == '\0') return false;
    *path = name;
    return true;
  }

  MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                                  MessageBoxButtons buttons) override {
    const UINT type = buttons == MessageBoxButtons::kYesNo ? MB_YESNO : MB_OK;
    static const auto messageBox =
        SystemFunction<decltype(&MessageBoxA)>(LoadSystemLibrary(L"user32.dll"), "MessageBoxA");
    if (messageBox == nullptr) return MessageBoxAnswer::kFailed;
    switch (messageBox(nullptr, text.c_str(), caption.c_str(), type)) {
      case IDOK: return MessageBoxAnswer::kOk;
      case IDYES: return MessageBoxAnswer::kYes;
      case IDNO: return MessageBoxAnswer::kNo;
      default: return MessageBoxAnswer::kFailed;
    }
  }
};

// The version library's functions, from the system folder (see
// system_library.h); null pointers when it cannot be loaded.
struct VersionLibrary {
  VersionLibrary() {
    const HMODULE library = LoadSystemLibrary(L"version.dll");
    infoSize = SystemFunction<decltype(&GetFileVersionInfoSizeA)>(library, "GetFileVersionInfoSizeA");
    info = SystemFunction<decltype(&GetFileVersionInfoA)>(library, "GetFileVersionInfoA");
    queryValue = SystemFunction<decltype(&VerQueryValueA)>(library, "VerQueryValueA");
  }
  bool usable() const { return infoSize != nullptr && info != nullptr && queryValue != nullptr; }

  decltype(&GetFileVersionInfoSizeA) infoSize = nullptr;
  decltype(&GetFileVersionInfoA) info = nullptr;
  decltype(&VerQueryValueA) queryValue = nullptr;
};

// The file version from the version resource of the program's own file.
class Win32OwnVersion : public OwnVersion {
 public:
  bool Read(std::array<std::uint16_t, 4>* parts) override {
    // Loaded at the first read, and kept until the process ends.
    static const VersionLibrary version;
    if (!version.usable()) return false;
    char file[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, file, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    DWORD ignored = 0;
    const DWORD size = version.infoSize(file, &ignored);
    if (size == 0) return false;
    std::vector<char> data(size);
    if (!version.info(file, 0, size, data.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!version.queryValue(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
      return false;
    }
    *parts = {HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
              LOWORD(info->dwFileVersionLS)};
    return true;
  }
};

class Win32SystemServices : public SystemServices {
 public:
  Win32SystemServices()
      : files_(CreateSystemFiles("")),
        stateFiles_(CreateStateFolderFiles(StateFolderPath())),
        records_(CreateSystemRecords("")),
        libraries_(CreateSystemLibraries()),
        services_{.clock = SystemClock(),
                  .power = power_,
                  .instanceLock = instanceLock_,
                  .keepAwake = keepAwake_,
                  .console = console_,
                  .dialogs = dialogs_,
                  .files = *files_,
                  .stateFiles = stateFiles_.get(),
                  .ownVersion = ownVersion_,
                  .records = *records_,
                  .libraries = *libraries_} {}
  Services& services() override { return services_; }

 private:
  Win32Power power_;
  Win32InstanceLock instanceLock_;
  Win32KeepAwake keepAwake_;
  Win32ConsoleInput console_;
  Win32Dialogs dialogs_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Files> stateFiles_;
  Win32OwnVersion ownVersion_;
  std::unique_ptr<Records> records_;
  std::unique_ptr<Libraries> libraries_;
  Services services_;
};

}  // namespace

Clock& SystemClock() {
  static Win32Clock clock;
  return clock;
}

std::unique_ptr<SystemServices> CreateSystemServices() { return std::make_unique<Win32SystemServices>(); }

}  // namespace platform
