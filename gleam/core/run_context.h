// What every layer of a run shares: the platform services, the output
// channels, the settings, the outcome and the two profiles. The driver's own
// marks, the image and the device link live in its run state
// (gleam/driver/driver_run.h). Working buffers are not kept here: each
// belongs to the step that uses it and is passed on explicitly.
#pragma once

#include <cstdint>

#include "gleam/core/channels.h"
#include "gleam/core/device_profile.h"
#include "gleam/core/result_codes.h"
#include "gleam/core/settings.h"
#include "platform/services.h"

namespace gleam {

struct RunContext {
  RunContext(platform::Services& services, Channels& channels) : sys(services), out(channels) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  platform::Services& sys;
  Channels& out;
  Settings settings;

  // Outcome.
  ResultCode code = UPD_err_none;
  std::int32_t exitValue = 0;
  bool restartAdvised = false;
  bool updateVerified = false;

  DeviceProfile packageProfile;
  DeviceProfile deviceProfile;

  // Records the result code only.
  void Record(ResultCode c) { code = c; }
  // Records the result code of a failure that also advises a restart.
  void Fail(ResultCode c) {
    code = c;
    restartAdvised = true;
  }
};

}  // namespace gleam
