/*
 * Lends the run a temporary file name and a silent verbose channel for one load, then puts both
 * settings back.
 */
#include "tests/support/image_loading.h"

#include "gleam/driver/driver_run.h"
#include "gleam/driver/startup.h"
#include "platform/fake/temp_folder.h"

namespace gleam::testing {

bool LoadImageAsProgram(DriverRun& run, const std::string& intelHex) {
  platform::TempFolder folder;
  // Returns before run has been touched, so there is nothing to restore.
  if (!folder.WriteFile("package.hex", intelHex)) return false;
  const std::string previousName = run.settings.firmwareFileName;
  run.settings.firmwareFileName = folder.PathOf("package.hex");
  const bool verboseWasOn = run.out.verboseEnabled();
  run.out.SetVerboseEnabled(false);
  // The outcome is kept so that both restores below also happen after a refusal.
  const bool loaded = static_cast<bool>(LoadFirmwareImage(run, "gleam"));
  run.out.SetVerboseEnabled(verboseWasOn);
  run.settings.firmwareFileName = previousName;
  return loaded;
}

}  // namespace gleam::testing
