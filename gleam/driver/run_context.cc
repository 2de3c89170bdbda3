#include "gleam/driver/run_context.h"

#include "gleam/image/hex_file.h"
#include "reportlink/report_link.h"

namespace gleam {

RunContext::~RunContext() = default;

}  // namespace gleam
