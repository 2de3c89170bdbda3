// The run log file and the package inventory on Windows: appends through
// the one way of opening files from outside (win32/outside_file_win32.h),
// CreateDirectoryA, the file-system redirection of 32-bit programs and the
// registry under HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <new>

#include "platform/files.h"
#include "platform/records.h"
#include "platform/win32/outside_file_win32.h"

namespace platform {

namespace {

using Wow64DisableFn = BOOL(WINAPI*)(PVOID*);
using Wow64RevertFn = BOOL(WINAPI*)(PVOID);
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);

// Looked up at run time: the functions are missing on older or 32-bit
// systems.
FARPROC Kernel32Function(const char* name) {
  // GetModuleHandleA takes no reference on the module, so there is nothing to free afterwards.
  HMODULE kernel = GetModuleHandleA("kernel32");
  return kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
}

// The open failures that the C library tells as ENOENT, which the run log
// takes for a missing folder to create.
bool MissingFolder(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return true;
    default: return false;
  }
}

// A missing function or a failed query counts as "no"; the registry methods then open their keys
// without KEY_WOW64_64KEY.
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
  // In double-byte code pages a trail byte can equal the backslash (0x5C), so a path scan has to
  // step over the byte after a lead byte.
  bool IsLeadByte(unsigned char c) const override { return IsDBCSLeadByte(c) != 0; }

  // Redirection is switched per thread: RevertFsRedirection must run on the same thread, with the
  // state stored here. On false, *state is left untouched and there is nothing to revert.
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
    return AppendTellingWhy(path, bytes, nullptr);
  }

  // The log is a path the user names: a final link (a reparse point that
  // leads elsewhere) of their own, SYSTEM's or the Administrators' is
  // followed, another user's is not. Only a file on a disk is appended to:
  // a pipe in the log's place would hang the run when nobody reads it, and
  // a device (NUL, CON, COM1) is no log.
  AppendResult AppendTellingWhy(const std::string& path, const std::string& bytes, std::string* refusal) override {
    if (refusal != nullptr) refusal->clear();
    ReadRefusal why = ReadRefusal::kNone;
    std::string words;
    HANDLE file = win32::OpenOutsideFile(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                         win32::FinalLink::kFollowOwn, &why, &words);
    if (file == INVALID_HANDLE_VALUE) {
      if (why == ReadRefusal::kNotRegularFile) {
        if (refusal != nullptr) *refusal = words;
        return AppendResult::kRefused;
      }
      return MissingFolder(GetLastError()) ? AppendResult::kMissingFolder : AppendResult::kFailed;
    }
    // Binary: the caller has put carriage returns before the line feeds.
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      const std::size_t left = bytes.size() - done;
      const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
      DWORD written = 0;
      ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written != 0;
      done += written;
    }
    ok = CloseHandle(file) && ok;
    return ok ? AppendResult::kWritten : AppendResult::kFailed;
  }

  // Makes the last folder of the path only; a missing parent, or a folder that already exists,
  // gives false.
  bool CreateFolder(const std::string& path) override { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

  bool ReadWholeFile(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) override {
    data->clear();
    const std::string path = workingFolder_.empty() ? name : workingFolder_ + "\\" + name;
    // Whatever stands at the name is opened as itself: a link is never
    // followed (the file lies in the working folder, it is no path the user
    // names), and only a file on a disk is read; anything else (a device,
    // a pipe, a folder) counts as missing.
    HANDLE file = win32::OpenOutsideFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, win32::FinalLink::kRefuse,
                                         nullptr, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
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
    // A 32-bit program on 64-bit Windows would otherwise be sent to the separate 32-bit view of
    // the registry. ReadMachineDefaultValue picks its view the same way, so it finds what is
    // stored here.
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
    // The null value name means the key's default value; the null buffer asks for its type and
    // size alone.
    LONG r = RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size);
    bool ok = r == ERROR_SUCCESS && type == REG_SZ;
    if (ok) {
      // The size includes any stored terminating zero: "abc" written by SetMachineDefaultValue
      // comes back as 4 bytes, the last one zero.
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

// Windows keeps the command line as one unsplit string, so quotes and spacing survive as they were
// given.
std::string OwnCommandLine(int /*argc*/, char** /*argv*/) {
  const char* line = GetCommandLineA();
  return line != nullptr ? line : "";
}

}  // namespace platform
