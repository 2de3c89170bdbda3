/*
 * Drives the end sequence against an emulated touchpad after the phases have left a run verified,
 * declined or stopped inside the bootloader. Each test calls Start first, brings the run to the
 * state it needs and then runs EndSequence. What the phases leave in run and update decides which
 * closing steps are taken. The results are read from the verbose text, the counts of commands
 * sent, the files left behind and the run's outcome. Tests that compare the closing text from its
 * start clear the output just before EndSequence.
 */
#include <gtest/gtest.h>

#include <string>

#include "gleam/image/hex_file.h"
#include "gleam/image/info_block.h"
#include "reportlink/report_link.h"
#include "tests/support/phase_test_fixture.h"

namespace gleam {
namespace {

using testing::PhaseTest;
using Action = testing::SteeredBackend::Action;

class EndSequenceTest : public PhaseTest {
 protected:
  // A whole run through the phases, as the program drives them.
  void RunPhases() {
    // A phase that returns false keeps the later ones from running, but the end sequence follows
    // in either case.
    if (DiscoverAsLoop() && UpdateAsLoop()) VerifyAsLoop();
    EndSequence();
  }
};

TEST_F(EndSequenceTest, CleanRunRestoresFeedConfig1AndDeletesItsPersonalityFile) {
  sim::TouchpadSettings s;
  s.feedConfig1 = 0x5A;  // the user's setting, which the new firmware would reset
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  RunPhases();
  ASSERT_TRUE(run->outcome.updateVerified) << verbose();
  EXPECT_EQ(run->outcome.code, UPD_err_none);
  EXPECT_EQ(run->outcome.exitValue, 0);
  EXPECT_TRUE(update.feedConfig1.has_value());
  EXPECT_EQ(touchpad->ram()[4], 0x5A);
  const std::string v = verbose();
  EXPECT_NE(v.find("Restoring FeedConfig1...\nWriting Memory Addresses...\nDone\n"), std::string::npos) << v;
  // The read-back line needs the verbose setting and a touchpad that is not in its bootloader. The
  // Done after the deletion is printed whether or not a file was deleted, so the folder is checked
  // separately below.
  EXPECT_NE(v.find("FeedConfig1 reads:0x5A\nDone\n\nDeleting temp config file..Done\n"
                   "\nDisconnecting from device... Done\n"),
            std::string::npos)
      << v;
  EXPECT_TRUE(fake.files().List("sf*.mem").entries.empty());
  EXPECT_EQ(run->link->connected, 0);
}

TEST_F(EndSequenceTest, FeedConfig1FromAPersonalityFileIsNotWrittenBack) {
  sim::TouchpadSettings s;
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  // The file must be there before discovery looks for one. Its content comes from the same
  // settings as the touchpad: if the two differed, the preservation would read the touchpad
  // instead, and FeedConfig1 with it, and the end sequence would write that byte back.
  ASSERT_TRUE(fake.workFolder().WriteFile("sf20250101_120000.mem", SavedPersonalityFileContent(s)));
  RunPhases();
  ASSERT_TRUE(run->outcome.updateVerified) << verbose();
  EXPECT_TRUE(update.factoryRestored);
  EXPECT_FALSE(update.feedConfig1.has_value());
  // Nothing wrote to the touchpad's memory in the whole run.
  EXPECT_EQ(Commands(sim::cmd::kWriteMemory), 0u);
  const std::string v = verbose();
  EXPECT_EQ(v.find("Restoring FeedConfig1..."), std::string::npos);
  EXPECT_NE(v.find("FeedConfig1 was not read in this run - not restored\n"
                   "\nReading Memory Addresses...\nFeedConfig1 reads:0x11\nDone\n"),
            std::string::npos)
      << v;
  // The run's file was used and the update verified: it is deleted.
  EXPECT_NE(v.find("Deleting temp config file..Done\n"), std::string::npos);
  EXPECT_TRUE(fake.files().List("sf*.mem").entries.empty());
  EXPECT_EQ(run->outcome.code, UPD_err_none);
  EXPECT_EQ(run->outcome.exitValue, 0);
}

TEST_F(EndSequenceTest, FailedReadBackSetsMinusOneAndKeepsThePersonalityFile) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb));
  ASSERT_TRUE(DiscoverAsLoop());
  ASSERT_TRUE(UpdateAsLoop());
  VerifyAsLoop();
  ASSERT_TRUE(run->outcome.updateVerified);
  ClearOutput();
  // Installed only after the update, because the preservation reads the same address and would
  // already stop there. Other commands, and reads of other addresses, pass.
  backend.onSet = [](const std::uint8_t* r) {
    return (r[1] == sim::cmd::kReadMemory && testing::ReportLe32(r + 2) == kFeedConfig1Address) ? Action::kFail
                                                                                                : Action::kPass;
  };
  EndSequence();
  const std::string v = verbose();
  // A failed read sets the value to 0 before it is printed, so 0x0 here is not what the touchpad
  // holds. The failure does not keep the disconnect from running.
  EXPECT_NE(v.find("\nERROR - Cannot read memory location\nFeedConfig1 reads:0x0\nDone\n"
                   "\nDisconnecting from device... Done\n"),
            std::string::npos)
      << v;
  EXPECT_EQ(run->outcome.code, UPD_err_cannot_read_memory);
  EXPECT_EQ(run->outcome.exitValue, -1);
  // The code is no longer UPD_err_none: the file stays for the next run.
  EXPECT_EQ(v.find("Deleting temp config file.."), std::string::npos);
  EXPECT_EQ(fake.files().List("sf*.mem").entries.size(), 1u);
  EXPECT_EQ(run->link->connected, 0);
}

