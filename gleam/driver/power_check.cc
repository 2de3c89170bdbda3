/*
 * Decides by a chain of early returns whether the run may go on: a reading that is good enough
 * ends the check, and one that is not prints a line and leads to the next test. The two wrappers
 * pass the run's power source and console and differ only in the form, which picks the wording and
 * the number base.
 */
#include "gleam/driver/power_check.h"

#include <cstdint>
#include <ios>
#include <ostream>

#include "gleam/driver/driver_run.h"
#include "platform/power.h"

namespace gleam {

namespace {

// The text on either side of each printed number. Nothing is added between them, so flag 0 comes
// out as "Battery Flag:0Not High...".
struct PowerTexts {
  const char* acBefore;
  const char* acAfter;
  const char* flagBefore;
  const char* flagAfter;
  const char* lifeBefore;
  const char* lifeAfter;
};

constexpr PowerTexts kStartUpTexts = {
    "WARNING AC: ",
    " AC Power not Online",
    "WARNING Battery Flag:",
    "Not High battery capacity remaining or Not Charging",
    "CRITICAL ERROR Battery LifeTime: ",
    "Less than 20 minutes of battery life remaining",
};

constexpr PowerTexts kBeforeFormattingTexts = {
    "AC: ",
    " AC Power not Online",
    "Battery Flag:",
    "Not High battery capacity remaining or Not Charging",
    "CRITICAL ERROR - Battery LifeTime: ",
    "Less than 20 minutes of battery life remaining",
};

}  // namespace

bool PowerIsSufficient(platform::Power& power, std::ostream& console, PowerCheckForm form) {
  platform::PowerStatus status;
  // A failed query lets the run go on, and status is read only after a successful one.
  if (!power.Query(&status)) return true;
  if (status.acLineStatus != 0) return true;

  const bool startUp = form == PowerCheckForm::kStartUp;
  const PowerTexts& t = startUp ? kStartUpTexts : kBeforeFormattingTexts;
  // The start-up lines are in decimal; before formatting the console keeps
  // whatever base the discovery output left it in.
  if (startUp) console << std::dec;

  // The cast makes the stream print a number even where the field is a character type.
  console << t.acBefore << static_cast<unsigned>(status.acLineStatus) << t.acAfter << std::endl;
  if (status.batteryFlag != 0) return true;
  console << t.flagBefore << static_cast<unsigned>(status.batteryFlag) << t.flagAfter << std::endl;
  if (status.batteryLifeTime >= kMinimumBatteryLifeSeconds) return true;
  console << t.lifeBefore << static_cast<std::uint32_t>(status.batteryLifeTime) << t.lifeAfter << std::endl;
  return false;
}

bool CheckPowerAtStartUp(DriverRun& run) {
  return PowerIsSufficient(run.sys.power, run.out.console(), PowerCheckForm::kStartUp);
}

bool CheckPowerBeforeFormatting(DriverRun& run) {
  return PowerIsSufficient(run.sys.power, run.out.console(), PowerCheckForm::kBeforeFormatting);
}

}  // namespace gleam
