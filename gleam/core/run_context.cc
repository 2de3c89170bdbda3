/*
 * Binds a run's shared state to services and channels that must outlive it.
 */
#include "gleam/core/run_context.h"

#include "reportlink/report_link.h"

namespace gleam {

RunContext::RunContext(platform::Services& services, Channels& channels) : sys(services), out(channels) {}

RunContext::~RunContext() = default;

}  // namespace gleam
