// The end sequence: runs exactly once in every run that got past start-up.
#pragma once

#include "gleam/driver/update.h"

namespace gleam {

struct DriverRun;

// What the end sequence closes, as the phases left the touchpad.
struct EndSequenceInput {
  bool pastBootloaderCheck = false;        // discovery got that far: the link is the run's to close
  bool inBootloader = false;               // found in its bootloader, or it did not come back after the update
  const UpdateProgress* update = nullptr;  // null: the update did not start
};

// Resets a bootloader left open, reconnects, writes back FeedConfig1,
// deletes this run's personality file after a clean success, disconnects.
// A closing step that fails records its code in the outcome.
void RunEndSequence(DriverRun& run, const EndSequenceInput& input);

}  // namespace gleam
