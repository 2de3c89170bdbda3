/*
 * Appends strings to a file through one Win32 handle, kept as an integer in the object from a
 * successful Open until the destructor closes it. Write needs that Open first, and both report
 * failures through the same error wording.
 */
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/append_file.h"
#include "platform/files.h"
#include "platform/win32/outside_file_win32.h"

namespace platform {

namespace {

// The C library's words for the open failures it names (as the stream that
// once opened such files told them); others in words of their own.
std::string OpenFailureText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return std::strerror(ENOENT);
    // A file that another process has locked or opened without sharing reads the same as one
    // without rights.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return std::strerror(EACCES);
    default: return "it cannot be written";
  }
}

}  // namespace

AppendFile::~AppendFile() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool AppendFile::Open(const std::string& path, std::string* reason) {
  ReadRefusal why = ReadRefusal::kNone;
  std::string words;
  // Append access without general write access puts each write at the file's current end, so other
  // writers' bytes are not overwritten. OPEN_ALWAYS keeps existing contents and creates a missing
  // file.
  HANDLE h = win32::OpenOutsideFile(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                    win32::FinalLink::kFollowOwn, &why, &words);
  if (h == INVALID_HANDLE_VALUE) {
    if (reason != nullptr) *reason = why == ReadRefusal::kNotRegularFile ? words : OpenFailureText(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool AppendFile::Write(const std::string& bytes, std::string* reason) {
  std::size_t done = 0;
  // WriteFile may take only part: if 4 of 10 bytes go out, the next call sends 6 from offset 4.
  // After a failure, bytes already written stay in the file.
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                   &written, nullptr) ||
        written == 0) {
      if (reason != nullptr) *reason = OpenFailureText(GetLastError());
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace platform
