/*
 * Folds the results of discovery, update and verification into the run's outcome and report.
 * Failures from the latter two go through RecordFailure, which assigns code, reason and restart
 * advice together, so the last one recorded stands.
 */
#include "gleam/driver/outcome.h"

#include "gleam/driver/driver_run.h"

namespace gleam {

void RecordFailure(DriverRun& run, const Failure& failure) {
  run.outcome.code = failure.code;
  run.outcome.restartAdvised = failure.restartAdvised;
  run.outcome.reason = failure.reason;
}

void RecordDiscovery(DriverRun& run, const Discovery& found) {
  if (found.bootloaderStatus) run.outcome.exitValue = *found.bootloaderStatus;
  if (found.inBootloader) run.outcome.restartAdvised = true;
  if (found.factoryTableSize != 0) run.report.calibration.tableBytes = found.factoryTableSize;
}

void RecordUpdate(DriverRun& run, const Status& status, const UpdateProgress& progress) {
  if (!status) {
    RecordFailure(run, status.failure());
  } else if (progress.lastFailure) {
    RecordFailure(run, *progress.lastFailure);
  }
}

void RecordVerification(DriverRun& run, const Expected<Verification>& verified) {
  if (!verified) {
    RecordFailure(run, verified.failure());
    return;
  }
  run.outcome.updateVerified = true;
  // Replaces the bootloader status RecordDiscovery may have put here; a failed verification
  // returns earlier and leaves that value standing.
  run.outcome.exitValue = 0;
  if (verified->leftInBootloader) run.outcome.restartAdvised = true;
}

}  // namespace gleam
