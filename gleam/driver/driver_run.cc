/*
 * Builds the touchpad handle, which borrows the run's link without owning it, and the run's log
 * writer.
 */
#include "gleam/core/run_context.h"
#include "gleam/driver/phases.h"
#include "reportlink/report_link.h"

namespace gleam {

Device DeviceOf(const RunContext& run) {
  return Device{run.link.get(), run.deviceProfile.reportId, *run.sys.clock, run.out};
}

RunLog LogOf(const RunContext& run) { return RunLog(run.settings, run.sys.records, *run.sys.clock); }

}  // namespace gleam
