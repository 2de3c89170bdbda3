// The update: the phase after discovery.
#pragma once

#include <optional>

#include "gleam/driver/discovery.h"
#include "gleam/driver/factory_preservation.h"
#include "gleam/driver/failure.h"

namespace gleam {

struct DriverRun;

// What the update has done to the touchpad so far. Kept by the phase loop
// and filled as the update goes, so that the end sequence knows what to
// close even when the update ended part-way (or ran out of memory).
struct UpdateProgress {
  // From bootloader entry until the regular reset: every ending resets the
  // bootloader.
  bool resetPending = false;
  // Bootloader entry was asked for: the touchpad may be in its bootloader
  // until it is plugged in again (or the computer restarted).
  bool enteredBootloader = false;
  // The factory configuration was being restored into the image: the end
  // sequence writes FeedConfig1 back.
  bool factoryRestored = false;
  std::optional<std::uint8_t> feedConfig1;  // read from the touchpad in this run
  // The offset the firmware addresses its flash with (discovery's, or the
  // one the personality file was saved with).
  AccessOffset accessOffset;
  RunPersonalityFile file;  // the run's personality file
  // A failure the update went on after (a region that could not be
  // formatted or written, a failed reset): recorded when the update ends.
  std::optional<Failure> lastFailure;
};

// Confirmation, factory configuration, bootloader entry, power check,
// format, write, flush, validate, reset, with the touchpad `found` at
// discovery. A failure ends the run; the caller goes on with the end
// sequence.
Status RunUpdate(DriverRun& run, const Discovery& found, UpdateProgress& progress);

}  // namespace gleam
