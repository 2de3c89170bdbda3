#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/append_file.h"
#include "platform/posix/outside_file.h"

namespace platform {

AppendFile::~AppendFile() {
  if (handle_ != kNone) close(static_cast<int>(handle_));
}

bool AppendFile::Open(const std::string& path, std::string* reason) {
  posix::OutsideFile opened;
  std::string why;
  if (!opened.Open(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT, posix::FinalLink::kFollowOwn, nullptr, &why, 0666)) {
    if (reason != nullptr) *reason = why;
    return false;
  }
  handle_ = opened.Release();
  return true;
}

bool AppendFile::Write(const std::string& bytes, std::string* reason) {
  errno = 0;
  if (posix::WriteAll(static_cast<int>(handle_), bytes.data(), bytes.size())) return true;
  if (reason != nullptr) *reason = errno != 0 ? std::strerror(errno) : "it cannot be written";
  return false;
}

}  // namespace platform
