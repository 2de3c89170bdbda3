// All platform services one run uses, so phases receive them in one piece and
// tests substitute fakes.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/console_input.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/keep_awake.h"
#include "platform/libraries.h"
#include "platform/own_version.h"
#include "platform/power.h"
#include "platform/records.h"

namespace platform {

struct Services {
  Clock* clock = nullptr;
  Power* power = nullptr;
  InstanceLock* instanceLock = nullptr;
  KeepAwake* keepAwake = nullptr;
  ConsoleInput* console = nullptr;
  Dialogs* dialogs = nullptr;
  Files* files = nullptr;
  // The per-machine state folder (platform/state_folder.h); null when the
  // machine has none.
  Files* stateFiles = nullptr;
  OwnVersion* ownVersion = nullptr;
  Records* records = nullptr;      // the package variant's log file and inventory
  Libraries* libraries = nullptr;  // firmware plug-ins
};

// The operating system's implementations, owned by the returned object.
class SystemServices {
 public:
  virtual ~SystemServices() = default;
  virtual Services& services() = 0;
};

std::unique_ptr<SystemServices> CreateSystemServices();

// The real clock on its own (the device-link library needs only this one).
Clock& SystemClock();

}  // namespace platform
