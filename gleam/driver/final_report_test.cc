// The last lines of a run, the exit prompt, lifting the keep-awake request
// and the exit status.
#include "gleam/driver/final_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/driver/driver_run.h"
#include "platform/fake/fake_services.h"
#include "platform/keep_awake.h"
#include "platform/records.h"
#include "tests/support/forwarding_records.h"

namespace gleam {
namespace {

// Runs the report against fake platform services and captures the console text in a string stream.
// A test sets the outcome fields of `run` by hand, calls RunFinalReport or ExitStatusOf, then
// compares the text, the returned status and what the fakes recorded. With no mode set, the run
// takes the standard, attended path: a key read, no message box.
class FinalReportTest : public ::testing::Test {
 protected:
  FinalReportTest() : channels(out.rdbuf()), run(fake.services(), channels) { channels.ApplyNumberFormatting(); }
  // As after start-up: the verbose channel shows only with "/v".
  void SetVerbose(bool on) {
    // RunFinalReport writes to the verbose channel without looking at this setting, so the channel
    // switch decides what shows. Both are set to keep them in agreement.
    run.settings.verbose = on;
    channels.SetVerboseEnabled(on);
  }

  // Declaration order matters: members are built from top to bottom, `channels` takes the buffer
  // of `out`, and `run` takes both `fake` and `channels`. Moving `run` or `channels` up would hand
  // them objects not yet constructed.
  platform::FakeServices fake;
  std::ostringstream out;
  Channels channels;
  DriverRun run;
};

TEST_F(FinalReportTest, VerifiedUpdateShowsThePackageVersionInHex) {
  run.outcome.updateVerified = true;
  run.packageProfile.versionMajor = 0x0A;
  run.packageProfile.versionMinor = 0x03;
  fake.console.SetScript("k");
  EXPECT_EQ(RunFinalReport(run), 0);
  EXPECT_EQ(out.str(),
            "\nFirmware was successfully updated to version: 0A.03\n"
            "\nPress any key to exit...");
  EXPECT_EQ(fake.console.keyReads(), 1);
  EXPECT_EQ(fake.console.echoed(), "");  // read without echo
  EXPECT_EQ(fake.keepAwake.requests, (std::vector<std::uint32_t>{platform::kEsContinuous}));
}

TEST_F(FinalReportTest, NotCompletedWithRestartAdvisedAsksToTryAgainOnVerbose) {
  SetVerbose(true);
  run.outcome.restartAdvised = true;
  run.outcome.exitValue = 1;
  EXPECT_EQ(RunFinalReport(run), 1);
  EXPECT_EQ(out.str(),
            "\nThe Firmware update was NOT completed\n"
            "Please try again\n"
            "\nPress any key to exit...");
}

TEST_F(FinalReportTest, NotCompletedWithoutVerboseOrWithoutRestart) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose, no restart advised" : "restart advised, not verbose");
    out.str("");
    SetVerbose(verbose);
    run.outcome.restartAdvised = !verbose;
    RunFinalReport(run);
    EXPECT_EQ(out.str(), "\nThe Firmware update was NOT completed\n\nPress any key to exit...");
  }
}

TEST_F(FinalReportTest, SilentRunSaysExitingAndWaitsOneSecond) {
  run.settings.silent = true;
  // A key is ready, so the zero key reads below show that the silent branch doesn't ask for one.
  fake.console.SetScript("k");
  RunFinalReport(run);
  EXPECT_EQ(out.str(), "\nThe Firmware update was NOT completed\n\nExiting...\n");
  EXPECT_EQ(fake.clock.sleeps(), (std::vector<std::uint32_t>{1000}));
  EXPECT_EQ(fake.console.keyReads(), 0);
  EXPECT_EQ(fake.keepAwake.requests, (std::vector<std::uint32_t>{platform::kEsContinuous}));
}

TEST_F(FinalReportTest, ExitPromptReadsExactlyOneKey) {
  fake.console.SetScript("ab\n");
  RunFinalReport(run);
  EXPECT_EQ(fake.console.keyReads(), 1);
  EXPECT_EQ(fake.console.lineReads(), 0);
  // Of "ab\n" the prompt takes "a" and leaves the rest, so it doesn't wait for Enter.
  EXPECT_EQ(fake.console.remaining(), "b\n");
  EXPECT_EQ(fake.clock.totalSleptMs(), 0u);
}

TEST_F(FinalReportTest, EndOfInputEndsTheExitPrompt) {
  fake.console.SetScript("");
  EXPECT_EQ(RunFinalReport(run), 0);
  // The attempt that meets the end of input still counts as a key read, and isn't repeated.
  EXPECT_EQ(fake.console.keyReads(), 1);
  EXPECT_EQ(fake.console.eofReads(), 1);
}

