// Discovery and connection: the phase after start-up and the image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "gleam/driver/failure.h"

namespace gleam {

struct DriverRun;

// The access offset: the word at 0xFFFFFFFC by which the firmware addresses
// its flash, as read (little-endian) and as a number.
struct AccessOffset {
  std::array<std::uint8_t, 4> bytes{};
  std::uint32_t value = 0;
};

// Where the update takes the touchpad's factory configuration from.
enum class FactorySource {
  kNone,       // a touchpad in its bootloader with nothing saved: none is restored
  kTouchpad,   // read from the touchpad's own factory area
  kSavedFile,  // a personality file found in the working folder
  kStateCopy,  // the machine's copy in the state folder (touchpad in its bootloader)
};

// What discovery found. Filled as the phase goes, so that a run that ends
// part-way (or runs out of memory) still knows what the end sequence must
// close.
struct Discovery {
  bool inBootloader = false;                     // the touchpad answered as its bootloader
  bool pastBootloaderCheck = false;              // its bootloader's version was checked: the link is the run's to close
  std::optional<std::int32_t> bootloaderStatus;  // what the first status query returned
  FactorySource factory = FactorySource::kTouchpad;
  std::string personalityFileName;  // the file found (kSavedFile, kStateCopy)
  AccessOffset accessOffset;        // read from a touchpad running its firmware
  std::uint32_t factoryTableSize = 0;
};

// Creates the run's link, finds the touchpad (or its bootloader), checks the
// bootloader version, settles the I2C identity, looks for a personality
// file, reads the access offset and checks compatibility, filling `found`.
// A failure ends the run; the caller goes on with the end sequence.
Status RunDiscovery(DriverRun& run, Discovery& found);

}  // namespace gleam
