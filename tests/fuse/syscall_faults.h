// The real gleam program against touchpad-sim with some of its system calls
// failing: libfiu's fiu-run preloads its POSIX wrappers into the gleam
// process alone (touchpad-sim, its FUSE mount and this test run without
// them), always or at random, in an update that is cut off in the middle of
// the writing, or in the run that follows such an update (the touchpad in its
// bootloader, where its factory area cannot be read: the saved personality
// files are the only copies of its calibration). After the faulty run a
// fault-free run must leave the touchpad running the new image with its own
// calibration, and no run may end by a signal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/touchpad.h"

namespace fusetest {

enum class FaultScenario {
  // The faulty run's update is cut off half-way: a data report the touchpad
  // refuses (touchpad-sim --command-error write_data:...), after which the
  // image cannot be validated and the touchpad stays in its bootloader.
  kCutUpdate,
  // An update was cut off that way (made in-process, with the program's own
  // code on the emulated touchpad, then saved for touchpad-sim: the files and
  // the touchpad a real run leaves, without its half minute of waiting); the
  // faulty run is the next one, which finds the touchpad in its bootloader.
  kRecovery,
};

struct SyscallFaultCase {
  std::string point;       // libfiu's failure point, "posix/io/rw/read"
  double probability = 1;  // 1: every call fails; otherwise each with this probability
  unsigned seed = 1;       // FIU_PRNG_SEED of a random case
  FaultScenario scenario = FaultScenario::kCutUpdate;
  sim::Variant variant = sim::Variant::kUsb;
};

// "readdir always, recovery, USB", "read p=0.3 seed 2, cut update, I2C".
std::string CaseName(const SyscallFaultCase& c);

// The failure points of the full set: readdir, read, open, write, fsync,
// rename and unlink.
const std::vector<std::string>& FailurePoints();

// Every point always and at random (seeds 1 .. `seeds`, probability 0.3), in
// both scenarios, for `variants`.
std::vector<SyscallFaultCase> AllSyscallFaultCases(const std::vector<sim::Variant>& variants, unsigned seeds);

struct CaseResult {
  enum Outcome { kPassed, kFailed, kUnavailable } outcome = kFailed;
  std::string why;               // the first failure, or why the case could not run
  int faultyStatus = 0;          // the faulty run's exit status
  bool faultySucceeded = false;  // ... and whether it printed the success line
  std::string log;               // what each run printed, for a failure's report
};

// Runs one case in a temporary folder of its own. kUnavailable when this
// machine cannot run it (no FUSE, no fiu-run).
CaseResult RunSyscallFaultCase(const SyscallFaultCase& c);

}  // namespace fusetest
