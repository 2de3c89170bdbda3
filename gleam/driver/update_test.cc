#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gleam/image/hex_file.h"
#include "gleam/image/info_block.h"
#include "reportlink/report_link.h"
#include "tests/support/phase_test_fixture.h"

namespace gleam {
namespace {

using testing::PhaseTest;
using Action = testing::SteeredBackend::Action;

// The newer USB sample: the bootloader region (4096 bytes, skipped), the
// application region (11008 bytes) and the factory area (1024 bytes), 16128
// bytes in all.
constexpr std::uint32_t kUsbApplicationStart = 0x08002800;
// The third image region; a plug-in copy must also stay within its 1024 bytes, 0x0800FC00 to
// 0x0800FFFF.
constexpr std::uint32_t kFactoryArea = 0x0800FC00;

// Matches one data piece by its target: the command is byte 1 of the report and the address
// follows in bytes 2 to 5, low byte first.
bool IsWriteDataAt(const std::uint8_t* r, std::uint32_t address) {
  return r[1] == sim::cmd::kWriteData && testing::ReportLe32(r + 2) == address;
}

class UpdateTest : public PhaseTest {
 protected:
  // The image variant is passed separately from the settings, so a test that changes s.variant
  // must pass the same variant here. Output is cleared last, which lets the tests match the
  // update's text from its very first character.
  void StartAndDiscover(const sim::TouchpadSettings& s = sim::TouchpadSettings(),
                        sim::Variant variant = sim::Variant::kUsb) {
    Start(s, sim::NewerSampleImage(variant));
    Discover();
    ClearOutput();
  }

  void UpdateFromAConstructedResult(FactorySource source);

