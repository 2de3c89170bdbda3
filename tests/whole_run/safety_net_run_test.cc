// The calibration's safety net: every saved factory configuration also goes
// to the machine's state folder, so that a touchpad left in its bootloader
// gets its own calibration back from a run started in another folder, or
// after the working folder was cleaned.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;

class SafetyNetRunTest : public WholeRunTest {
 protected:
  std::vector<std::uint8_t> ReadStateFile(const std::string& name) {
    std::string content;
    EXPECT_TRUE(fake.stateFolder().ReadFile(name, &content)) << name;
    return std::vector<std::uint8_t>(content.begin(), content.end());
  }

  // A run on a touchpad found in its bootloader that restores `name`, read
  // as `opened`, up to the end.
  std::string BootloaderRunFrom(const std::string& path, const sim::SampleImage& image, const std::string& found,
                                const std::string& preservation) {
    return Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
           ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) + StatusPrint(0x5AC3, 4, 0, 0x00) +
           " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) + FoundPersonalityFile(found) +
           AccessOffsetLines(0, 0x1E0) + VersionLines(0, 0, 5, 3, false) + Confirmation(false) + preservation +
           Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
           WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + VerifyingReconnect(kVeltor, 0xE000) +
           ReconnectSuccessful() + VerifyingOffset(0) + kAnyText + "\n" + "Done\n" + DeletingTempFile() +
           Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  }

  // A USB update that the bootloader refuses at validation: the touchpad
  // stays in its bootloader with its factory area erased. Returns the name
  // of the personality file the run saved.
  std::string FailedFirstRun(const sim::SampleImage& image, const std::string& path) {
    touchpad->settings().faults.commandErrors.push_back({sim::cmd::kValidate, sim::nv::kChksumMismatch, {0, 1}});
    FirmwareRun run;
    run.path = path;
    const RunResult first = Run({"/v", path}, "\n\n\n\n\ny  ");
    const std::string saved = PersonalityNameAt(1);
    const std::string expected =
        StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
        CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(false) +
        PreservationFromTouchpad(saved) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() +
        FormatRegions(image.regions) + WriteData(image.regions) + Flush() +
        ValidateFails(4, sim::nv::kChksumMismatch, 0x00) + EndReset() + EndReconnectFailed() + NotCompleted(true) +
        ExitPrompt(false);
    EXPECT_TRUE(TranscriptMatches(expected, first.transcript));
    EXPECT_EQ(first.exitStatus, -1);
    EXPECT_EQ(touchpad->mode(), sim::Mode::kBootloader);
    touchpad->settings().faults = sim::Faults();
    return saved;
  }
};

TEST_F(SafetyNetRunTest, RecoveryFromAnotherFolderRestoresTheCalibration) {
  AddTouchpad();
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);
  const std::string saved = FailedFirstRun(image, path);
  // The same file in the working folder and in the state folder.
  ASSERT_EQ(PersonalityFiles(), std::vector<std::string>{saved});
  ASSERT_EQ(StateFiles(), std::vector<std::string>{saved});
  const std::vector<std::uint8_t> content = ReadWorkFile(saved);
  EXPECT_EQ(ReadStateFile(saved), content);
  ExpectPersonalityFile(content, factoryBefore, image, 480, false);
  const std::string firstFolder = fake.folder();

  // The next run starts in another folder: its own holds nothing.
  fake.MoveToNewWorkFolder();
  const RunResult second = Run({"/v", path}, "\n\n\n\n\n  ");

  EXPECT_TRUE(TranscriptMatches(BootloaderRunFrom(path, image, saved, PreservationFromFile(saved)), second.transcript));
  EXPECT_EQ(second.exitStatus, 3010);
  ExpectUpdatedFromFile(*touchpad, image, content, 480, false);
  const std::vector<std::uint8_t> factoryNow = touchpad->ReadFlash(0x0800FC00, 1024);
  EXPECT_TRUE(std::equal(factoryBefore.begin(), factoryBefore.begin() + 480, factoryNow.begin()));
  // The copy is gone with the verified update; the other folder's file is
  // not this run's to delete.
  EXPECT_TRUE(StateFiles().empty());
  EXPECT_TRUE(PersonalityFiles().empty());
  EXPECT_TRUE(std::filesystem::exists(firstFolder + "/" + saved));
}

