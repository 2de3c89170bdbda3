// Start-up of a run: from the single-instance check to the loaded firmware
// image.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gleam/core/result_codes.h"
#include "gleam/driver/failure.h"

namespace platform {
class OwnVersion;
}

namespace gleam {

struct DriverRun;

// The single-instance lock's system-wide name.
inline constexpr const char* kInstanceLockName = "QUILL_FlashUtil";

struct StartUpOutcome {
  bool proceed = true;  // false: the process ends with `exitStatus`, without the final report
  int exitStatus = 0;
  ResultCode code = UPD_err_none;  // of an ending that is a failure (another instance, low battery)
};

// Steps up to the banner: single instance, power check, keep-awake, the
// command line, the output channels, the banner. An early ending (another
// instance, low battery, "/?") prints its own lines and gives the status.
StartUpOutcome RunStartUp(DriverRun& run, const std::vector<std::string>& args);

// The program's own version as "a.b.c.d"; "0.0.0.0" when it cannot be read.
std::string OwnVersionText(platform::OwnVersion& version);

// The banner with the version text.
void PrintBanner(std::ostream& console, const std::string& versionText);

// The firmware plug-in search, then the device identity (plug-in IDs or the
// ID-set options) and the bootloader IDs. Returns the search's failure
// (UPD_err_none when there is none), which does not end the run.
ResultCode ChoosePackageAndIdentity(DriverRun& run);

// Chooses and loads the firmware image: the plug-in's lines, the named
// file, or a file picked in the dialog; parses it and fills the package
// profile from its information block. The file is read whole through the
// files service (at most kMaxFirmwareFileBytes). A named file that is not
// there leads to the dialog; one that is there but cannot be read, is no
// regular file or is larger than the bound ends the run as an image that
// does not parse, with one line on standard error that starts with
// `programName` and says why. A failure (no restart advised: nothing has
// reached the touchpad) ends the run; the end sequence and the final report
// follow.
Status LoadFirmwareImage(DriverRun& run, const std::string& programName);

// Device identity: fills the device profile from the plug-in's IDs or from
// the ID-set options, and the bootloader IDs. Runs during start-up, after the
// plug-in search and before the image is loaded.
void ChooseDeviceIdentity(DriverRun& run);

}  // namespace gleam
