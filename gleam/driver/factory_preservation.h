// Keeping the touchpad's factory configuration across an update: the 1024
// bytes of its factory area (compensation table, then the factory
// configuration) are taken from the touchpad or from a personality file,
// saved, and written into the image together with the new image's own
// configuration, steered by the configuration instructions. Nothing here
// writes to the touchpad; the patched image carries the data there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "gleam/core/result_codes.h"
#include "gleam/driver/discovery.h"
#include "gleam/driver/failure.h"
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

// The run's personality file: the one it found, restored from or saved.
struct RunPersonalityFile {
  std::string name;            // empty: none is the run's
  bool inStateFolder = false;  // the state folder's copy (a touchpad in its bootloader)
  // The state folder's file of that name is this run's to delete after a
  // verified update: created by it, or read and found to hold the same bytes.
  bool stateCopyIsRuns = false;
};

// What the preservation took for the update.
struct Preserved {
  bool restore = false;  // the factory copy is ready for RestoreFactoryConfig; false: the image goes as loaded
  FactoryCopy factory;
  std::optional<std::uint8_t> feedConfig1;  // read from the touchpad in this run
  // The offset the firmware addresses its flash with: discovery's, or the
  // one a personality file was saved with.
  AccessOffset accessOffset;
  RunPersonalityFile file;
};

// Takes the factory configuration, for a run whose discovery found a source
// for it (`found.factory` is not kNone). From the touchpad (kTouchpad, with
// preservation on): FeedConfig1, the factory area with the new image's
// identity merged into it, saved to a new personality file. Otherwise from
// the newest usable personality file; an invalid one is deleted (nothing
// restored). The verbose channel shows every step.
Expected<Preserved> PreserveFactoryConfig(DriverRun& run, const Discovery& found);

// Writes the factory copy and the image's own configuration into a copy of
// run.image, run.flashImage, and applies the configuration instructions (the
// plug-in's, or the built-in list), through MergeFactoryArea
// (gleam/image/factory_merge.h); prints its steps on the verbose channel.
Status RestoreFactoryConfig(DriverRun& run, const Discovery& found, const Preserved& preserved);

// What the search of the machine's state folder found, for a touchpad in
// its bootloader with preservation on and no personality file in the
// working folder.
struct StateFolderSearch {
  bool found = false;  // a usable copy, named `name`
  std::string name;
  // Without one: something there may hold the calibration but could not be
  // taken (the folder could not be listed, a copy could not be read or was
  // passed over). `what` names it, `reason` says why.
  bool unsure = false;
  std::string what;
  std::string reason;
};

// Looks for the newest usable copy, for a factory table of `tableSize`
// bytes (0: the default), in the machine's state folder. Names on the
// verbose channel each copy passed over. Prints nothing else: the caller
// decides what having none means.
[[nodiscard]] StateFolderSearch FindStateFolderCopy(DriverRun& run, std::uint32_t tableSize);

// The result code of a run stopped because a saved calibration could not be
// read: the file could not be read, as for the image's own file location.
inline constexpr ResultCode kCannotRestoreCode = UPD_err_cannot_read_file;

// Stops the run because a saved calibration could not be read, with the
// touchpad untouched (`what` names the file or folder, `reason` says why):
// the verbose line and the line on standard error.
Failure StopCannotRestore(DriverRun& run, const std::string& what, const std::string& reason);

// That no saved calibration was found at all (the verbose channel and
// standard error).
void TellNoCalibration(DriverRun& run);

}  // namespace gleam
