// The end sequence every run passes through once start-up is over, however
// it ended: reset a bootloader that was left open, find a USB touchpad again,
// write FeedConfig1 back, delete this run's personality file after a clean
// success and disconnect.
#include <array>
#include <cstdint>
#include <ostream>

#include "gleam/driver/access_hint.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/end_sequence.h"
#include "gleam/driver/messages.h"
#include "gleam/image/info_block.h"
#include "gleam/image/personality_file.h"
#include "gleam/protocol/bootloader.h"
#include "gleam/protocol/memory.h"
#include "gleam/records/run_log.h"
#include "reportlink/report_link.h"

namespace gleam {

namespace {

// A closing step failed: it records its code, the run's exit value becomes
// -1, and the next closing step still runs.
void ClosingStepFailed(DriverRun& run, ResultCode code) {
  run.outcome.code = code;
  run.log().ResultMessage(code);
  run.outcome.exitValue = -1;
}

void RestoreFeedConfig1(DriverRun& run, const EndSequenceInput& input, const UpdateProgress& update) {
  std::ostream& verbose = run.out.verbose();
  if (update.feedConfig1) {
    verbose << "Restoring FeedConfig1...";
    const std::uint8_t feedConfig1 = *update.feedConfig1;
    if (BL_WriteMemory(run.device(), kFeedConfig1Address, 1, &feedConfig1) != 0) {
      verbose << "\nERROR - Cannot write memory location" << std::endl;
      ClosingStepFailed(run, UPD_err_cannot_write_memory);
    }
  } else {
    // The factory configuration came from a personality file (or was not
    // read from the touchpad at all): this run holds no FeedConfig1 byte of
    // the touchpad's, and writing anything else would change the user's
    // setting. The touchpad keeps what its new firmware set.
    verbose << "FeedConfig1 was not read in this run - not restored" << std::endl;
  }
  if (run.settings.verbose && !input.inBootloader) {
    std::uint8_t value = 0;
    if (BL_ReadMemory(run.device(), kFeedConfig1Address, 1, &value) != 0) {
      value = 0;
      verbose << "\n" << kCannotReadMemoryLine << std::endl;
      ClosingStepFailed(run, UPD_err_cannot_read_memory);
    }
    verbose << "FeedConfig1 reads:0x" << std::hex << static_cast<unsigned>(value) << std::endl;
  }
  verbose << "Done" << std::endl;
  if (run.outcome.code == UPD_err_none && run.outcome.updateVerified) {
    verbose << std::endl << "Deleting temp config file..";
    const RunPersonalityFile& file = update.file;
    // A state copy restored in place of a differing working-folder file
    // leaves that file as it is, whatever its name.
    if (!file.inStateFolder && DeletePersonalityFile(run.sys.files, file.name)) {
      run.report.calibration.NoteDeleted(file.name, false);
    }
    // And its copy in the state folder, so that it does not fill with stale ones.
    if (run.sys.stateFiles != nullptr && !file.name.empty() && file.stateCopyIsRuns &&
        run.sys.stateFiles->Delete(file.name)) {
      run.report.calibration.NoteDeleted(file.name, true);
    }
    verbose << "Done" << std::endl;
  }
}

}  // namespace

void RunEndSequence(DriverRun& run, const EndSequenceInput& input) {
  // The code that ended the run (or that an earlier step left) goes to the
  // package build's log first.
  if (run.outcome.code != UPD_err_none) run.log().ResultMessage(run.outcome.code);

  const DeviceProfile& dev = run.deviceProfile;
  std::ostream& verbose = run.out.verbose();
  bool closeDevice = input.pastBootloaderCheck;

  // The run stopped between bootloader entry and the regular reset.
  if (input.update != nullptr && input.update->resetPending) {
    if (BL_Reset(run.device()) != 0) {
      verbose << "\tERROR - Failed to reset bootloader - will continue anyway\n";
      ClosingStepFailed(run, UPD_err_reset_bootloader);
    }
    // An I2C touchpad is not looked for again.
    if (dev.i2cDevice == 0 && (!run.link || run.link->Reconnect(dev.vendorId, dev.productId) != 0)) {
      verbose << "\nERROR reconnecting to bootloaderdevice" << std::endl;
      HintAtDeniedAccess(run);
      ClosingStepFailed(run, UPD_err_reconnect_bootloader);
      closeDevice = false;
    }
  }

  if (closeDevice) {
    if (input.update != nullptr && input.update->factoryRestored) RestoreFeedConfig1(run, input, *input.update);
    verbose << "\nDisconnecting from device... ";
    if (!run.link || run.link->DisconnectFromDevice() != 0) {
      verbose << "\nERROR disconnecting from device" << std::endl;
      ClosingStepFailed(run, UPD_err_cannot_disconnect);
    }
    verbose << "Done\n";
  }
}

}  // namespace gleam
