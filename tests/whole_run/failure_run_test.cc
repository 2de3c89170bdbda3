// Runs that fail on the way: memory reads during discovery, bootloader
// entry, data reports, the bootloader's last error, validation, the return
// of the touchpad, and a compensation table too large for the buffers.
#include <gtest/gtest.h>

#include <algorithm>

#include "build_config.h"
#include "gleam/driver/access_hint.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;
constexpr std::uint32_t kOffset480 = 0x1FFF3D54 + 480;
// Enter at the five ID prompts, "y" to the compatibility question, a key to
// start, a key to exit.
const std::string kInput = "\n\n\n\n\ny  ";

class FailureRunTest : public WholeRunTest {
 protected:
  // A touchpad of `variant` running the older firmware; the newer image in
  // the working folder.
  void Start(sim::TouchpadSettings settings = sim::TouchpadSettings()) {
    AddTouchpad(settings);
    i2c = settings.variant == sim::Variant::kI2c;
    image = sim::NewerSampleImage(settings.variant);
    run.path = WriteImage(image);
    run.tableSize = settings.factoryTableSize;
    factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
    flashBefore = touchpad->flash();
  }

  // Discovery up to the accepted compatibility check and the version lines.
  std::string ThroughCompatibility() const {
    return StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
           CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true);
  }

  // From the confirmation to the formatted regions.
  std::string ThroughFormatting() const {
    return Confirmation(false) + PreservationFromTouchpad(PersonalityNameAt(1)) + Restoration() +
           InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions);
  }

  // The closing steps on a link that can no longer reach the touchpad:
  // FeedConfig1 cannot be written back (nor read back, unless skipped).
  static std::string ClosingOnLostLink(bool readBack) {
    std::string s = RestoringFeedConfig1() + MemoryWriteFailsTenTimes() + "\nERROR - Cannot write memory location\n";
    if (readBack) {
      s += MemoryReadFailsTenTimes(/*writeFails=*/true) + "\nERROR - Cannot read memory location\n" +
           FeedConfig1Reads(0);
    }
    return s + "Done\n" + Disconnecting();
  }

  void ExpectPersonalityFileKept() {
    ASSERT_EQ(PersonalityFiles(), std::vector<std::string>{PersonalityNameAt(1)});
    ExpectPersonalityFile(ReadWorkFile(PersonalityNameAt(1)), factoryBefore, image, run.tableSize, i2c);
  }

  void ExpectNothingWritten() {
    for (std::uint8_t c :
         {sim::cmd::kWriteMemory, sim::cmd::kInvokeBootloader, sim::cmd::kFormatImage, sim::cmd::kFormatRegion,
          sim::cmd::kWriteData, sim::cmd::kFlush, sim::cmd::kValidate, sim::cmd::kReset}) {
      EXPECT_EQ(touchpad->counters().commandsSeen(c), 0u) << sim::CommandName(c);
    }
    EXPECT_TRUE(touchpad->flash() == flashBefore);
  }

  bool i2c = false;
  sim::SampleImage image;
  FirmwareRun run;
  std::vector<std::uint8_t> factoryBefore;
  std::vector<std::uint8_t> flashBefore;
};

struct ReadFailureCase {
  const char* name;
  std::uint32_t address;
};

class DiscoveryReadFailureTest : public FailureRunTest, public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(DiscoveryReadFailureTest, EndsTheRunWithRetryAdvice) {
  // Every answer to a read at this address is lost: ten attempts, then the run ends.
  Start();
  const std::uint32_t address = GetParam().address;
  backend.failGet = [address](const std::uint8_t* lastSet) { return IsReadMemoryAt(lastSet, address); };

  const RunResult r = Run({"/v", run.path}, kInput);

