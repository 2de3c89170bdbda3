// Clean updates from start to finish: USB and I2C touchpads running their
// firmware, prompts answered with Enter or with typed values.
#include <gtest/gtest.h>

#include <algorithm>

#include "build_config.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;
constexpr std::uint32_t kOffset480 = 0x1FFF3D54 + 480;

class CleanRunTest : public WholeRunTest {};

TEST_F(CleanRunTest, UsbWithVerboseAndEnterAtEveryPrompt) {
  sim::TouchpadSettings settings;
  settings.feedConfig1 = 0x5A;  // the user's setting, different from the image's
  AddTouchpad(settings);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);

  // Enter at the two USB and the three I2C prompts; "y" to the compatibility
  // question (05.03 is not in a compatibility list); a key to start; a key to exit.
  std::vector<std::uint8_t> formatImage;
  backend.failSet = [&formatImage](const std::uint8_t* report) {
    if (report[1] == sim::cmd::kFormatImage) formatImage.assign(report, report + 531);
    return false;
  };
  const RunResult r = Run({"/v", path}, "\n\n\n\n\ny  ");

  // The waits before the personality file is saved: connect 1000, status
  // 10, offset 100, information block 100, FeedConfig1 100, factory block
  // 3 x 100 = 1610 ms.
  const std::string saved = PersonalityNameAt(1);
  const std::string expected =
      Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
      ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kDevice) + StatusPrint(0xC35A, 4, 0, 0x10) + "Done\n" +
      I2cPrompts(0x2A, 0x0001, 7) + AccessOffsetRead() + AccessOffsetLines(kOffset480, 0x1E0) + DeviceInfoRead() +
      CompatibilityStart() + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(false) +
      PreservationFromTouchpad(saved) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() +
      FormatRegions(image.regions) + WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() +
      VerifyingReconnect(kVeltor, 0xE000) + ReconnectSuccessful() + AccessOffsetRead() + VerifyingOffset(kOffset480) +
      NewFirmwareIds(0x0503, 0x0503, 0x0503) + RestoringFeedConfig1() + WriteMemoryDone() + ReadMemoryStart() +
      FeedConfig1Reads(0x5A) + "Done\n" + DeletingTempFile() + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.inputLeft, "");
  EXPECT_EQ(r.sleptMs, CleanUpdateWaitsMs(image.regions, /*silent=*/false, /*verbose=*/true));
  EXPECT_EQ(fake.keepAwake.requests, (std::vector<std::uint32_t>{0x80000043u, 0x80000000u}));
  EXPECT_EQ(r.trace, "Cmd Arg #1  /v\n   Cmd arg - VERBOSE\nCmd Arg #2  " + path + "\n   Cmd arg - FileName\n");

  // The new image with the touchpad's own factory data; FeedConfig1 as the
  // user had it; the temporary file deleted.
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, /*i2c=*/false);
  EXPECT_EQ(touchpad->ram()[4], 0x5A);
  EXPECT_TRUE(PersonalityFiles().empty());
  // The format-image report carried the region count, bytes 4..7 of the first
  // region and the touchpad's own I2C identity (none: a USB touchpad).
  ASSERT_EQ(formatImage.size(), 531u);
  EXPECT_EQ(formatImage[3], 3);
  EXPECT_TRUE(std::equal(formatImage.begin() + 4, formatImage.begin() + 8, image.regions[0].data.begin() + 4));
  EXPECT_EQ(formatImage[8], 0);
  EXPECT_EQ(formatImage[9], 0);
  EXPECT_EQ(formatImage[10], 0);
  EXPECT_EQ(formatImage[11], 7);
}

TEST_F(CleanRunTest, I2cSilentWithVerbose) {
  // Silent: no ID prompts (the identity lines instead), no key to start, an
  // exit without a key; the compatibility question is still asked.
  sim::TouchpadSettings settings;
  settings.variant = sim::Variant::kI2c;
  AddTouchpad(settings);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kI2c);
  const std::string path = WriteImage(image);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  std::vector<std::uint8_t> formatImage;
  backend.failSet = [&formatImage](const std::uint8_t* report) {
    if (report[1] == sim::cmd::kFormatImage) formatImage.assign(report, report + 531);
    return false;
  };

  const RunResult r = Run({"/s", "/v", path}, "y");

  // 1610 ms as in a run with prompts, and one second after "Proceeding".
  const std::string saved = PersonalityNameAt(2);
  const std::string expected =
      Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() +
      ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kDevice) + StatusPrint(0xC35A, 4, 0, 0x10) + "Done\n" +
      IdentityLines(0x2A, 0x0001, 7) + AccessOffsetRead() + AccessOffsetLines(kOffset480, 0x1E0) + DeviceInfoRead() +
      CompatibilityStart() + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(true) + PreservationFromTouchpad(saved) +
      Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
      WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + VerifyingReconnect(kVeltor, 0xE000) +
      ReconnectSuccessful() + AccessOffsetRead() + VerifyingOffset(kOffset480) +
      NewFirmwareIds(0x0503, 0x0503, 0x0503) + RestoringFeedConfig1() + WriteMemoryDone() + ReadMemoryStart() +
      FeedConfig1Reads(sim::kSampleFeedConfig1) + "Done\n" + DeletingTempFile() + Disconnecting() + SuccessLine(5, 3) +
      ExitPrompt(true);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.inputLeft, "");
  EXPECT_EQ(r.sleptMs, CleanUpdateWaitsMs(image.regions, /*silent=*/true, /*verbose=*/true));

  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, /*i2c=*/true);
  EXPECT_EQ(touchpad->ram()[0x11], 0x2A);
  EXPECT_TRUE(PersonalityFiles().empty());
  ASSERT_EQ(formatImage.size(), 531u);
  EXPECT_EQ(formatImage[3], 3);
  EXPECT_EQ(formatImage[8], 0x01);  // HID descriptor address 0x0001, low byte first
  EXPECT_EQ(formatImage[9], 0x00);
  EXPECT_EQ(formatImage[10], 0x2A);
}

