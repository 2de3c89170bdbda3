// Runs decided during discovery: a touchpad already in its bootloader, the
// compatibility check, no touchpad at all, an outdated bootloader.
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

class DiscoveryRunTest : public WholeRunTest {
 protected:
  // Nothing was written to the touchpad: no memory write, no bootloader
  // command, flash as it left the factory.
  void ExpectUntouched(const std::vector<std::uint8_t>& flashBefore) {
    for (std::uint8_t c :
         {sim::cmd::kWriteMemory, sim::cmd::kInvokeBootloader, sim::cmd::kFormatImage, sim::cmd::kFormatRegion,
          sim::cmd::kWriteData, sim::cmd::kFlush, sim::cmd::kValidate, sim::cmd::kReset}) {
      EXPECT_EQ(touchpad->counters().commandsSeen(c), 0u) << sim::CommandName(c);
    }
    EXPECT_TRUE(touchpad->flash() == flashBefore);
    EXPECT_EQ(touchpad->mode(), sim::Mode::kFirmware);
  }
};

TEST_F(DiscoveryRunTest, InBootloaderWithoutPersonalityFile) {
  // Found on the first attempt's second connect; no factory steps, no
  // confirmation, no version line for the device. The typed I2C identity
  // reaches the format-image report (the touchpad's own block is not read).
  sim::TouchpadSettings settings;
  settings.startInBootloader = true;
  AddTouchpad(settings);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);
  std::vector<std::uint8_t> formatImage;
  backend.failSet = [&formatImage](const std::uint8_t* report) {
    if (report[1] == sim::cmd::kFormatImage) formatImage.assign(report, report + 531);
    return false;
  };

  const RunResult r = Run({"/v", path}, "\n\n2C\n20\n\n ");

  const std::string expected =
      Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
      ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) + StatusPrint(0x5AC3, 4, 0, 0x10) +
      " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) + NoCalibrationWarning() +
      InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
      WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + VerifyingReconnect(kVeltor, 0xE000) +
      ReconnectSuccessful() + VerifyingOffset(0) + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 3010);
  EXPECT_EQ(r.inputLeft, "");

  // Without saved factory data the image goes on as it is, factory area included.
  ExpectImageInFlash(*touchpad, image, /*includingFactoryArea=*/true);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kWriteMemory), 0u);
  EXPECT_TRUE(PersonalityFiles().empty());
  ASSERT_EQ(formatImage.size(), 531u);
  EXPECT_EQ(formatImage[8], 0x20);
  EXPECT_EQ(formatImage[9], 0x00);
  EXPECT_EQ(formatImage[10], 0x2C);
}

TEST_F(DiscoveryRunTest, InBootloaderWithPersonalityFiles) {
  // An I2C touchpad left in its bootloader by an earlier run, two personality
  // files: the newest by name is restored (its compensation table reaches the
  // flash) and deleted after the update; the older one stays.
  sim::TouchpadSettings settings;
  settings.variant = sim::Variant::kI2c;
  settings.startInBootloader = true;
  AddTouchpad(settings);
  std::vector<std::uint8_t> newest = sim::Touchpad::MakeFactoryArea(settings);
  newest.resize(480 + 0x80);
  sim::TouchpadSettings other = settings;
  other.serialNumber = 0x1234;
  std::vector<std::uint8_t> older = sim::Touchpad::MakeFactoryArea(other);
  older.resize(480 + 0x80);
  ASSERT_TRUE(fake.workFolder().WriteFile("sf20251231_235959.mem", std::string(newest.begin(), newest.end())));
  ASSERT_TRUE(fake.workFolder().WriteFile("sf20250101_120000.mem", std::string(older.begin(), older.end())));
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kI2c);
  const std::string path = WriteImage(image);

  const RunResult r = Run({"/v", path}, "\n\n\n\n\n  ");

  const std::string name = "sf20251231_235959.mem";
  const std::string expected =
      Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
      ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) + StatusPrint(0x5AC3, 4, 0, 0x10) +
      " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) + FoundPersonalityFile(name) +
      AccessOffsetLines(0, 0x1E0) + VersionLines(0, 0, 5, 3, false) + Confirmation(false) + PreservationFromFile(name) +
      Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
      WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + VerifyingReconnect(kVeltor, 0xE000) +
      ReconnectSuccessful() + VerifyingOffset(0) +
      // FeedConfig1 was not read in this run: instead of the write-back one
      // line in the program's own words says it is skipped; no read-back in
      // the bootloader case.
      kAnyText + "\n" + "Done\n" + DeletingTempFile() + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 3010);
  EXPECT_EQ(r.inputLeft, "");

  ExpectUpdatedFromFile(*touchpad, image, newest, 480, /*i2c=*/true);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kWriteMemory), 0u);
  EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{"sf20250101_120000.mem"});
}