  std::string discovery = StartToStatus(run) + "Done\n" + I2cPrompts(0x2A, 0x0001, 7);
  if (address == 0xFFFFFFFC) {
    discovery += "Getting Access Offset Address...";
  } else {
    discovery += AccessOffsetRead() + AccessOffsetLines(kOffset480, 0x1E0) + "Getting Device Info from Image...\n";
  }
  const std::string expected = discovery + MemoryReadFailsTenTimes(/*writeFails=*/false) +
                               "\nERROR - Cannot read memory location\n" + Disconnecting() + NotCompleted(true) +
                               ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(backend.failedGets, 10u);
  ExpectNothingWritten();
  EXPECT_TRUE(PersonalityFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryReadFailureTest,
                         ::testing::Values(ReadFailureCase{"AccessOffset", 0xFFFFFFFC},
                                           ReadFailureCase{"InformationBlock", 0xC2C0}),
                         [](const ::testing::TestParamInfo<ReadFailureCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FailureRunTest, StatusUnreadable) {
  // Every answer is lost from the first read on: the status query gives up
  // after 100 attempts, the run ends before the bootloader check, so nothing
  // is disconnected, and the exit status is the query's result.
  Start();
  backend.failGet = [](const std::uint8_t*) { return true; };

  const RunResult r = Run({"/v", run.path}, kInput);

  std::string status = "\nGetting Bootloader status. ";
  for (int attempt = 0; attempt < 100; ++attempt) status += ". ";
  // The platform's last error is the HID stack's own number.
  status += "Unable to Get Bootloader Status\n\n" +
            std::string("\nBootloader status: ReportLink1.ReadFeatureReport Error: ") + kAnyText + "\n";
  const std::string expected = Banner(kVersionText) + FileLoad(run.path) + ConnectingToDevice() +
                               UsbPrompts(kVeltor, 0xE000) +
                               ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kDevice) + status +
                               "\nERROR connecting to Bootloader\n" + NotCompleted(true) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(backend.failedGets, 100u);
  EXPECT_EQ(r.sleptMs, 1000u + 100 * 10);
  ExpectNothingWritten();
}

TEST_F(FailureRunTest, InvokeNeverComesBack) {
  // The firmware takes the invoke command and is never seen again: 20 passes,
  // then the end sequence resets, skips the reconnect of a link that is not
  // connected, and cannot restore FeedConfig1.
  sim::TouchpadSettings settings;
  settings.invokeDelayMs = sim::kNever;
  Start(settings);

  const RunResult r = Run({"/v", run.path}, kInput);

  const std::string expected = ThroughCompatibility() + Confirmation(false) +
                               PreservationFromTouchpad(PersonalityNameAt(1)) + Restoration() +
                               InvokeBootloader(kVeltor, 0xE000, false) + EndReset() +
                               ClosingOnLostLink(/*readBack=*/true) + NotCompleted(true) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(r.inputLeft, "");
  EXPECT_EQ(touchpad->mode(), sim::Mode::kAbsent);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kFormatImage), 0u);
  EXPECT_TRUE(touchpad->flash() == flashBefore);
  ExpectPersonalityFileKept();
}

TEST_F(FailureRunTest, AccessLostAtBootloaderEntryIsExplainedOnStandardError) {
  // The touchpad enters its bootloader, but from the invoke command on every
  // open is refused for lack of permission (a bootloader node without the
  // udev rule): the run ends as if the touchpad never came back, and the
  // errors channel tells how to get access, once.
  Start();
  bool invoked = false;
  backend.failSet = [&invoked](const std::uint8_t* report) {
    invoked = invoked || report[1] == sim::cmd::kInvokeBootloader;
    return false;
  };
  std::string firstRefused;
  backend.denyOpen = [&](const std::string& path) {
    if (invoked && firstRefused.empty()) firstRefused = path;
    return invoked;
  };

  const RunResult r = Run({"/v", run.path}, kInput);

  const std::string expected = ThroughCompatibility() + Confirmation(false) +
                               PreservationFromTouchpad(PersonalityNameAt(1)) + Restoration() +
                               InvokeBootloader(kVeltor, 0xE000, false) + EndReset() +
                               ClosingOnLostLink(/*readBack=*/true) + NotCompleted(true) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, -1);
  // No hint on Windows, where any user may open the touchpad: the run's
  // reason instead.
  const std::string hint = gleam::AccessHint(firstRefused);
  EXPECT_EQ(r.errors, hint.empty() ? "gleam: the touchpad did not enter its bootloader\ngleam: unplug the touchpad "
                                     "and plug it in again (or restart the computer if it is built in), then run the "
                                     "same command again in this folder: the touchpad's calibration is kept in " +
                                         PersonalityNameAt(1) + " and in the machine's state folder\n"
                                   : "gleam: " + hint + "\n");
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kFormatImage), 0u);
  ExpectPersonalityFileKept();
}

