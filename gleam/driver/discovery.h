// Discovery and connection: the phase after start-up and the image.
#pragma once

namespace gleam {

struct DriverRun;

// Creates the run's link, finds the touchpad (or its bootloader), checks the
// bootloader version, settles the I2C identity, looks for a personality
// file, reads the access offset and checks compatibility. False when the
// run ends; the caller goes on with the end sequence, which runs exactly
// once.
[[nodiscard]] bool RunDiscovery(DriverRun& run);

}  // namespace gleam
