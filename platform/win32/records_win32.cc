// The run log file and the package inventory on Windows: stdio appends,
// CreateDirectoryA, the file-system redirection of 32-bit programs and the
// registry under HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/records.h"

namespace platform {

namespace {

using Wow64DisableFn = BOOL(WINAPI*)(PVOID*);
using Wow64RevertFn = BOOL(WINAPI*)(PVOID);
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);

// Looked up at run time: the functions are missing on older or 32-bit
// systems.
FARPROC Kernel32Function(const char* name) {
  HMODULE kernel = GetModuleHandleA("kernel32");
  return kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
}

bool RunsUnderWow64() {
  auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(Kernel32Function("IsWow64Process")));
  if (isWow64 == nullptr) return false;
  BOOL answer = FALSE;
  return isWow64(GetCurrentProcess(), &answer) && answer;
}

class Win32Records : public Records {
 public:
  explicit Win32Records(std::string workingFolder) : workingFolder_(std::move(workingFolder)) {}

  char FolderSeparator() const override { return '\\'; }
  bool IsLeadByte(unsigned char c) const override { return IsDBCSLeadByte(c) != 0; }

  bool DisableFsRedirection(void** state) override {
    auto disable =
        reinterpret_cast<Wow64DisableFn>(reinterpret_cast<void*>(Kernel32Function("Wow64DisableWow64FsRedirection")));
    PVOID old = nullptr;
    if (disable == nullptr || !disable(&old)) return false;
    *state = old;
    return true;
  }

  void RevertFsRedirection(void* state) override {
    auto revert =
        reinterpret_cast<Wow64RevertFn>(reinterpret_cast<void*>(Kernel32Function("Wow64RevertWow64FsRedirection")));
    if (revert != nullptr) revert(state);
  }

  AppendResult Append(const std::string& path, const std::string& bytes) override {
    // Binary mode: the caller has put carriage returns before the line feeds.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "a+b");
    if (f == nullptr) return errno == ENOENT ? AppendResult::kMissingFolder : AppendResult::kFailed;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok ? AppendResult::kWritten : AppendResult::kFailed;
  }

  bool CreateFolder(const std::string& path) override { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

  bool ReadWholeFile(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) override {
    data->clear();
    const std::string path = workingFolder_.empty() ? name : workingFolder_ + "\\" + name;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Only a file on disk is read; anything else (a device, a pipe that a
    // link leads to) counts as missing. A folder does not open at all.
    if (GetFileType(file) != FILE_TYPE_DISK) {
      CloseHandle(file);
      return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
      CloseHandle(file);
      return true;  // no size: nothing is read
    }
    // A file larger than the caller takes is refused from its size: none of
    // it is read, nor memory asked for it.
    const auto fileSize = static_cast<unsigned long long>(size.QuadPart);
    if (fileSize > maxBytes || fileSize > 0xFFFFFFFFull) {
      CloseHandle(file);
      return false;
    }
    const DWORD length = static_cast<DWORD>(fileSize);
    try {
      data->resize(length);
    } catch (const std::bad_alloc&) {
      CloseHandle(file);
      return false;
    }
    DWORD got = 0;
    if (!ReadFile(file, data->data(), length, &got, nullptr)) got = 0;
    data->resize(got);
    CloseHandle(file);
    return true;
  }

  MachineValueResult SetMachineDefaultValue(const std::string& keyPath, const std::string& text) override {
    REGSAM access = KEY_SET_VALUE;
    if (RunsUnderWow64()) access |= KEY_WOW64_64KEY;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return MachineValueResult::kKeyFailed;
    }
    // The stored length counts the terminating zero.
    const LONG set = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return set == ERROR_SUCCESS ? MachineValueResult::kStored : MachineValueResult::kValueFailed;
  }

  bool ReadMachineDefaultValue(const std::string& keyPath, std::string* bytes) override {
    REGSAM access = KEY_QUERY_VALUE;
    if (RunsUnderWow64()) access |= KEY_WOW64_64KEY;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, access, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD size = 0;
    LONG r = RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size);
    bool ok = r == ERROR_SUCCESS && type == REG_SZ;
    if (ok) {
      bytes->assign(size, '\0');
      r = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(bytes->data()), &size);
      ok = r == ERROR_SUCCESS;
      bytes->resize(size);
    }
    RegCloseKey(key);
    return ok;
  }

 private:
  std::string workingFolder_;
};

}  // namespace

std::unique_ptr<Records> CreateSystemRecords(const std::string& workingFolder, const std::string& /*stateFolder*/) {
  return std::make_unique<Win32Records>(workingFolder);
}

std::string OwnCommandLine(int /*argc*/, char** /*argv*/) {
  const char* line = GetCommandLineA();
  return line != nullptr ? line : "";
}

}  // namespace platform
