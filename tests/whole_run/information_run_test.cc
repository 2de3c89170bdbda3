// Whole runs of "--help" and "--version": the standard build prints its
// usage or its version line and ends with 0 before anything of a run (no
// lock, power check, keep-awake request, banner, console input, plug-in
// search or touchpad), so they answer while another instance runs and on a
// nearly empty battery. The package build keeps its own grammar, in which
// both are an invalid command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/help_text.h"
#include "tests/whole_run/run_fixture.h"

namespace wholerun {
namespace {

// The program's name as its system knows it, in the version line.
#ifdef _WIN32
const std::string kVersionLine = "Gleam " + kProgramVersion + "\n";
#else
const std::string kVersionLine = "gleam " + kProgramVersion + "\n";
#endif

class InformationRunTest : public WholeRunTest {
 protected:
  // Nothing of a run happened: no platform service was asked for, nothing
  // was read from the console, the touchpad saw no report, and no file was
  // left in the working or the state folder.
  void ExpectNothingTouched(const RunResult& r, const std::vector<std::uint8_t>& flashBefore) {
    EXPECT_EQ(r.trace, "");
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.inputLeft, "y");
    EXPECT_EQ(r.sleptMs, 0u);
    EXPECT_TRUE(fake.instanceLock.names.empty());
    EXPECT_EQ(fake.power.queries, 0);
    EXPECT_TRUE(fake.keepAwake.requests.empty());
    EXPECT_EQ(fake.dialogs.openCalls, 0);
    EXPECT_TRUE(fake.dialogs.messageBoxes.empty());
    EXPECT_EQ(touchpad->counters().exchanges, 0u);
    EXPECT_TRUE(touchpad->flash() == flashBefore);
    EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{});
    EXPECT_EQ(StateFiles(), std::vector<std::string>{});
  }
};

TEST_F(InformationRunTest, HelpAnywhereOnTheCommandLinePrintsTheUsageAndNothingElse) {
  AddTouchpad();
  const std::string path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();
  const std::vector<std::vector<std::string>> commandLines = {
      {"--help"},
      {"/s", "/v", path, "--help"},
      {"/f", "--help", path},
      {"--help", "/?"},
  };
  for (const std::vector<std::string>& args : commandLines) {
    SCOPED_TRACE(args.size() > 1 ? args[1] : args[0]);
    const RunResult r = Run(args, "y");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.transcript, testsupport::kExpectedUsage);
    ExpectNothingTouched(r, flashBefore);
  }
}

TEST_F(InformationRunTest, VersionPrintsTheBannersVersionAndNothingElse) {
  AddTouchpad();
  const std::string path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"/s", path, "--version", "--help"}}) {
    SCOPED_TRACE(args.size());
    const RunResult r = Run(args, "y");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.transcript, kVersionLine);
    ExpectNothingTouched(r, flashBefore);
  }
}

// The checks that stop a run do not apply to them: they never get that far.
TEST_F(InformationRunTest, AnsweredWhileAnotherInstanceRunsAndOnALowBattery) {
  AddTouchpad();
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();
  fake.instanceLock.result = platform::InstanceLockResult::kAlreadyExists;
  fake.power.status = {0, 0, 60};  // on battery, one minute left

  RunResult r = Run({"--help"}, "y");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.transcript, testsupport::kExpectedUsage);
  ExpectNothingTouched(r, flashBefore);

  r = Run({"--version"}, "y");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.transcript, kVersionLine);
  ExpectNothingTouched(r, flashBefore);

  // "/?" keeps its place after the checks: the lock stops it.
  r = Run({"/?", "--help"}, "y");
  EXPECT_EQ(r.exitStatus, 1603);
  EXPECT_EQ(r.transcript, "Another instance of this utility is already running.\n");
}

// The package build has no such options: each is an invalid command line,
// ended with 1608 and logged as one, before the lock is asked for.
TEST_F(InformationRunTest, PackageBuildRejectsHelpAndVersion) {
  packageMode = true;
  commandLine = "GleamPackage.exe --help";
  const std::string log = fake.workFolder().PathOf("run.log");
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const RunResult r = Run({"/s", "/vLOGFILE=" + log, option}, "");
    EXPECT_EQ(r.exitStatus, 1608);
    EXPECT_EQ(r.transcript, "");
    EXPECT_EQ(r.trace, "");
  }
  EXPECT_TRUE(fake.instanceLock.names.empty());
  EXPECT_TRUE(fake.keepAwake.requests.empty());
  std::string content;
  ASSERT_TRUE(fake.workFolder().ReadFile("run.log", &content));
  const std::string rejected = "[QUILL] WARNING: Unknown startup option in the command line.\r\n";
  const std::size_t first = content.find(rejected);
  ASSERT_NE(first, std::string::npos) << content;
  EXPECT_NE(content.find(rejected, first + 1), std::string::npos) << content;
  EXPECT_EQ(content.find("Usage:"), std::string::npos);
  // Alone, too: the standard build's answer is never given.
  const RunResult alone = Run({"--help"}, "");
  EXPECT_EQ(alone.exitStatus, 1608);
  EXPECT_EQ(alone.transcript, "");
}

}  // namespace
}  // namespace wholerun
