// Verification: the phase after the update's reset.
#pragma once

namespace gleam {

struct DriverRun;

// Reconnects and reads back the firmware IDs. Always continues with the end
// sequence.
void RunVerification(DriverRun& run);

}  // namespace gleam
