/*
 * Ties a new run context to the caller's services and channels, and destroys it where HexFile and
 * ReportLink are complete.
 */
#include "gleam/driver/run_context.h"

#include "gleam/image/hex_file.h"
#include "reportlink/report_link.h"

namespace gleam {

RunContext::RunContext(platform::Services& services, Channels& channels) : sys(services), out(channels) {
  proto.clock = services.clock;
  proto.out = &channels;
}

RunContext::~RunContext() = default;

}  // namespace gleam