TEST_F(FinalReportTest, ExitStatusOfStandardRuns) {
  struct Case {
    const char* label;
    bool verified;
    bool restart;
    std::int32_t exitValue;
    int status;
  } cases[] = {
      {"verified, restart advised", true, true, 0, 3010},
      {"verified, restart advised, closing step failed", true, true, -1, 3010},
      {"verified", true, false, 0, 0},
      {"verified, closing step failed", true, false, -1, -1},
      {"not verified, firmware answered", false, false, 0, 0},
      {"not verified, bootloader answered", false, true, 1, 1},
      {"not verified, no status", false, true, -2, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run.outcome.updateVerified = c.verified;
    run.outcome.restartAdvised = c.restart;
    run.outcome.exitValue = c.exitValue;
    EXPECT_EQ(ExitStatusOf(run), c.status);
  }
}

TEST_F(FinalReportTest, ExitStatusOfPackageRuns) {
  run.settings.packageMode = true;
  struct Case {
    const char* label;
    bool verified;
    bool restart;
    std::int32_t exitValue;
    int status;
  } cases[] = {
      {"verified, restart advised", true, true, 0, 3010},
      {"verified, restart advised, closing step failed", true, true, -1, 3010},
      {"verified", true, false, 0, 0},
      {"verified, closing step failed", true, false, -1, 0},
      {"not verified, firmware answered", false, false, 0, 1603},
      {"not verified, bootloader answered", false, true, 1, 1603},
      {"not verified, no status", false, true, -2, 1603},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run.outcome.updateVerified = c.verified;
    run.outcome.restartAdvised = c.restart;
    run.outcome.exitValue = c.exitValue;
    EXPECT_EQ(ExitStatusOf(run), c.status);
  }
}

class PackageFinalReportTest : public FinalReportTest {
 protected:
  // The base constructor has already built `fake` and `run`, so they can be adjusted here. The log
  // path lies in the fake work folder, where Log() reads it back, and the fixed clock makes the
  // "Completed" line predictable.
  PackageFinalReportTest() {
    run.settings.packageMode = true;
    run.settings.runLogEnabled = true;
    run.settings.runLogPath = fake.workFolder().PathOf("run.log");
    fake.clock.SetUtc({2026, 1, 2, 3, 4, 5});
  }
  // The marker for an unreadable file keeps a log that was never written distinct from an empty
  // one.
  std::string Log() {
    std::string content;
    return fake.workFolder().ReadFile("run.log", &content) ? content : "<no file>";
  }
};

TEST_F(PackageFinalReportTest, VerifiedRunLogsSuccessThenTheFailedInventoryThenAnEmptyLine) {
  ASSERT_TRUE(fake.workFolder().WriteFile("svk.xml", "<packageinformation><version>1.0</version>"));
  testsupport::ValueFailingRecords refusing(fake.records());
  fake.UseRecords(refusing);
  run.outcome.updateVerified = true;
  run.outcome.exitValue = -1;  // a closing step failed
  EXPECT_EQ(RunFinalReport(run), 0);
  EXPECT_EQ(Log(),
            "[QUILL] Completed 2026/01/02 03:04:05\r\n"
            "[QUILL] Firmware was successfully updated.\r\n"
            "[QUILL] Registry key inventory failed.\r\n"
            "\r\n");
  // Attended: the closing box, and no key is read from the console.
  EXPECT_EQ(out.str(),
            "\nFirmware was successfully updated to version: 00.00\n"
            "\nPress any key to exit...");
  ASSERT_EQ(fake.dialogs.messageBoxes.size(), 1u);
  EXPECT_EQ(fake.dialogs.messageBoxes[0].text, "Completed. \r\n\tPress OK to Exit");
  EXPECT_EQ(fake.dialogs.messageBoxes[0].caption, "FW Update");
  EXPECT_EQ(fake.dialogs.messageBoxes[0].buttons, platform::MessageBoxButtons::kOk);
  EXPECT_EQ(fake.console.keyReads(), 0);
}

TEST_F(PackageFinalReportTest, FailedSilentRunLogsTheAdviceOfItsCodeAndShowsNoBox) {
  run.settings.silent = true;
  run.outcome.code = UPD_err_cannot_connect;
  EXPECT_EQ(RunFinalReport(run), 1603);
  EXPECT_EQ(Log(),
            "[QUILL] Completed 2026/01/02 03:04:05\r\n"
            "[QUILL] Firmware update failed.\r\n"
            "[QUILL] Please make sure the device is attached to the computer.\r\n"
            "\r\n");
  EXPECT_EQ(out.str(), "\nThe Firmware update was NOT completed\n\nExiting...\n");
  EXPECT_TRUE(fake.dialogs.messageBoxes.empty());
}

}  // namespace
}  // namespace gleam
