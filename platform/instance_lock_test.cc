// The single-instance lock between real processes: a probe program takes the
// lock in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/services.h"
#include "tests/support/child_process.h"

namespace platform {
namespace {

using testsupport::ChildProcess;

std::string ProbePath() {
#ifdef _WIN32
  return testsupport::OwnFolder() + "\\platform_lock_probe.exe";
#else
  return testsupport::OwnFolder() + "/platform_lock_probe";
#endif
}

// A name of this test run only, so that neither a running flasher nor a
// parallel test run interferes.
std::string UniqueName(const char* what) {
  return std::string("QUILL_FlashUtil_test_") + what + "_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Runs the probe in "try" mode: 0 acquired, 1 already exists, 2 failed.
int TryInChild(const std::string& name) {
  auto child = ChildProcess::Start(ProbePath(), {name, "try"});
  if (!child) return -100;
  child->ReadLine();
  return child->Wait();
}

TEST(InstanceLockTest, SecondProcessIsRefusedWhileTheFirstRuns) {
  const std::string name = UniqueName("hold");
  auto holder = ChildProcess::Start(ProbePath(), {name, "hold"});
  ASSERT_TRUE(holder) << ProbePath();
  ASSERT_EQ(holder->ReadLine(), "acquired");

  EXPECT_EQ(TryInChild(name), 1);
  auto system = CreateSystemServices();
  EXPECT_EQ(system->services().instanceLock.Acquire(name), InstanceLockResult::kAlreadyExists);

  // A clean exit frees the name.
  holder->CloseInput();
  EXPECT_EQ(holder->Wait(), 0);
  EXPECT_EQ(TryInChild(name), 0);
}

TEST(InstanceLockTest, KilledHolderLeavesNoStaleLock) {
  const std::string name = UniqueName("kill");
  auto holder = ChildProcess::Start(ProbePath(), {name, "hold"});
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->ReadLine(), "acquired");
  holder->Kill();
  EXPECT_EQ(holder->Wait(), -1);

  // This process now takes it and keeps it; other processes are refused.
  auto system = CreateSystemServices();
  EXPECT_EQ(system->services().instanceLock.Acquire(name), InstanceLockResult::kAcquired);
  EXPECT_EQ(TryInChild(name), 1);
  // Destroying the services object does not let go of the lock either.
  system.reset();
  EXPECT_EQ(TryInChild(name), 1);
}

TEST(InstanceLockTest, DifferentNamesDoNotCollide) {
  auto system = CreateSystemServices();
  EXPECT_EQ(system->services().instanceLock.Acquire(UniqueName("a")), InstanceLockResult::kAcquired);
  EXPECT_EQ(system->services().instanceLock.Acquire(UniqueName("b")), InstanceLockResult::kAcquired);
}

}  // namespace
}  // namespace platform
