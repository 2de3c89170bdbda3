// The one place where what the phases hand back becomes the run's outcome:
// the phase loop (program.cc) calls these after each phase, and so do the
// phase tests that stand in for it.
#pragma once

#include "gleam/driver/discovery.h"
#include "gleam/driver/failure.h"
#include "gleam/driver/update.h"
#include "gleam/driver/verification.h"

namespace gleam {

struct DriverRun;

// A step's failure: its code, and whether a restart is advised.
void RecordFailure(DriverRun& run, const Failure& failure);

// After discovery, however it ended: the bootloader's first status is the
// standard run's exit value until the update is verified, a touchpad in its
// bootloader wants a restart whatever follows, and the report gets the
// factory table size.
void RecordDiscovery(DriverRun& run, const Discovery& found);

// After the update: a failure the update went on after (kept in
// `progress`) stands unless a later one ended the update.
void RecordUpdate(DriverRun& run, const Status& status, const UpdateProgress& progress);

// After verification: the update is verified (and a touchpad that did not
// come back wants a restart), or its failure is recorded.
void RecordVerification(DriverRun& run, const Expected<Verification>& verified);

}  // namespace gleam
