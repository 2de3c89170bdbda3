// Where the factory configuration comes from when the touchpad runs its
// firmware but a personality file decides: "/r" (nothing saved from the
// touchpad), and a personality file that is not acceptable (the touchpad's
// own factory area is used instead).
#include <gtest/gtest.h>

#include "build_config.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;

class FactoryRunTest : public WholeRunTest {
 protected:
  void Start() {
    AddTouchpad();
    image = sim::NewerSampleImage(sim::Variant::kUsb);
    run.path = WriteImage(image);
  }

  // Discovery with the accepted compatibility check; `found` is the
  // personality file discovery reports (none with "/r").
  std::string Discovery(const std::string& found) const {
    std::string s = StartToStatus(run) + "Done\n" + I2cPrompts(0x2A, 0x0001, 7);
    if (!found.empty()) s += FoundPersonalityFile(found);
    return s + AccessOffsetRead() + AccessOffsetLines(0x1FFF3D54 + 480, 0x1E0) + DeviceInfoRead() +
           CompatibilityStart() + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
           CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true);
  }

  // From bootloader entry to the success line, for a run whose image got no
  // factory configuration.
  std::string UnrestoredUpdate() const {
    return InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
           WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + CleanVerification(run, 0x0503) +
           Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  }

  sim::SampleImage image;
  FirmwareRun run;
};

TEST_F(FactoryRunTest, NoSaveOptionRestoresAnExistingPersonalityFile) {
  // "/r": nothing is read from the touchpad or saved, but the personality
  // file present is restored into the image. FeedConfig1 was not read, so
  // nothing is written back (one line says so); the read-back still shows
  // the touchpad's byte. The file used is deleted after the clean update.
  Start();
  sim::TouchpadSettings other;
  other.serialNumber = 0x00BEEF01;  // a file saved from a touchpad with other calibration data
  std::vector<std::uint8_t> content = sim::Touchpad::MakeFactoryArea(other);
  content.resize(480 + 0x80);
  const std::string name = "sf20260101_080000.mem";
  ASSERT_TRUE(fake.workFolder().WriteFile(name, std::string(content.begin(), content.end())));

  const RunResult r = Run({"/v", "/r", run.path}, "\n\n\n\n\ny  ");

  const std::string expected = Discovery("") + Confirmation(false) + PreservationFromFile(name) + Restoration() +
                               InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
                               WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() +
                               VerifyingReconnect(kVeltor, 0xE000) + ReconnectSuccessful() + AccessOffsetRead() +
                               VerifyingOffset(0x1FFF3D54 + 480) +
                               // A file is restored as it was saved: its configuration still names the
                               // firmware it was saved from (05.02), not the new image.
                               NewFirmwareIds(0x0503, 0x0503, 0x0502) + kAnyText + "\n" + ReadMemoryStart() +
                               FeedConfig1Reads(sim::kSampleFeedConfig1) + "Done\n" + DeletingTempFile() +
                               Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kWriteMemory), 0u);
  ExpectUpdatedFromFile(*touchpad, image, content, 480, false, /*fromRunningFirmware=*/true);
  EXPECT_TRUE(PersonalityFiles().empty());
}

TEST_F(FactoryRunTest, NoSaveOptionWithoutPersonalityFile) {
  // "/r" and no file: the attempt to open one reports it invalid (with the
  // empty name), and the image goes on as it was loaded.
  Start();

  const RunResult r = Run({"/v", "/r", run.path}, "\n\n\n\n\ny  ");

  const std::string expected = Discovery("") + Confirmation(false) + "\nInvalid Personality File\n" +
                               "\nDeleting corrupt Personality File..\n" + UnrestoredUpdate();
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectImageInFlash(*touchpad, image, /*includingFactoryArea=*/true);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kWriteMemory), 0u);
}

TEST_F(FactoryRunTest, InvalidPersonalityFileIsReplacedByTheTouchpadsOwnFactoryArea) {
  // A 100-byte file cannot hold the check bytes behind a 480-byte table: it is
  // deleted at once. The touchpad still runs its firmware, so its factory
  // area is read and saved instead, and the update keeps the touchpad's own
  // calibration rather than flashing the image's placeholder factory area.
  Start();
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const std::uint8_t feedConfig1 = touchpad->ram()[4];
  const std::string name = "sf20260101_080000.mem";
  ASSERT_TRUE(fake.workFolder().WriteFile(name, std::string(100, '\x5A')));

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\ny  ");

  // The same waits before the save as in a clean run: 1610 ms.
  const std::string saved = PersonalityNameAt(1);
  const std::string expected =
      Discovery(name) + Confirmation(false) + "\nInvalid Personality File\n" + "\nDeleting corrupt Personality File.." +
      name + "\n" + "Reading the factory configuration from the touchpad instead\n" + PreservationFromTouchpad(saved) +
      Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
      WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + CleanVerification(run, 0x0503) +
      CleanEnd(feedConfig1) + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, /*i2c=*/false);
  EXPECT_TRUE(PersonalityFiles().empty());
}

}  // namespace
}  // namespace wholerun
