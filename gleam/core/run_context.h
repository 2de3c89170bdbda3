// What every layer of a run shares: the platform services, the output
// channels, the settings, the outcome and the two profiles. The driver's
// own state (the image, the device link, the report) lives in its run state
// (gleam/driver/driver_run.h); what one phase finds and the next one needs
// is handed on between them as values. Working buffers are not kept here:
// each belongs to the step that uses it and is passed on explicitly.
#pragma once

#include <cstdint>

#include "gleam/core/channels.h"
#include "gleam/core/device_profile.h"
#include "gleam/core/reasons.h"
#include "gleam/core/result_codes.h"
#include "gleam/core/settings.h"
#include "platform/services.h"

namespace gleam {

// How the run ended, as the final report, the exit status and the records
// tell it. Written by the driver's phase loop and its end sequence only.
struct RunOutcome {
  ResultCode code = UPD_err_none;
  std::int32_t exitValue = 0;
  bool restartAdvised = false;
  bool updateVerified = false;
  Reason reason;  // of the failure that ended the run
};

struct RunContext {
  RunContext(platform::Services& services, Channels& channels) : sys(services), out(channels) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  platform::Services& sys;
  Channels& out;
  Settings settings;  // start-up
  RunOutcome outcome;

  DeviceProfile packageProfile;  // the package phase: the plug-in or the image's information block
  DeviceProfile deviceProfile;   // discovery: the identity chosen, then what the touchpad told
};

}  // namespace gleam