TEST_F(SafetyNetRunTest, AnUnusableFileInTheFolderGivesWayToTheStateCopy) {
  sim::TouchpadSettings settings;
  settings.startInBootloader = true;
  AddTouchpad(settings);
  std::vector<std::uint8_t> own = sim::Touchpad::MakeFactoryArea(settings);
  own.resize(480 + 0x80);
  const std::string copy = "sf20251231_235959.mem";
  ASSERT_TRUE(fake.stateFolder().WriteFile(copy, std::string(own.begin(), own.end())));
  // A damaged copy that is newer is passed over.
  ASSERT_TRUE(fake.stateFolder().WriteFile("sf20260101_000000.mem", std::string(100, '\x11')));
  const std::string broken = "sf20260301_080000.mem";
  ASSERT_TRUE(fake.workFolder().WriteFile(broken, std::string(100, '\x22')));
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);

  const RunResult r = Run({"/v", path}, "\n\n\n\n\n  ");

  // The folder's own file is called invalid and deleted as ever; then the
  // state folder's newest usable copy is opened.
  std::string expected = BootloaderRunFrom(
      path, image, broken,
      "\nInvalid Personality File\n\nDeleting corrupt Personality File.." + broken + "\n" + PreservationFromFile(copy));
  // The touchpad started in its bootloader with a valid image.
  const std::string statusInvalid = StatusPrint(0x5AC3, 4, 0, 0x00);
  expected.replace(expected.find(statusInvalid), statusInvalid.size(), StatusPrint(0x5AC3, 4, 0, 0x10));
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 3010);
  ExpectUpdatedFromFile(*touchpad, image, own, 480, false);
  EXPECT_TRUE(PersonalityFiles().empty());
  EXPECT_EQ(StateFiles(), std::vector<std::string>{"sf20260101_000000.mem"});
}

TEST_F(SafetyNetRunTest, NoUsableFileAnywhereWarnsThatTheCalibrationIsLost) {
  sim::TouchpadSettings settings;
  settings.startInBootloader = true;
  AddTouchpad(settings);
  ASSERT_TRUE(fake.workFolder().WriteFile("sf20260301_080000.mem", std::string(100, '\x22')));
  ASSERT_TRUE(fake.stateFolder().WriteFile("sf20260101_000000.mem", std::string(100, '\x11')));
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);

  const RunResult r = Run({"/v", path}, "\n\n\n\n\n  ");

  const std::string expected =
      Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
      ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) + StatusPrint(0x5AC3, 4, 0, 0x10) +
      " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) +
      FoundPersonalityFile("sf20260301_080000.mem") + AccessOffsetLines(0, 0x1E0) + VersionLines(0, 0, 5, 3, false) +
      Confirmation(false) + "\nInvalid Personality File\n\nDeleting corrupt Personality File..sf20260301_080000.mem\n" +
      NoCalibrationWarning() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
      WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + VerifyingReconnect(kVeltor, 0xE000) +
      ReconnectSuccessful() + VerifyingOffset(0) + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 3010);
  // Nothing to restore: the image goes on as it is, factory area included.
  ExpectImageInFlash(*touchpad, image, /*includingFactoryArea=*/true);
  EXPECT_TRUE(PersonalityFiles().empty());
  EXPECT_EQ(StateFiles(), std::vector<std::string>{"sf20260101_000000.mem"});
}

TEST_F(SafetyNetRunTest, ACleanUpdateLeavesNoCopyBehind) {
  AddTouchpad();
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  FirmwareRun run;
  run.path = WriteImage(image);
  std::vector<std::string> stateDuringRun;
  backend.failSet = [&](const std::uint8_t* report) {
    if (report[1] == sim::cmd::kFormatImage) stateDuringRun = StateFiles();
    return false;
  };

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\ny  ");

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(stateDuringRun, std::vector<std::string>{PersonalityNameAt(1)});
  EXPECT_TRUE(StateFiles().empty());
  EXPECT_TRUE(PersonalityFiles().empty());
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);
}

}  // namespace
}  // namespace wholerun