struct DeclineCase {
  const char* name;
  std::uint16_t packageProductId;
  std::uint8_t packageMinor;
  std::vector<std::string> options;
  std::string keys;        // typed at the compatibility question
  std::vector<int> shown;  // as the question's echo shows them (-1: end of input)
};

class DeclinedTest : public DiscoveryRunTest, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(DeclinedTest, EndsBeforeAnythingIsWritten) {
  const DeclineCase& c = GetParam();
  AddTouchpad();
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();
  sim::SampleImageRecipe recipe(sim::Variant::kUsb, 5, c.packageMinor);
  recipe.productId = c.packageProductId;
  FirmwareRun run;
  run.path = WriteImage(sim::MakeSampleImage(recipe));
  std::vector<std::string> args = c.options;
  args.push_back(run.path);

  // The exit prompt finds the end of input, which counts as a key.
  const RunResult r = Run(args, "\n\n\n\n\n" + c.keys);

  std::string compatibility;
  if (!c.shown.empty()) {
    compatibility = CompatibilityWarning(c.packageMinor < 2 ? Warning::kOlder : Warning::kNotInList) +
                    CompatibilityQuestion(c.shown);
  }
  // Declined: both version lines, no "Please try again" (the touchpad was
  // not touched), the link disconnected, exit status 0 (the running
  // firmware answered the status query).
  const std::string expected = StartToCompatibility(run) + compatibility + VersionLines(5, 2, 5, c.packageMinor, true) +
                               Disconnecting() + NotCompleted(false) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUntouched(flashBefore);
  EXPECT_TRUE(PersonalityFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeclinedTest,
                         ::testing::Values(
                             // Identity refuses silently, also with the override.
                             DeclineCase{"OtherProductId", 0x1234, 3, {"/v"}, "", {}},
                             DeclineCase{"OtherProductIdWithOverride", 0x1234, 3, {"/v", "/o"}, "", {}},
                             // An older version: the warning, then the answer.
                             DeclineCase{"DowngradeAnsweredN", 0xE000, 1, {"/v"}, "n", {'n'}},
                             DeclineCase{"DowngradeAnsweredUpperN", 0xE000, 1, {"/v"}, "N", {'N'}},
                             // A key that is neither y nor n asks again; the end of input is a no.
                             DeclineCase{"UnlistedThenEndOfInput", 0xE000, 3, {"/v"}, "q", {'q', -1}}),
                         [](const ::testing::TestParamInfo<DeclineCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DiscoveryRunTest, DowngradeAnsweredYes) {
  AddTouchpad();
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(sim::Variant::kUsb, 5, 1));
  FirmwareRun run;
  run.path = WriteImage(image);

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\nxY  ");

  const std::string expected = StartToCompatibility(run) + CompatibilityWarning(Warning::kOlder) +
                               CompatibilityQuestion({'x', 'Y'}) + CompatibilityConfirmed() +
                               VersionLines(5, 2, 5, 1, true) + CleanUpdate(run, image.regions, PersonalityNameAt(1)) +
                               CleanVerification(run, 0x0501) + CleanEnd(sim::kSampleFeedConfig1) + SuccessLine(5, 1) +
                               ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.inputLeft, "");
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);
}

TEST_F(DiscoveryRunTest, OverrideGoesOnWithoutAsking) {
  // The same version, silent, override: the warning, no question (the input
  // is empty, and an unanswered question would decline), the update.
  AddTouchpad();
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const sim::SampleImage image = sim::OlderSampleImage(sim::Variant::kUsb);
  FirmwareRun run;
  run.silent = true;
  run.path = WriteImage(image);

  const RunResult r = Run({"/s", "/v", "/o", run.path}, "");

  const std::string expected = StartToCompatibility(run) + CompatibilityWarning(Warning::kSame) +
                               CompatibilityConfirmed() + VersionLines(5, 2, 5, 2, true) +
                               CleanUpdate(run, image.regions, PersonalityNameAt(2)) + CleanVerification(run, 0x0502) +
                               CleanEnd(sim::kSampleFeedConfig1) + SuccessLine(5, 2) + ExitPrompt(true);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(fake.console.keyReads(), 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);
}