TEST_F(EndSequenceTest, WithoutVerboseFeedConfig1IsNotReadBack) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb));
  SetVerbose(false);
  ASSERT_TRUE(DiscoverAsLoop());
  ASSERT_TRUE(UpdateAsLoop());
  VerifyAsLoop();
  // Counted after verification, so that the reads of the earlier phases do not blur the
  // comparison.
  const std::uint64_t readsBefore = Commands(sim::cmd::kReadMemory);
  EndSequence();
  EXPECT_EQ(Commands(sim::cmd::kReadMemory), readsBefore);
  // The one write is the restored FeedConfig1 byte: the verbose setting governs the read-back, not
  // the restoration.
  EXPECT_EQ(Commands(sim::cmd::kWriteMemory), 1u);
  EXPECT_EQ(verbose(), "");
}

TEST_F(EndSequenceTest, DeclinedRunOnlyDisconnects) {
  sim::TouchpadSettings s;
  s.firmwareProductId = 0x1205;
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  run->deviceProfile.productId = 0x1205;  // found, but not the package's touchpad
  EXPECT_FALSE(DiscoverAsLoop());
  ASSERT_EQ(run->outcome.code, UPD_err_update_failed);
  ClearOutput();
  EndSequence();
  EXPECT_EQ(verbose(), "\nDisconnecting from device... Done\n");
  EXPECT_EQ(Commands(sim::cmd::kReset), 0u);
  EXPECT_EQ(Commands(sim::cmd::kWriteMemory), 0u);
  EXPECT_EQ(run->link->connected, 0);
}

// The phase loop runs the end sequence once, after whichever phase ended
// the run; what it closes comes from what the phases handed on.
TEST_F(EndSequenceTest, ResetsABootloaderTheUpdateLeftOpenThenDisconnects) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb));
  ASSERT_TRUE(DiscoverAsLoop());
  ASSERT_TRUE(UpdateAsLoop());
  // Only the flag is forced. The update itself had finished, so the touchpad is found again under
  // its own IDs after the reset and the disconnect still follows.
  update.resetPending = true;  // as if the run had stopped inside the bootloader
  ClearOutput();
  EndSequence();
  const std::string once = verbose();
  EXPECT_TRUE(once.starts_with("\nResetting... Done\n")) << once;
  EXPECT_TRUE(once.ends_with("\nDisconnecting from device... Done\n")) << once;
}

TEST_F(EndSequenceTest, FailedReconnectAfterResetSkipsTheClosingSteps) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb));
  ASSERT_TRUE(DiscoverAsLoop());
  // The error on the flush command stops the update after bootloader entry and before its regular
  // reset, which leaves resetPending set.
  touchpad->settings().faults.commandErrors.push_back({sim::cmd::kFlush, sim::nv::kTimeout, {0, 1}});
  EXPECT_FALSE(UpdateAsLoop());
  ASSERT_TRUE(update.resetPending);
  ClearOutput();
  // The unvalidated touchpad comes back as the bootloader, not with its own IDs.
  EndSequence();
  const std::string v = verbose();
  EXPECT_NE(v.find("\nResetting... Done\n\nERROR reconnecting to bootloaderdevice\n"), std::string::npos) << v;
  EXPECT_EQ(v.find("Disconnecting"), std::string::npos);
  EXPECT_EQ(v.find("FeedConfig1"), std::string::npos);
  // The failed closing step overwrites the code an earlier phase left, so the outcome names the
  // reconnect and not the flush.
  EXPECT_EQ(run->outcome.code, UPD_err_reconnect_bootloader);
  EXPECT_EQ(run->outcome.exitValue, -1);
}

}  // namespace
}  // namespace gleam
