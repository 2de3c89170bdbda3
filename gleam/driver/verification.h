// Verification: the phase after the update's reset.
#pragma once

#include "gleam/driver/discovery.h"
#include "gleam/driver/failure.h"

namespace gleam {

struct DriverRun;

// What verification found.
struct Verification {
  // The touchpad did not come back: it stays in its bootloader, whose
  // validation of the written image is then the proof.
  bool leftInBootloader = false;
};

// Reconnects and reads back the firmware IDs, for the touchpad `found` at
// discovery, with `accessOffset` as the update used it. The end sequence
// follows, however it ends.
Expected<Verification> RunVerification(DriverRun& run, const Discovery& found, const AccessOffset& accessOffset);

}  // namespace gleam
