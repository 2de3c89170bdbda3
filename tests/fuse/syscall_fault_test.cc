// A sample of the system-call faults of syscall_faults.h, each case a test of
// its own (a few seconds each); scripts/fault-matrix --syscalls runs them all.
#include <gtest/gtest.h>

#include "tests/fuse/syscall_faults.h"

namespace {

using fusetest::CaseResult;
using fusetest::FaultScenario;
using fusetest::SyscallFaultCase;

void Check(const SyscallFaultCase& c) {
  const CaseResult r = fusetest::RunSyscallFaultCase(c);
  if (r.outcome == CaseResult::kUnavailable) GTEST_SKIP() << r.why;
  EXPECT_EQ(r.outcome, CaseResult::kPassed) << fusetest::CaseName(c) << ": " << r.why << "\n" << r.log;
}

// The touchpad in its bootloader, and the folder listings failing now and
// then: a look that fails must not be taken for "no personality file".
TEST(SyscallFaults, ReaddirFailingAtRandomInARecovery) {
  Check({"posix/io/dir/readdir", 0.3, 1, FaultScenario::kRecovery, sim::Variant::kUsb});
}

// Reads failing now and then in the bootloader: a file that could not be
// read is no corrupt file, and never deleted as one.
TEST(SyscallFaults, ReadFailingAtRandomInARecovery) {
  Check({"posix/io/rw/read", 0.3, 2, FaultScenario::kRecovery, sim::Variant::kI2c});
}

// No flush succeeds: the personality file cannot be made durable, so the
// update must not start.
TEST(SyscallFaults, FsyncFailingAlwaysInACutUpdate) {
  Check({"posix/io/sync/fsync", 1, 1, FaultScenario::kCutUpdate, sim::Variant::kUsb});
}

// Nothing can be deleted: the recovery restores, and the files it could not
// delete must not cost a later run the calibration.
TEST(SyscallFaults, UnlinkFailingAlwaysInARecovery) {
  Check({"posix/io/dir/unlink", 1, 1, FaultScenario::kRecovery, sim::Variant::kUsb});
}

}  // namespace
