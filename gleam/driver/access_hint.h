// The hint for a user who may not open the touchpad's HID interface: on
// Linux the hidraw nodes belong to root unless the udev rule installed with
// the program gives them to the user.
#pragma once

#include <string>

namespace gleam {

struct DriverRun;

// The line (without its line end) that tells the user how to get access to
// the HID interface at `path`; empty where the build has no such hint
// (Windows, where the touchpad's collection opens for every user).
std::string AccessHint(const std::string& path);

// After a connect of the run's link failed: when every HID interface the
// search found refused to open for lack of permission, gives the hint on the
// errors channel (standard error), once per run.
void HintAtDeniedAccess(DriverRun& run);

}  // namespace gleam
