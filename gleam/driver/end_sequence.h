// The end sequence: runs exactly once in every run that got past start-up.
#pragma once

namespace gleam {

struct DriverRun;

// Resets a bootloader left open, reconnects, writes back FeedConfig1,
// deletes this run's personality file after a clean success, disconnects.
void RunEndSequence(DriverRun& run);

}  // namespace gleam
