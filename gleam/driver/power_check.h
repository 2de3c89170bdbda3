// The battery check, made at start-up and once more after the touchpad has
// entered its bootloader, just before anything is erased.
#pragma once

#include <ostream>

namespace platform {
class Power;
}

namespace gleam {

struct DriverRun;

// Lifetimes below this many seconds stop the run.
inline constexpr unsigned kMinimumBatteryLifeSeconds = 1200;

enum class PowerCheckForm {
  kStartUp,           // "WARNING AC: ..." lines, numbers in decimal
  kBeforeFormatting,  // "AC: ..." lines, numbers in the console's current base
};

// Queries the power status and prints the warnings of `form` on `console`.
// Only when the query succeeds and the machine is off mains (AC line status
// 0): the AC warning; then, only when the battery flag is exactly 0, the
// battery warning; then, only when the remaining life time is below 1200 s,
// the critical line. True unless that last line was printed (the run must
// stop). An unknown life time (all bits set) is not below 1200.
bool PowerIsSufficient(platform::Power& power, std::ostream& console, PowerCheckForm form);

// Start-up form on the run's console. False when the battery is too low:
// the run ends with UPD_err_low_battery and the process with 1603.
[[nodiscard]] bool CheckPowerAtStartUp(DriverRun& run);

// Second form, after bootloader entry. False when the battery is too low:
// the run ends with UPD_err_low_battery (restartAdvised unchanged).
[[nodiscard]] bool CheckPowerBeforeFormatting(DriverRun& run);

}  // namespace gleam
