// The phases of a run after start-up. Each works on the run context; a phase
// that ends the run returns false, and the caller goes on with the end
// sequence, which runs exactly once.
#pragma once

#include <cstdint>

#include "gleam/protocol/feature_report.h"

namespace gleam {

struct DriverRun;

// Device identity: fills the device profile from the plug-in's IDs or from
// the ID-set options, and the bootloader IDs. Runs during start-up, after the
// plug-in search and before the image is loaded.
void ChooseDeviceIdentity(DriverRun& run);

// Discovery and connection: creates the run's link, finds the touchpad (or
// its bootloader), checks the bootloader version, settles the I2C identity,
// looks for a personality file, reads the access offset and checks
// compatibility. False when the run ends.
[[nodiscard]] bool RunDiscovery(DriverRun& run);

// The update: confirmation, factory configuration, bootloader entry, power
// check, format, write, flush, validate, reset. False when the run ends.
[[nodiscard]] bool RunUpdate(DriverRun& run);

// Verification after the reset: reconnect and read back the firmware IDs.
// Always continues with the end sequence.
void RunVerification(DriverRun& run);

// The end sequence: reset a bootloader left open, reconnect, write back
// FeedConfig1, delete this run's personality file after a clean success,
// disconnect.
void RunEndSequence(DriverRun& run);

// The final report; returns the process exit status.
int RunFinalReport(DriverRun& run);

}  // namespace gleam
