// Single-instance lock on Linux: a Unix socket bound to a name in the abstract
// namespace. Only one socket can hold a name, and the kernel frees the name
// when the last descriptor closes, so however the process ends (a crash or
// SIGKILL included) no stale lock is left behind.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/posix/posix_services.h"

namespace platform {

namespace {

class PosixInstanceLock : public InstanceLock {
 public:
  InstanceLockResult Acquire(const std::string& name) override {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace. The name is not
    // terminated; its length is part of the address.
    if (name.empty() || name.size() > sizeof address.sun_path - 1) {
      errno = ENAMETOOLONG;
      return InstanceLockResult::kFailed;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    // Close-on-exec: a program this process starts must not keep the lock.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return InstanceLockResult::kFailed;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return error == EADDRINUSE ? InstanceLockResult::kAlreadyExists : InstanceLockResult::kFailed;
    }
    // The descriptor is deliberately never closed: the lock is held until the
    // process ends.
    return InstanceLockResult::kAcquired;
  }
};

}  // namespace

std::unique_ptr<InstanceLock> CreatePosixInstanceLock() { return std::make_unique<PosixInstanceLock>(); }

}  // namespace platform
