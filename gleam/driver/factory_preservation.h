// Keeping the touchpad's factory configuration across an update: the 1024
// bytes of its factory area (compensation table, then the factory
// configuration) are taken from the touchpad or from a personality file,
// saved, and written into the image together with the new image's own
// configuration, steered by the configuration instructions. Nothing here
// writes to the touchpad; the patched image carries the data there.
#pragma once

#include <array>
#include <cstdint>

#include "gleam/image/factory_config.h"

namespace gleam {

struct DriverRun;

// The line with which restoring the factory configuration into the image
// fails (the image cannot be changed there).
extern const char kModifyFirmwareErrorLine[];

// The factory copy the preservation makes and the restoration takes.
struct FactoryCopy {
  std::array<std::uint8_t, kFactoryBlockSize> block{};
  std::uint32_t length = 0;  // bytes of `block` saved or read back
};

enum class PreserveOutcome {
  kRestore,      // the factory copy is ready: go on with RestoreFactoryConfig
  kSkipRestore,  // no usable personality file: go on with the image as loaded
  kEndRun,       // a failure; its code is recorded and restartAdvised set
};

// Takes the factory configuration into `factory`, for a run whose
// handleFactoryConfig is set. From the touchpad (when readConfigFromDevice
// and preservation are on): FeedConfig1 into run.feedConfig1, the factory
// area into the copy, the new image's identity merged into it and the result
// saved to a new personality file. Otherwise from the newest personality
// file; an invalid one is deleted (kSkipRestore). The verbose channel shows
// every step.
[[nodiscard]] PreserveOutcome PreserveFactoryConfig(DriverRun& run, FactoryCopy& factory);

// Writes the factory copy and the image's own configuration into run.image
// and applies the configuration instructions (the plug-in's, or the built-in
// list, which then replaces the package profile's), through MergeFactoryArea
// (gleam/image/factory_merge.h); prints its steps on the verbose channel.
// Sets factoryRestored. False when the run must end: the code is recorded
// and restartAdvised set.
[[nodiscard]] bool RestoreFactoryConfig(DriverRun& run, const FactoryCopy& factory);

// For a touchpad found in its bootloader with preservation on and no
// personality file in the working folder: takes the newest usable copy in
// the machine's state folder as the run's personality file (its name in
// run.personalityFileName, personalityInStateFolder set). False when there is
// none; the verbose channel then says that the calibration cannot be
// restored.
[[nodiscard]] bool FindStateFolderCopy(DriverRun& run);

}  // namespace gleam