TEST_F(FailureRunTest, WriteDataReportFails) {
  // The third data report of region 1 does not get through: the region is
  // abandoned, region 2 is written, flushed and validated; the bootloader
  // refuses the incomplete region, and after the reset the touchpad stays in
  // its bootloader, so the USB reconnect fails.
  Start();
  int dataReports = 0;
  backend.failSet = [&dataReports](const std::uint8_t* report) {
    return report[1] == sim::cmd::kWriteData && ++dataReports == 3;
  };

  const RunResult r = Run({"/v", run.path}, kInput);

  WriteDataPlan plan;
  plan.failedReportRegion = 1;
  plan.failedReportChunk = 2;
  const std::string expected = ThroughCompatibility() + ThroughFormatting() + WriteData(image.regions, plan) + Flush() +
                               ValidateFails(4, sim::nv::kChksumMismatch, 0x00) + EndReset() + EndReconnectFailed() +
                               NotCompleted(true) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(backend.failedSets, 1u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kFlush), 1u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kValidate), 1u);
  EXPECT_EQ(touchpad->mode(), sim::Mode::kBootloader);
  EXPECT_FALSE(touchpad->imageValid());
  // Region 2 (the factory area) did reach the flash.
  const std::vector<std::uint8_t> factoryNow = touchpad->ReadFlash(0x0800FC00, 1024);
  EXPECT_TRUE(std::equal(factoryBefore.begin(), factoryBefore.begin() + 480, factoryNow.begin()));
  ExpectPersonalityFileKept();
}

TEST_F(FailureRunTest, LastErrorWhileWritingI2c) {
  // The bootloader reports a time-out after the third data report: writing
  // stops, no flush or validate, the bootloader is reset; an I2C touchpad is
  // not reconnected, so the closing steps find the link lost.
  sim::TouchpadSettings settings;
  settings.variant = sim::Variant::kI2c;
  settings.faults.commandErrors.push_back({sim::cmd::kWriteData, sim::nv::kTimeout, {3, 1}});
  Start(settings);

  const RunResult r = Run({"/v", run.path}, kInput);

  WriteDataPlan plan;
  plan.lastErrorRegion = 1;
  plan.lastErrorChunk = 2;
  plan.lastError = sim::nv::kTimeout;
  plan.flags = 0x00;
  const std::string expected = ThroughCompatibility() + ThroughFormatting() + WriteData(image.regions, plan) +
                               EndReset() + ClosingOnLostLink(/*readBack=*/true) + NotCompleted(true) +
                               ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kWriteData), 3u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kFlush), 0u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kValidate), 0u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kReset), 1u);
  // Nothing waited for the reset; once it is over the touchpad is back in its
  // bootloader, the image not being valid.
  EXPECT_EQ(touchpad->mode(), sim::Mode::kAbsent);
  fake.clock.AdvanceMs(1500);
  EXPECT_EQ(touchpad->mode(), sim::Mode::kBootloader);
  ExpectPersonalityFileKept();
}

TEST_F(FailureRunTest, ValidationFailsI2c) {
  sim::TouchpadSettings settings;
  settings.variant = sim::Variant::kI2c;
  settings.faults.commandErrors.push_back({sim::cmd::kValidate, sim::nv::kChksumMismatch, {0, 1}});
  Start(settings);

  const RunResult r = Run({"/v", run.path}, kInput);

  const std::string expected = ThroughCompatibility() + ThroughFormatting() + WriteData(image.regions) + Flush() +
                               ValidateFails(4, sim::nv::kChksumMismatch, 0x00) + EndReset() +
                               ClosingOnLostLink(/*readBack=*/true) + NotCompleted(true) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kReset), 1u);
  // Nothing waited for the reset; once it is over the touchpad is back in its
  // bootloader, the image not being valid.
  EXPECT_EQ(touchpad->mode(), sim::Mode::kAbsent);
  fake.clock.AdvanceMs(1500);
  EXPECT_EQ(touchpad->mode(), sim::Mode::kBootloader);
  ExpectPersonalityFileKept();
}

TEST_F(FailureRunTest, TouchpadDoesNotComeBackAfterValidation) {
  // Validated and reset, then gone: the update counts as verified, the
  // FeedConfig1 write-back fails on the unconnected link, the personality
  // file stays (the result code is not the clean one), exit status 3010.
  sim::TouchpadSettings settings;
  settings.resetDelayMs = sim::kNever;
  Start(settings);

  const RunResult r = Run({"/v", run.path}, kInput);

  const std::string expected = ThroughCompatibility() + CleanUpdate(run, image.regions, PersonalityNameAt(1)) +
                               VerifyingReconnect(kVeltor, 0xE000) + UnableToReconnect() + VerifyingOffset(kOffset480) +
                               ClosingOnLostLink(/*readBack=*/false) + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 3010);
  EXPECT_EQ(touchpad->mode(), sim::Mode::kAbsent);
  EXPECT_TRUE(touchpad->imageValid());
  ExpectFlashHoldsImage(*touchpad, image, false);
  ExpectFactoryAreaFromTouchpad(*touchpad, image, factoryBefore, 480, false);
  ExpectPersonalityFileKept();
}