TEST_F(DiscoveryRunTest, NoTouchpadInTwentyAttempts) {
  // Another vendor's device is on the bus, the touchpad is not.
  bus.AddDecoy(sim::DecoySettings::OtherIds(0x1111, 0x2222, /*vendorCollection=*/true));
  const std::string path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));

  const RunResult r = Run({"/v", path}, "\n\n ");

  const std::string expected =
      Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
      ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 20, Found::kNothing) + NotCompleted(true) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.sleptMs, 40000u);  // 20 attempts of two 1-second waits
  EXPECT_EQ(r.inputLeft, "");
  // The decoy opened: access is not what is missing, and no hint is given;
  // standard error names the IDs that were looked for.
  EXPECT_EQ(r.errors, "gleam: no touchpad with the IDs " + Hex(kVeltor, 4) + ":E000 (or its bootloader's, " +
                          Hex(kVeltor, 4) +
                          ":D0C0) was found\n"
                          "gleam: check that the touchpad is connected and enabled, choose its ID set with /h, /i or "
                          "/f, and run the same command again\n");
}

TEST_F(DiscoveryRunTest, NoTouchpadThatMayBeOpenedIsExplainedOncePerRunOnStandardError) {
  // The touchpad is there, but its node refuses every open for lack of
  // permission. The transcript is that of a run without a touchpad; the
  // errors channel tells how to get access, once in each run although every
  // one of the forty searches was refused.
  AddTouchpad();
  std::string firstRefused;
  int refused = 0;
  backend.denyOpen = [&](const std::string& path) {
    if (refused++ == 0) firstRefused = path;
    return true;
  };
  const std::string path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));
  const std::string expected =
      Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
      ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 20, Found::kNothing) + NotCompleted(true) + ExitPrompt(false);

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const RunResult r = Run({"/v", path}, "\n\n ");
    EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
    EXPECT_EQ(r.exitStatus, 0);
    // No hint where any user may open the touchpad (Windows): the run's
    // reason is told instead.
    const std::string hint = gleam::AccessHint(firstRefused);
    EXPECT_EQ(r.errors, hint.empty() ? "gleam: no touchpad with the IDs FEED:E000 (or its bootloader's, FEED:D0C0) "
                                       "was found\ngleam: check that the touchpad is connected and enabled, choose "
                                       "its ID set with /h, /i or /f, and run the same command again\n"
                                     : "gleam: " + hint + "\n");
  }
  EXPECT_EQ(refused, 2 * 40);
}

TEST_F(DiscoveryRunTest, NoTouchpadWithoutVerbose) {
  const std::string path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));

  const RunResult r = Run({path}, "\n\n ");

  std::string loop = "Connecting .";
  for (int attempt = 0; attempt < 20; ++attempt) loop += " . .";
  const std::string expected = Banner(kVersionText) + UsbPrompts(kVeltor, 0xE000) + loop +
                               "\nERROR unable to connect to device - device not present in Device Manager\n" +
                               NotCompleted(false) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
}

TEST_F(DiscoveryRunTest, OutdatedBootloaderIsPrepared) {
  // Bootloader version 1 on USB (the minimum is 2): one preparation pass
  // stores the D-evoz I2C identity and the setting byte in the touchpad's
  // information block, then the run ends without touching the flash.
  sim::TouchpadSettings settings;
  settings.bootloaderVersion = 1;
  AddTouchpad(settings);
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();
  FirmwareRun run;
  run.bootloaderVersion = 1;
  run.path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));

  const RunResult r = Run({"/v", run.path}, "\n\n ");

  const std::string expected = StartToStatus(run) + OutdatedBootloader() + NotCompleted(true) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.inputLeft, "");
  EXPECT_EQ(touchpad->ram()[0x11], 0x2C);
  EXPECT_EQ(touchpad->ram()[0x12], 0x20);
  EXPECT_EQ(touchpad->ram()[0x13], 0x00);
  EXPECT_EQ(touchpad->ram()[0x1F], 0x01);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kWriteMemory), 3u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kInvokeBootloader), 0u);
  EXPECT_TRUE(touchpad->flash() == flashBefore);
  // Connect 1000, status 10, four reads of 100 and three writes of 100, the
  // pass's closing 1000.
  EXPECT_EQ(r.sleptMs, 1000u + 10 + 700 + 1000);
}

}  // namespace
}  // namespace wholerun