  bool ApplicationMatchesImage() {
    const HexRecord& app = run->ImageToFlash().Region(1);
    return touchpad->ReadFlash(app.StartAddress(), app.Length()) == app.data;
  }
};

// The update takes what discovery found as a value: here a result made by
// hand, with the link connected directly and no discovery run at all. The
// calibration comes from where the result says: the touchpad's own area, or
// the personality file it names (which holds this touchpad's calibration:
// one that differs would give way to the touchpad's own).
void UpdateTest::UpdateFromAConstructedResult(FactorySource source) {
  sim::TouchpadSettings s;
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  run->link = std::make_unique<ReportLink>(backend, run->linkClock);
  ASSERT_EQ(run->link->ConnectToDevice(touchpad->VendorId(), touchpad->ProductId()), 0);
  const std::string fileName = "sf20250101_120000.mem";
  if (source == FactorySource::kSavedFile) {
    ASSERT_TRUE(fake.workFolder().WriteFile(fileName, SavedPersonalityFileContent(s)));
  }

  Discovery constructed;
  constructed.pastBootloaderCheck = true;
  constructed.factory = source;
  if (source == FactorySource::kSavedFile) constructed.personalityFileName = fileName;
  constructed.accessOffset.value = touchpad->AccessOffset();
  for (int i = 0; i < 4; ++i) {
    constructed.accessOffset.bytes[i] = static_cast<std::uint8_t>(constructed.accessOffset.value >> (8 * i));
  }
  constructed.factoryTableSize = s.factoryTableSize;
  UpdateProgress progress;
  ASSERT_TRUE(RunUpdate(*run, constructed, progress)) << verbose();

  EXPECT_FALSE(progress.resetPending);
  EXPECT_TRUE(progress.factoryRestored);
  EXPECT_FALSE(progress.lastFailure.has_value());
  EXPECT_TRUE(touchpad->imageValid());
  EXPECT_TRUE(ApplicationMatchesImage());
  const std::vector<std::uint8_t> table = touchpad->ReadFlash(kFactoryArea, s.factoryTableSize);
  const std::vector<std::uint8_t> area = sim::Touchpad::MakeFactoryArea(s);
  EXPECT_TRUE(std::equal(table.begin(), table.end(), area.begin()));
  const std::string v = verbose();
  if (source == FactorySource::kSavedFile) {
    EXPECT_FALSE(progress.feedConfig1.has_value());
    EXPECT_EQ(progress.file.name, fileName);
    EXPECT_NE(v.find("Opened Factory File: " + fileName + "\n"), std::string::npos) << v;
    EXPECT_EQ(v.find("Getting Device Factory Settings..."), std::string::npos) << v;
  } else {
    EXPECT_TRUE(progress.feedConfig1.has_value());
    EXPECT_NE(v.find("Saved config to file : " + progress.file.name + "\n"), std::string::npos) << v;
  }
}

TEST_F(UpdateTest, RunsFromAConstructedResultWithTheTouchpadsOwnCalibration) {
  UpdateFromAConstructedResult(FactorySource::kTouchpad);
}

TEST_F(UpdateTest, RunsFromAConstructedResultWithTheFileItNames) {
  UpdateFromAConstructedResult(FactorySource::kSavedFile);
}

TEST_F(UpdateTest, CleanUpdateWritesEveryRegionButTheBootloaders) {
  sim::TouchpadSettings s;
  const std::vector<std::uint8_t> factoryBefore = sim::Touchpad::MakeFactoryArea(s);
  StartAndDiscover(s);
  ASSERT_TRUE(UpdateAsLoop()) << verbose();
  EXPECT_FALSE(update.resetPending);
  EXPECT_TRUE(update.factoryRestored);
  EXPECT_EQ(run->outcome.code, UPD_err_none);
  EXPECT_EQ(Commands(sim::cmd::kFormatImage), 1u);
  EXPECT_EQ(Commands(sim::cmd::kFormatRegion), 2u);
  // 11008 bytes in 520-byte pieces (22), then 1024 bytes (2).
  EXPECT_EQ(Commands(sim::cmd::kWriteData), 24u);
  EXPECT_EQ(Commands(sim::cmd::kFlush), 1u);
  EXPECT_EQ(Commands(sim::cmd::kValidate), 1u);
  EXPECT_EQ(Commands(sim::cmd::kReset), 1u);
  EXPECT_TRUE(touchpad->imageValid());
  EXPECT_TRUE(ApplicationMatchesImage());
  // The touchpad's own calibration survives.
  const std::vector<std::uint8_t> table = touchpad->ReadFlash(kFactoryArea, 480);
  EXPECT_TRUE(std::equal(table.begin(), table.end(), factoryBefore.begin()));

  const std::string c = console();
  EXPECT_TRUE(c.starts_with("\nProceeding with the update...\nBeginning Update: \n")) << c;
  // In-loop progress in plain decimal, region summaries with three digits;
  // the skipped 4096 bytes count in the total, so the last summary stays below 100.
  EXPECT_NE(c.find("Update in progress: 0%    \rUpdate in progress: 3%    \r"), std::string::npos) << c;
  EXPECT_NE(c.find("Update in progress: 068%    \r"), std::string::npos) << c;
  EXPECT_TRUE(c.ends_with("Update in progress: 074%    \r\n")) << c;

  const std::string v = verbose();
  EXPECT_NE(v.find("\nFormatting Regions... \nRegion:0  SKIPPING\n. Done\n. Done\nDone\n"), std::string::npos) << v;
  EXPECT_NE(v.find("\nWriting Data... \n\nRegion:0  SKIPPING\n"
                   "Region:1  Length:11008  Bytes Written:0    \r"),
            std::string::npos)
      << v;
  EXPECT_NE(v.find("Region:1  Length:11008  Bytes Written:11008\n"
                   "Region:2  Length:1024  Bytes Written:0    \r. Done\n"
                   "Region:2  Length:1024  Bytes Written:520    \r. Done\n"
                   "Region:2  Length:1024  Bytes Written:1024\n\nDone\nFlushing... Done\n"),
            std::string::npos)
      << v;
  EXPECT_NE(v.find("\nValidating... Done\n"), std::string::npos);
}

TEST_F(UpdateTest, WaitsPaceTheBootloader) {
  StartAndDiscover();
  backend.onSet = [&](const std::uint8_t* r) {
    if (r[1] == sim::cmd::kFormatImage) fake.clock.ClearSleeps();
    return Action::kPass;
  };
  ASSERT_TRUE(UpdateAsLoop());
  const std::vector<std::uint32_t>& sleeps = fake.clock.sleeps();
  // The first region format waits (10 + 1) x 20 ms before its last-error
  // query (whose own reads wait 10 ms); the factory area (1 + 1) x 20 ms;
  // then two seconds before the data.
  std::vector<std::uint32_t> big;
  for (std::uint32_t s : sleeps) {
    if (s != 10 && s != 100) big.push_back(s);
  }
  ASSERT_GE(big.size(), 4u);
  EXPECT_EQ(big[0], 220u);
  EXPECT_EQ(big[1], 40u);
  EXPECT_EQ(big[2], 2000u);
  EXPECT_EQ(big[3], 20u);
}

TEST_F(UpdateTest, FailedDataReportAbandonsTheRegionAndWritesTheNext) {
  StartAndDiscover();
  const std::uint32_t second = kUsbApplicationStart + 520;
  backend.onSet = [&](const std::uint8_t* r) { return IsWriteDataAt(r, second) ? Action::kFail : Action::kPass; };
  EXPECT_FALSE(UpdateAsLoop());
  const std::string v = verbose();
  EXPECT_NE(v.find("Region:1  Length:11008  Bytes Written:520    \r"
                   "\nReportLink1.WriteFeatureReport Error"
                   "Region:1  Length:11008  Bytes Written:520\n"
                   "Region:2  Length:1024  Bytes Written:0    \r"),
            std::string::npos)
      << v;
  // Both pieces of the factory area went out; flush and validate followed,
  // and the bootloader refused the half-written image.
  EXPECT_EQ(Commands(sim::cmd::kWriteData), 3u);
  EXPECT_EQ(Commands(sim::cmd::kFlush), 1u);
  EXPECT_EQ(Commands(sim::cmd::kValidate), 1u);
  EXPECT_NE(v.find("\nValidating... Done\n. Done\nERROR..."), std::string::npos) << v;
  EXPECT_EQ(run->outcome.code, UPD_err_bootloader);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_TRUE(update.resetPending);
  // The console shows 520 of 16128 bytes after the region: 3 %. The next
  // region's figures count only what went out: 520, 1040, then 1544 bytes.
  EXPECT_NE(console().find("Update in progress: 003%    \rUpdate in progress: 3%    \rUpdate in progress: 6%    \r"
                           "Update in progress: 009%    \r\n"),
            std::string::npos)
      << console();
}

TEST_F(UpdateTest, FailedFormatRegionReportStillWritesAndValidates) {
  StartAndDiscover();
  // The touchpad formats the last region, but the acknowledgement is lost.
  backend.onSet = [](const std::uint8_t* r) {
    return r[1] == sim::cmd::kFormatRegion && r[2] == 2 ? Action::kDeliverButFail : Action::kPass;
  };
  ASSERT_TRUE(UpdateAsLoop()) << verbose();
  EXPECT_NE(verbose().find("\nFormatting Regions... \nRegion:0  SKIPPING\n. Done\n"
                           "\nReportLink1.WriteFeatureReport Error\nDone\n"),
            std::string::npos)
      << verbose();
  // No last-error query for it; writing, flushing and validating went on and
  // the bootloader took the image. The recorded code stays.
  EXPECT_EQ(Commands(sim::cmd::kFormatRegion), 2u);
  EXPECT_EQ(Commands(sim::cmd::kWriteData), 24u);
  EXPECT_TRUE(touchpad->imageValid());
  EXPECT_EQ(Commands(sim::cmd::kValidate), 1u);
  EXPECT_EQ(run->outcome.code, UPD_err_write_report);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_FALSE(update.resetPending);
}

TEST_F(UpdateTest, LastErrorWhileFormattingARegionStopsFormatting) {
  sim::TouchpadSettings s;
  StartAndDiscover(s);
  touchpad->settings().faults.commandErrors.push_back({sim::cmd::kFormatRegion, sim::nv::kTimeout, {0, 1}});
  EXPECT_FALSE(UpdateAsLoop());
  EXPECT_NE(verbose().find("ERROR...\n\nGetting Bootloader status. "), std::string::npos) << verbose();
  EXPECT_EQ(Commands(sim::cmd::kFormatRegion), 1u);
  // Writing followed; the unformatted region refuses the data, and that ends writing.
  EXPECT_EQ(Commands(sim::cmd::kWriteData), 1u);
  EXPECT_EQ(Commands(sim::cmd::kFlush), 0u);
}

// One transport and whether the end sequence is expected to look for the touchpad again after the
// reset.
struct WriteErrorCase {
  sim::Variant variant;
  bool reconnects;
};

// Runs the same write error over each transport, as only the reconnect afterwards differs.
class LastErrorDuringWritingTest : public UpdateTest, public ::testing::WithParamInterface<WriteErrorCase> {};

TEST_P(LastErrorDuringWritingTest, StopsWritingResetsAndReconnectsOnlyOverUsb) {
  const WriteErrorCase& c = GetParam();
  sim::TouchpadSettings s;
  s.variant = c.variant;
  s.bootloaderKeepsFirmwareIds = true;  // so a reconnect with the touchpad's IDs can succeed
  StartAndDiscover(s, c.variant);
  ASSERT_EQ(run->deviceProfile.i2cDevice, c.variant == sim::Variant::kI2c ? 1 : 0);
  touchpad->settings().faults.commandErrors.push_back({sim::cmd::kWriteData, sim::nv::kTimeout, {3, 1}});
  EXPECT_FALSE(UpdateAsLoop());
  EXPECT_TRUE(update.resetPending);
  EXPECT_EQ(run->outcome.code, UPD_err_bootloader);
  EXPECT_EQ(Commands(sim::cmd::kWriteData), 3u);
  EXPECT_EQ(Commands(sim::cmd::kFlush), 0u);
  EXPECT_EQ(Commands(sim::cmd::kValidate), 0u);
  // Writing stops at once: no summary of the region, then the console line end.
  EXPECT_EQ(verbose().find("Bytes Written:1040\n"), std::string::npos);
  EXPECT_NE(verbose().find("\nERROR...\n"), std::string::npos);
  EXPECT_TRUE(console().ends_with("%    \r\n")) << console();

  ClearOutput();
  const std::uint64_t enumerationsBefore = inProcess.enumerations();
  EndSequence();
  EXPECT_EQ(Commands(sim::cmd::kReset), 1u);
  EXPECT_EQ(inProcess.enumerations() > enumerationsBefore, c.reconnects);
  const std::string v = verbose();
  EXPECT_NE(v.find("\nResetting... Done\n"), std::string::npos) << v;
  EXPECT_NE(v.find("\nDisconnecting from device... Done\n"), std::string::npos) << v;
  EXPECT_EQ(run->link->connected, 0);
  // Nothing was verified, so the personality file stays for the next run.
  EXPECT_EQ(v.find("Deleting temp config file.."), std::string::npos);
  EXPECT_FALSE(update.file.name.empty());
  std::string content;
  EXPECT_TRUE(fake.workFolder().ReadFile(update.file.name, &content));
}

// USB expects a reconnect, I2C none.
INSTANTIATE_TEST_SUITE_P(Transports, LastErrorDuringWritingTest,
                         ::testing::Values(WriteErrorCase{sim::Variant::kUsb, true},
                                           WriteErrorCase{sim::Variant::kI2c, false}));

TEST_F(UpdateTest, ValidationFailureEndsTheRun) {
  StartAndDiscover();
  touchpad->settings().faults.commandErrors.push_back({sim::cmd::kValidate, sim::nv::kChksumMismatch, {0, 1}});
  EXPECT_FALSE(UpdateAsLoop());
  EXPECT_NE(verbose().find("\nValidating... Done\n. Done\nERROR...\nGetting Bootloader status. "), std::string::npos)
      << verbose();
  EXPECT_EQ(run->outcome.code, UPD_err_bootloader);
  EXPECT_TRUE(update.resetPending);
  EXPECT_EQ(Commands(sim::cmd::kReset), 0u);
}

TEST_F(UpdateTest, FormatImageReportFailureEndsTheRun) {
  StartAndDiscover();
  backend.onSet = [](const std::uint8_t* r) { return r[1] == sim::cmd::kFormatImage ? Action::kFail : Action::kPass; };
  EXPECT_FALSE(UpdateAsLoop());
  EXPECT_NE(verbose().find("\nFormatting Image ... \nReportLink1.WriteFeatureReport Error\n"), std::string::npos);
  EXPECT_EQ(run->outcome.code, UPD_err_write_report);
  EXPECT_EQ(Commands(sim::cmd::kFormatRegion), 0u);
  EXPECT_TRUE(update.resetPending);
}

TEST_F(UpdateTest, InvokeThatNeverComesBackEndsTheRun) {
  sim::TouchpadSettings s;
  s.invokeDelayMs = sim::kNever;
  StartAndDiscover(s);
  EXPECT_FALSE(UpdateAsLoop());
  EXPECT_NE(verbose().find("\nERROR Invoking the bootloader\n"), std::string::npos);
  EXPECT_EQ(run->outcome.code, UPD_err_invoke_bootloader);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_TRUE(update.resetPending);
  EXPECT_EQ(Commands(sim::cmd::kFormatImage), 0u);
}

TEST_F(UpdateTest, LowBatteryAfterBootloaderEntryEndsTheRun) {
  StartAndDiscover();
  fake.power.status.acLineStatus = 0;
  fake.power.status.batteryFlag = 0;
  fake.power.status.batteryLifeTime = 600;
  run->outcome.restartAdvised = false;
  EXPECT_FALSE(UpdateAsLoop());
  EXPECT_EQ(run->outcome.code, UPD_err_low_battery);
  EXPECT_FALSE(run->outcome.restartAdvised);
  EXPECT_TRUE(update.resetPending);
  EXPECT_EQ(Commands(sim::cmd::kFormatImage), 0u);
  // Hexadecimal: the version lines of discovery left the console there.
  EXPECT_NE(console().find("CRITICAL ERROR - Battery LifeTime: 258"), std::string::npos) << console();
}

TEST_F(UpdateTest, InstructionThatCannotBeAppliedEndsTheRunBeforeBootloaderEntry) {
  StartAndDiscover();
  // A plug-in package whose copy reaches past the 1024-byte factory block.
  run->idsFromPlugin = true;
  run->packageProfile.firmwareLines = {":00000001FF"};
  run->packageProfile.configInstructions = {{0x0800FDE0u, 0x0800FC00u + 1020, 'c', 8}};
  EXPECT_FALSE(UpdateAsLoop());
  EXPECT_EQ(run->outcome.code, UPD_err_hex_write);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_FALSE(update.resetPending);
  EXPECT_EQ(Commands(sim::cmd::kInvokeBootloader), 0u);
  EXPECT_EQ(Commands(sim::cmd::kFormatImage), 0u);
  // The end sequence has no bootloader to reset.
  EndSequence();
  EXPECT_EQ(Commands(sim::cmd::kReset), 0u);
}

TEST_F(UpdateTest, PowerCheckIsInDecimalWhenNoVersionLineWasPrinted) {
  sim::TouchpadSettings s;
  s.startInBootloader = true;
  StartAndDiscover(s);
  fake.power.status.acLineStatus = 0;
  fake.power.status.batteryFlag = 0;
  fake.power.status.batteryLifeTime = 600;
  EXPECT_FALSE(UpdateAsLoop());
  // 600 s, not 258: nothing has switched the console to hexadecimal.
  EXPECT_TRUE(
      console().ends_with("\nAC: 0 AC Power not Online\n"
                          "Battery Flag:0Not High battery capacity remaining or Not Charging\n"
                          "CRITICAL ERROR - Battery LifeTime: 600"
                          "Less than 20 minutes of battery life remaining\n"))
      << console();
  EXPECT_EQ(run->outcome.code, UPD_err_low_battery);
  EXPECT_TRUE(update.resetPending);
}

TEST_F(UpdateTest, BootloaderStartWithoutPersonalityFileGoesStraightToBootloaderEntry) {
  sim::TouchpadSettings s;
  s.startInBootloader = true;
  s.bootloaderKeepsFirmwareIds = false;
  StartAndDiscover(s);
  ASSERT_TRUE(UpdateAsLoop()) << verbose();
  EXPECT_EQ(console().find("Beginning Update: "), std::string::npos);
  EXPECT_EQ(console().find("Proceeding"), std::string::npos);
  EXPECT_FALSE(update.factoryRestored);
  EXPECT_EQ(Commands(sim::cmd::kReadMemory), 0u);
  EXPECT_TRUE(touchpad->imageValid());
}

}  // namespace
}  // namespace gleam
