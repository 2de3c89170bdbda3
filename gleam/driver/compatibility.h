// Whether the firmware in the package may go onto the connected touchpad:
// identity must match exactly, the firmware version decides between a silent
// pass, a warning the user may override or answer, and a refusal.
#pragma once

#include "gleam/core/device_profile.h"

namespace gleam {

struct DriverRun;

// `device` is what the touchpad reports, `package` what the firmware package
// says about itself (both copies; neither is changed). True: go on with the
// update. A differing vendor ID, product ID, I2C identity (for an I2C
// package) or first version number refuses silently, whatever `override`
// says. Otherwise a version in the package's compatible list passes; any
// other version prints a warning and then passes with `override`, or asks
// the user (a message box in package mode, one key at the console otherwise).
[[nodiscard]] bool CheckFirmwareCompatibility(DriverRun& run, DeviceProfile device, DeviceProfile package,
                                              bool override);

// What the check decides, before any question: the first rule that decides.
enum class CompatibilityVerdict {
  kVendorIdDiffers,      // refused silently
  kProductIdDiffers,     // refused silently
  kI2cIdentityDiffers,   // refused silently (I2C package only)
  kMajorVersionDiffers,  // refused silently
  kListed,               // "Compatibility verified": passes
  kOlderVersion,         // warning, then the override option or the user decides
  kSameVersion,          // warning, ditto
  kNotInList,            // warning, ditto
};
CompatibilityVerdict ClassifyCompatibility(const DeviceProfile& device, const DeviceProfile& package);

// The lines the check prints: on a pass, and the warning before the
// question for kOlderVersion, kSameVersion and kNotInList (any other
// verdict gets the last).
extern const char kCompatibilityVerifiedLine[];
const char* VersionWarning(CompatibilityVerdict verdict);

}  // namespace gleam
