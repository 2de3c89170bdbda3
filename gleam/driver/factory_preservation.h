// Keeping the touchpad's factory configuration across an update: the 1024
// bytes of its factory area (compensation table, then the factory
// configuration) are taken from the touchpad or from a personality file,
// saved, and written into the image together with the new image's own
// configuration, steered by the configuration instructions. Nothing here
// writes to the touchpad; the patched image carries the data there.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gleam/core/result_codes.h"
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

// Writes the factory copy and the image's own configuration into a copy of
// run.image, run.flashImage, and applies the configuration instructions (the
// plug-in's, or the built-in list, which then replaces the package
// profile's), through MergeFactoryArea (gleam/image/factory_merge.h); prints
// its steps on the verbose channel.
// Sets factoryRestored. False when the run must end: the code is recorded
// and restartAdvised set.
[[nodiscard]] bool RestoreFactoryConfig(DriverRun& run, const FactoryCopy& factory);

// What the search of the machine's state folder found, for a touchpad in
// its bootloader with preservation on and no personality file in the
// working folder.
struct StateFolderSearch {
  bool found = false;  // a usable copy: its name in run.personalityFileName, personalityInStateFolder set
  // Without one: something there may hold the calibration but could not be
  // taken (the folder could not be listed, a copy could not be read or was
  // passed over). `what` names it, `reason` says why.
  bool unsure = false;
  std::string what;
  std::string reason;
};

// Looks for the newest usable copy in the machine's state folder and takes
// it as the run's personality file. Names on the verbose channel each copy
// passed over. Prints nothing else: the caller decides what having none
// means.
[[nodiscard]] StateFolderSearch FindStateFolderCopy(DriverRun& run);

// The two calibration lines for the user: that a saved calibration could
// not be read and the run stops with the touchpad untouched (`what` names
// the file or folder, `reason` says why; standard error), and that none was
// found at all (the verbose channel and standard error).
void TellCannotRestore(DriverRun& run, const std::string& what, const std::string& reason);

// The result code of a run stopped because a saved calibration could not be
// read: the file could not be read, as for the image's own file location.
inline constexpr ResultCode kCannotRestoreCode = UPD_err_cannot_read_file;
void TellNoCalibration(DriverRun& run);

}  // namespace gleam
