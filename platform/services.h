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

// Every service a run needs is a reference: each platform (and the test
// doubles) provides all of them. Only the state folder is optional.
struct Services {
  Clock& clock;
  Power& power;
  InstanceLock& instanceLock;
  KeepAwake& keepAwake;
  ConsoleInput& console;
  Dialogs& dialogs;
  Files& files;
  // The per-machine state folder (platform/state_folder.h); null when the
  // machine has none.
  Files* stateFiles = nullptr;
  OwnVersion& ownVersion;
  Records& records;      // the package variant's log file and inventory
  Libraries& libraries;  // firmware plug-ins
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
