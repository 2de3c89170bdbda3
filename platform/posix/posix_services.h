// The POSIX implementations, one factory per service (used by
// CreateSystemServices and by the tests of each service).
#pragma once

#include <memory>

#include "platform/services.h"

namespace platform {

std::unique_ptr<InstanceLock> CreatePosixInstanceLock();
// Reads /sys/class/power_supply, or the folder named by the environment
// variable GLEAM_POWER_SUPPLY_DIR (looked up at every query).
std::unique_ptr<Power> CreatePosixPower();
std::unique_ptr<KeepAwake> CreatePosixKeepAwake();
std::unique_ptr<ConsoleInput> CreatePosixConsoleInput();
// The console fallback of the dialogs reads its answers through `console`.
std::unique_ptr<Dialogs> CreatePosixDialogs(ConsoleInput& console);
std::unique_ptr<OwnVersion> CreatePosixOwnVersion();

}  // namespace platform
