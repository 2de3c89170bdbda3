// System-wide single-instance lock, held until the process ends.
#pragma once

#include <string>

namespace platform {

enum class InstanceLockResult {
  kAcquired,       // this process now holds the lock
  kAlreadyExists,  // another process holds it
  kFailed,         // the lock could not be created for another reason
};

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // Creates and takes the named lock. The kernel releases it when the
  // process ends, however it ends.
  virtual InstanceLockResult Acquire(const std::string& name) = 0;
};

}  // namespace platform
