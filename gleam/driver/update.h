// The update: the phase after discovery.
#pragma once

namespace gleam {

struct DriverRun;

// Confirmation, factory configuration, bootloader entry, power check,
// format, write, flush, validate, reset. False when the run ends; the
// caller goes on with the end sequence.
[[nodiscard]] bool RunUpdate(DriverRun& run);

}  // namespace gleam