TEST_F(CleanRunTest, TypedIdsWithInvalidEntries) {
  // A touchpad with product ID 0x1205: the user types it at the prompt, after
  // two refused entries (a blank inside, a blank after the digits).
  sim::TouchpadSettings settings;
  settings.firmwareProductId = 0x1205;
  AddTouchpad(settings);
  sim::SampleImageRecipe recipe(sim::Variant::kUsb, 5, 3);
  recipe.productId = 0x1205;
  const sim::SampleImage image = sim::MakeSampleImage(recipe);
  const std::string path = WriteImage(image);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);

  const std::string input =
      std::string("feed\n") + "12 05\n" + "1205 \n" + "1205\n" + " 2C\n" + "0x20\n" + "+7\n" + "y" + " " + " ";
  const RunResult r = Run({"/v", path}, input);

  const std::string saved = PersonalityNameAt(1);
  const std::string expected =
      Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() + VendorPrompt(kVeltor) + ProductPrompt(0xE000) +
      InvalidEntry() + ProductPrompt(0xE000) + InvalidEntry() + ProductPrompt(0xE000) +
      ConnectLoop(kVeltor, 0x1205, kVeltor, 0xD0C0, 1, Found::kDevice) + StatusPrint(0xC35A, 4, 0, 0x10) + "Done\n" +
      I2cPrompts(0x2A, 0x0001, 7) + AccessOffsetRead() + AccessOffsetLines(kOffset480, 0x1E0) + DeviceInfoRead() +
      CompatibilityStart() + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(false) +
      PreservationFromTouchpad(saved) + Restoration() + InvokeBootloader(kVeltor, 0x1205, true) + FormatImage() +
      FormatRegions(image.regions) + WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() +
      VerifyingReconnect(kVeltor, 0x1205) + ReconnectSuccessful() + AccessOffsetRead() + VerifyingOffset(kOffset480) +
      NewFirmwareIds(0x0503, 0x0503, 0x0503) + RestoringFeedConfig1() + WriteMemoryDone() + ReadMemoryStart() +
      FeedConfig1Reads(sim::kSampleFeedConfig1) + "Done\n" + DeletingTempFile() + Disconnecting() + SuccessLine(5, 3) +
      ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.inputLeft, "");
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, /*i2c=*/false);
}

TEST_F(CleanRunTest, I2cBootloaderVersion3IsEnoughWithoutPluginIds) {
  // The minimum bootloader version is taken before the I2C identity is
  // settled: without plug-in IDs the touchpad counts as USB there (minimum 2).
  sim::TouchpadSettings settings;
  settings.variant = sim::Variant::kI2c;
  settings.bootloaderVersion = 3;
  AddTouchpad(settings);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kI2c);
  FirmwareRun run;
  run.silent = true;
  run.bootloaderVersion = 3;
  run.path = WriteImage(image);

  const RunResult r = Run({"/s", "/v", run.path}, "y");

  const std::string expected = StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) +
                               CompatibilityQuestion({'y'}) + CompatibilityConfirmed() +
                               VersionLines(5, 2, 5, 3, true) + CleanUpdate(run, image.regions, PersonalityNameAt(2)) +
                               CleanVerification(run, 0x0503) + CleanEnd(sim::kSampleFeedConfig1) + SuccessLine(5, 3) +
                               ExitPrompt(true);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, /*i2c=*/true);
}

struct EntryCase {
  const char* name;
  std::uint64_t invokeDelayMs;
  bool bootloaderKeepsFirmwareIds;
  int passes;                // the pass that connects, counted from 1
  bool byDeviceIds;          // connected under the device's own IDs
  std::int64_t extraWaitMs;  // compared with an entry in pass 0 under the bootloader IDs
};

class BootloaderEntryTest : public CleanRunTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(BootloaderEntryTest, ConnectsAndUpdates) {
  const EntryCase& c = GetParam();
  sim::TouchpadSettings settings;
  settings.invokeDelayMs = c.invokeDelayMs;
  settings.bootloaderKeepsFirmwareIds = c.bootloaderKeepsFirmwareIds;
  AddTouchpad(settings);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  FirmwareRun run;
  run.silent = true;
  run.path = WriteImage(image);

  const RunResult r = Run({"/s", "/v", run.path}, "y");

  const std::string expected =
      StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(true) +
      PreservationFromTouchpad(PersonalityNameAt(2)) + Restoration() +
      InvokeBootloaderInPass(kVeltor, 0xE000, c.passes, c.byDeviceIds) + FormatImage() + FormatRegions(image.regions) +
      WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + CleanVerification(run, 0x0503) +
      CleanEnd(sim::kSampleFeedConfig1) + SuccessLine(5, 3) + ExitPrompt(true);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(static_cast<std::int64_t>(r.sleptMs),
            static_cast<std::int64_t>(CleanUpdateWaitsMs(image.regions, true, true)) + c.extraWaitMs);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);
}

INSTANTIATE_TEST_SUITE_P(Cases, BootloaderEntryTest,
                         ::testing::Values(
                             // Back under its own IDs within the first second: no bootloader-ID attempt.
                             EntryCase{"KeepsIdsBackInPassZero", 500, true, 1, true, -1000},
                             // Back only after the first pass: the second pass finds it under the
                             // bootloader IDs, then 20 x 500 ms of settling.
                             EntryCase{"BackInPassOne", 2500, false, 2, false, 2000 + 10000}),
                         [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wholerun
