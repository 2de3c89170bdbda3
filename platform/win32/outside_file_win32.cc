#include "platform/win32/outside_file_win32.h"

#include <windows.h>
#include <aclapi.h>

#include "platform/win32/win32_trust.h"

namespace platform {
namespace win32 {

namespace {

HANDLE Refuse(ReadRefusal why, const std::string& words, ReadRefusal* refusal, std::string* reason) {
  RefuseRead(why, words, refusal, reason);
  return INVALID_HANDLE_VALUE;
}

// A failure with the system's code, which stays the last error.
HANDLE Fail(ReadRefusal why, DWORD code, ReadRefusal* refusal, std::string* reason) {
  Refuse(why, "error " + std::to_string(code), refusal, reason);
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// An open of `path` that failed with `code`.
HANDLE OpenFailed(const std::string& path, DWORD code, ReadRefusal* refusal, std::string* reason) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return Fail(ReadRefusal::kMissing, code, refusal, reason);
  }
  if (code == ERROR_PIPE_BUSY) {
    return Refuse(ReadRefusal::kNotRegularFile, "it is a pipe, not a regular file", refusal, reason);
  }
  // A folder opened without backup semantics answers "access denied".
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Refuse(ReadRefusal::kNotRegularFile, "it is a folder, not a regular file", refusal, reason);
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  return Fail(ReadRefusal::kCannotOpen, code, refusal, reason);
}

// What stands behind the open handle `h` when it is no file on a disk, or
// is a folder or a device, in words; "" for a file to use, or with
// `*lookError` set when it could not be looked at. `info` gets what the
// system tells of the file.
std::string WhatIsNoFile(HANDLE h, BY_HANDLE_FILE_INFORMATION* info, DWORD* lookError) {
  *lookError = 0;
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_PIPE) return "it is a pipe, not a regular file";
  if (type == FILE_TYPE_CHAR) return "it is a device, not a regular file";
  if (type != FILE_TYPE_DISK) return "it is not a regular file";
  if (!GetFileInformationByHandle(h, info)) {
    *lookError = GetLastError();
    return "";
  }
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is a folder, not a regular file";
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return "it is a device, not a regular file";
  return "";
}

// True when the reparse point opened as `h` leads to another name (a
// symbolic link, a mount point), as opposed to one that only stores the
// file's own contents in its own way. One whose tag cannot be read counts
// as a link.
bool LeadsElsewhere(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

// True when the link opened as `link` itself belongs to SYSTEM, the
// Administrators or this user. The owner is read from the same object,
// opened once more through its handle (not its name) for reading its
// security information; who is trusted is settled by TrustedOwner, as for
// the files of the machine's own folder.
bool LinkOwnerTrusted(HANDLE link) {
  HANDLE control = ReOpenFile(link, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              FILE_FLAG_OPEN_REPARSE_POINT);
  if (control == INVALID_HANDLE_VALUE) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool read = GetSecurityInfo(control, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                    nullptr, &descriptor) == ERROR_SUCCESS;
  const bool trusted = read && TrustedOwner(owner);
  if (descriptor != nullptr) LocalFree(descriptor);
  CloseHandle(control);
  return trusted;
}

}  // namespace

HANDLE OpenOutsideFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, FinalLink link,
                       ReadRefusal* refusal, std::string* reason) {
  access |= FILE_READ_ATTRIBUTES;
  // Without FILE_SHARE_DELETE the name can be neither removed nor renamed
  // while the handle is open: a link that is looked at below is the one
  // that is followed.
  share &= ~static_cast<DWORD>(FILE_SHARE_DELETE);
  HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenFailed(path, GetLastError(), refusal, reason);
  // Checks the file opened as `file`; closes it when it is not to be used.
  const auto check = [&](HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    DWORD lookError = 0;
    const std::string words = WhatIsNoFile(file, info, &lookError);
    if (words.empty() && lookError == 0) return true;
    CloseHandle(file);
    if (!words.empty()) {
      Refuse(ReadRefusal::kNotRegularFile, words, refusal, reason);
    } else {
      Fail(ReadRefusal::kCannotOpen, lookError, refusal, reason);
    }
    return false;
  };
  BY_HANDLE_FILE_INFORMATION info{};
  if (!check(h, &info)) return INVALID_HANDLE_VALUE;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    if (refusal != nullptr) *refusal = ReadRefusal::kNone;
    return h;
  }
  if (LeadsElsewhere(h)) {
    if (link != FinalLink::kFollowOwn) {
      CloseHandle(h);
      return Refuse(ReadRefusal::kNotRegularFile, "it is a symbolic link, which is not followed", refusal, reason);
    }
    if (!LinkOwnerTrusted(h)) {
      CloseHandle(h);
      return Refuse(ReadRefusal::kNotRegularFile, "it is a symbolic link of another user, which is not followed",
                    refusal, reason);
    }
  }
  // The link followed (or a file stored as a reparse point opened for what
  // it holds), while `h` keeps the name as it was looked at.
  HANDLE target = CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (target == INVALID_HANDLE_VALUE) return OpenFailed(path, code, refusal, reason);
  if (!check(target, &info)) return INVALID_HANDLE_VALUE;
  if (refusal != nullptr) *refusal = ReadRefusal::kNone;
  return target;
}

}  // namespace win32
}  // namespace platform
