// Recovery: a run that fails with the touchpad in its bootloader leaves the
// saved factory configuration behind; the next run on the same touchpad
// finds it and puts the touchpad's own factory data back.
#include <gtest/gtest.h>

#include "build_config.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;

class RecoveryRunTest : public WholeRunTest {
 protected:
  // Second run: the touchpad is found in its bootloader with the personality
  // file `name` of the first run, which is restored and then deleted.
  std::string SecondRunTranscript(const std::string& path, const sim::SampleImage& image, const std::string& name) {
    return Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
           ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) +
           // The first run's format image cleared the image-valid mark.
           StatusPrint(0x5AC3, 4, 0, 0x00) + " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) +
           FoundPersonalityFile(name) + AccessOffsetLines(0, 0x1E0) + VersionLines(0, 0, 5, 3, false) +
           Confirmation(false) + PreservationFromFile(name) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) +
           FormatImage() + FormatRegions(image.regions) + WriteData(image.regions) + Flush() + Validate(4, 0x10) +
           Reset() + VerifyingReconnect(kVeltor, 0xE000) + ReconnectSuccessful() + VerifyingOffset(0) +
           // FeedConfig1 was not read in this run: one line of the program's
           // own wording says the write-back is skipped.
           kAnyText + "\n" + "Done\n" + DeletingTempFile() + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  }
};

TEST_F(RecoveryRunTest, LastErrorWhileWritingUsbThenSecondRunRestoresFactoryArea) {
  sim::TouchpadSettings settings;
  settings.faults.commandErrors.push_back({sim::cmd::kWriteData, sim::nv::kTimeout, {3, 1}});
  AddTouchpad(settings);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  FirmwareRun run;
  run.path = WriteImage(image);

  // First run: the bootloader reports a time-out after the third data
  // report. No flush or validate; the bootloader is reset, and the USB
  // touchpad is looked for under its normal IDs, but it stays in its
  // bootloader (the image is not valid): after 20 attempts the closing steps
  // are skipped.
  const RunResult first = Run({"/v", run.path}, "\n\n\n\n\ny  ");

  const std::string saved = PersonalityNameAt(1);
  WriteDataPlan plan;
  plan.lastErrorRegion = 1;
  plan.lastErrorChunk = 2;
  plan.lastError = sim::nv::kTimeout;
  plan.flags = 0x00;
  const std::string firstExpected =
      StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(false) +
      PreservationFromTouchpad(saved) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() +
      FormatRegions(image.regions) + WriteData(image.regions, plan) + EndReset() + EndReconnectFailed() +
      NotCompleted(true) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(firstExpected, first.transcript));
  EXPECT_EQ(first.exitStatus, -1);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kFlush), 0u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kValidate), 0u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kReset), 1u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kWriteMemory), 0u);
  EXPECT_EQ(touchpad->mode(), sim::Mode::kBootloader);
  ASSERT_EQ(PersonalityFiles(), std::vector<std::string>{saved});
  const std::vector<std::uint8_t> savedContent = ReadWorkFile(saved);
  ExpectPersonalityFile(savedContent, factoryBefore, image, 480, false);
  // The flash lost the old factory area: region 2 was formatted (erased).
  EXPECT_FALSE(touchpad->ReadFlash(0x0800FC00, 1024) == factoryBefore);

  // Second run on the same touchpad, the fault gone.
  touchpad->settings().faults = sim::Faults();
  touchpad->ResetCounters();
  const RunResult second = Run({"/v", run.path}, "\n\n\n\n\n  ");

  EXPECT_TRUE(TranscriptMatches(SecondRunTranscript(run.path, image, saved), second.transcript));
  EXPECT_EQ(second.exitStatus, 3010);
  EXPECT_EQ(second.inputLeft, "");
  // The touchpad's own compensation table and factory configuration are back,
  // from the file.
  ExpectUpdatedFromFile(*touchpad, image, savedContent, 480, false);
  const std::vector<std::uint8_t> factoryNow = touchpad->ReadFlash(0x0800FC00, 1024);
  EXPECT_TRUE(std::equal(factoryBefore.begin(), factoryBefore.begin() + 480, factoryNow.begin()));
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kWriteMemory), 0u);
  EXPECT_TRUE(PersonalityFiles().empty());
}

TEST_F(RecoveryRunTest, SecondRunAfterTheTouchpadStateWasSavedAndLoaded) {
  // The same recovery when the touchpad between the runs was saved to a file
  // and loaded into a fresh emulator (as touchpad-sim does across restarts).
  sim::TouchpadSettings settings;
  settings.faults.commandErrors.push_back({sim::cmd::kValidate, sim::nv::kChksumMismatch, {0, 1}});
  AddTouchpad(settings);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  FirmwareRun run;
  run.path = WriteImage(image);

  const RunResult first = Run({"/v", run.path}, "\n\n\n\n\ny  ");

  const std::string saved = PersonalityNameAt(1);
  const std::string firstExpected =
      StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(false) +
      PreservationFromTouchpad(saved) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() +
      FormatRegions(image.regions) + WriteData(image.regions) + Flush() +
      ValidateFails(4, sim::nv::kChksumMismatch, 0x00) + EndReset() + EndReconnectFailed() + NotCompleted(true) +
      ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(firstExpected, first.transcript));
  EXPECT_EQ(first.exitStatus, -1);
  ASSERT_EQ(PersonalityFiles(), std::vector<std::string>{saved});
  const std::vector<std::uint8_t> savedContent = ReadWorkFile(saved);

  const std::string state = fake.workFolder().PathOf("touchpad.state");
  std::string error;
  ASSERT_TRUE(touchpad->SaveState(state, &error)) << error;
  sim::HidBus otherBus(fake.clock);
  sim::Touchpad* restored = otherBus.AddTouchpad();
  ASSERT_TRUE(restored->LoadState(state, &error)) << error;
  restored->settings().faults = sim::Faults();
  sim::InProcessHidBackend otherBackend(otherBus);
  ASSERT_TRUE(fake.files().Delete("touchpad.state"));
  // The second run reaches the loaded touchpad on its own bus.
  const RunResult second = RunOn(otherBackend, {"/v", run.path}, "\n\n\n\n\n  ");

  EXPECT_TRUE(TranscriptMatches(SecondRunTranscript(run.path, image, saved), second.transcript));
  EXPECT_EQ(second.exitStatus, 3010);
  ExpectUpdatedFromFile(*restored, image, savedContent, 480, false);
  EXPECT_TRUE(PersonalityFiles().empty());
}

}  // namespace
}  // namespace wholerun