TEST_F(FailureRunTest, FormatRegionAcknowledgementLost) {
  // The last region's format report reaches the touchpad but is reported as
  // not written: formatting stops, writing, flush and validation follow and
  // pass. The update counts as verified, but the recorded error keeps the
  // personality file and asks for a restart.
  Start();
  backend.loseAck = [](const std::uint8_t* report) { return report[1] == sim::cmd::kFormatRegion && report[2] == 2; };

  const RunResult r = Run({"/v", run.path}, kInput);

  const std::string formatting = "\nFormatting Regions... \nRegion:0  SKIPPING\n" + LastErrorRead() +
                                 "\nReportLink1.WriteFeatureReport Error\n" + "Done\n";
  const std::string expected =
      ThroughCompatibility() + Confirmation(false) + PreservationFromTouchpad(PersonalityNameAt(1)) + Restoration() +
      InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + formatting + WriteData(image.regions) + Flush() +
      Validate(4, 0x10) + Reset() + CleanVerification(run, 0x0503) + RestoringFeedConfig1() + WriteMemoryDone() +
      ReadMemoryStart() + FeedConfig1Reads(sim::kSampleFeedConfig1) + "Done\n" + Disconnecting() + SuccessLine(5, 3) +
      ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 3010);
  EXPECT_EQ(backend.lostAcks, 1u);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);
  ExpectPersonalityFileKept();
}

TEST_F(FailureRunTest, TableSizeAbove950IsRefusedBeforeAnythingIsWritten) {
  // 951 bytes of compensation table would take the factory steps outside
  // their 1024-byte buffers: the run ends right after the offset is read.
  sim::TouchpadSettings settings;
  settings.factoryTableSize = 951;
  Start(settings);

  const RunResult r = Run({"/v", run.path}, kInput);

  // The refusal is a line (or lines) in the program's own words.
  const std::string head = StartToStatus(run) + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) + AccessOffsetRead();
  const std::string tail = Disconnecting() + NotCompleted(true) + ExitPrompt(false);
  ASSERT_TRUE(TranscriptMatches(head + kAnyLines + tail, r.transcript));
  const std::string refusal = r.transcript.substr(head.size(), r.transcript.size() - head.size() - tail.size());
  EXPECT_NE(refusal.find("ERROR"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find("Getting Device Info"), std::string::npos) << refusal;
  EXPECT_EQ(r.exitStatus, 0);
  ExpectNothingWritten();
  EXPECT_TRUE(PersonalityFiles().empty());
}

TEST_F(FailureRunTest, TableSizeOf950IsTheLargestAccepted) {
  // 950 bytes: the factory configuration behind the table has no room for
  // an end marker, nor has the image configuration; both are taken whole and
  // said so, and the update goes through.
  sim::TouchpadSettings settings;
  settings.factoryTableSize = 950;
  Start(settings);
  const std::uint32_t offset = 0x1FFF3D54 + 950;

  const RunResult r = Run({"/v", run.path}, kInput);

  const std::string saved = PersonalityNameAt(1);
  const std::string preservation =
      "Getting current FeedConfig1..." + ReadMemoryStart() + "Done\n" + "Getting Device Factory Settings..." +
      ReadMemoryStart() + "Done\n" +
      "\nit appears we got to the end of the FactoryConfig and didn't find any Sentinals: DEFC\n" +
      "Saving Factory Config TempFile..." + "\nSaved config to file : " + saved + "\n";
  const std::string restoration =
      std::string("\nRestoring Factory config...") +
      "it appears we got to the end of the ImageConfig and didn't find any Sentinals: DEFC\n" +
      "Using Factory Instructions\n" + "   Done\n\n" + "Restoring factory settings ... " + "Done\n";
  // The "flash firmware ID" is read at 0x0800FDE0, which with this table size
  // lies inside the compensation table.
  const std::uint16_t flashId = static_cast<std::uint16_t>(factoryBefore[480] << 8 | factoryBefore[481]);
  const std::string expected = ThroughCompatibility() + Confirmation(false) + preservation + restoration +
                               InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
                               WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() +
                               VerifyingReconnect(kVeltor, 0xE000) + ReconnectSuccessful() + AccessOffsetRead() +
                               VerifyingOffset(offset) + NewFirmwareIds(0x0503, 0x0503, flashId) +
                               CleanEnd(sim::kSampleFeedConfig1) + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 950, false);
  EXPECT_TRUE(PersonalityFiles().empty());
}

}  // namespace
}  // namespace wholerun
