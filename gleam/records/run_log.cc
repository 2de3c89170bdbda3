#include "gleam/records/run_log.h"

#include "gleam/core/run_context.h"

namespace gleam {

// The log file itself is not written yet: every entry is dropped.
void LogLine(const RunContext& /*run*/, const char* /*format*/, ...) {}

}  // namespace gleam
