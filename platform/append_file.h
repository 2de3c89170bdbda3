// A file from outside that the program appends to: the exchange capture.
// Opened the one way outside files are opened (posix/outside_file.h,
// win32/outside_file_win32.h): created when missing, a final link followed
// only when it belongs to root or the running user, never waiting, kept
// only when it is a regular file on a disk.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` for appending, creating it with the rights of any new file
  // (0666 less the umask on POSIX systems). False with `reason` saying why
  // (the C library's words for the common failures, as a stream once told
  // them).
  bool Open(const std::string& path, std::string* reason);
  // Writes all of `bytes`, in one write where the system allows. False when
  // a write failed; `reason` (when given) then says why.
  bool Write(const std::string& bytes, std::string* reason = nullptr);
  bool isOpen() const { return handle_ != kNone; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // the descriptor, or the Windows handle
};

}  // namespace platform
