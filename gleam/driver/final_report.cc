#include "gleam/driver/final_report.h"

#include <iomanip>
#include <ios>
#include <ostream>

#include "gleam/core/reasons.h"
#include "gleam/driver/driver_run.h"
#include "gleam/records/package_inventory.h"
#include "gleam/records/run_log.h"
#include "platform/dialogs.h"
#include "platform/keep_awake.h"

namespace gleam {

namespace {

constexpr std::uint32_t kExitPauseMs = 1000;

// A version byte as two upper-case hexadecimal digits.
void PrintVersionByte(std::ostream& out, std::uint8_t value) {
  out << std::hex << std::uppercase << std::setfill('0') << std::setw(2) << static_cast<unsigned>(value);
}

}  // namespace

int ExitStatusOf(const DriverRun& run) {
  const RunOutcome& outcome = run.outcome;
  if (outcome.updateVerified && outcome.restartAdvised) return kExitRestartRequired;
  if (run.settings.packageMode) return outcome.updateVerified ? 0 : kExitInstallFailure;
  return outcome.exitValue;
}

int RunFinalReport(DriverRun& run) {
  std::ostream& console = run.out.console();
  const bool packageMode = run.settings.packageMode;

  run.log().Completed();
  if (run.outcome.updateVerified) {
    console << "\nFirmware was successfully updated "
            << "to version: ";
    PrintVersionByte(console, run.packageProfile.versionMajor);
    console << ".";
    PrintVersionByte(console, run.packageProfile.versionMinor);
    console << std::endl;
    if (packageMode) {
      run.log().ResultMessage(UPD_err_none);
      // The run log stays as it is; the user hears of an inventory the
      // machine refused for want of administrator rights.
      if (RecordPackageVersion(packageMode, run.sys.records, run.log()) == InventoryResult::kKeyRefused) {
        TellNotice(run.out.errors(), run.program(), Notice::kInventorySkipped,
                   std::string("the key HKLM\\") + kInventoryKey + " cannot be created");
      }
    }
  } else {
    console << "\nThe Firmware update was NOT completed\n";
    if (run.outcome.restartAdvised) run.out.verbose() << "Please try again\n";
    run.log().ResultMessage(UPD_err_update_failed);
    run.log().Line("%s", ResultAdvice(run.outcome.code));
  }
  run.log().Text("\n");

  if (run.settings.silent) {
    console << "\nExiting...\n" << std::flush;
    run.sys.clock.SleepMs(kExitPauseMs);
  } else {
    // The prompt has no line end: flush it so it shows before the wait.
    console << "\nPress any key to exit..." << std::flush;
    if (packageMode) {
      run.sys.dialogs.ShowMessageBox("Completed. \r\n\tPress OK to Exit", "FW Update",
                                     platform::MessageBoxButtons::kOk);
    } else {
      // Any key ends the wait; so does the end of input (-1), so a closed
      // standard input never hangs the program.
      run.sys.console.ReadKey(false);
    }
  }

  run.sys.keepAwake.Request(platform::kEsContinuous);
  return ExitStatusOf(run);
}

}  // namespace gleam
