// The second power check, right after bootloader entry: a battery that ran
// low during the run ends it before anything is formatted. Its numbers come
// out in the console's current base: hexadecimal after the version lines of
// discovery, decimal when none were printed.
#include <gtest/gtest.h>

#include "build_config.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;

class PowerRunTest : public WholeRunTest {
 protected:
  // Mains power until the bootloader is invoked, then a discharging battery
  // with 1199 seconds left.
  void BatteryRunsLowAtInvoke() {
    backend.failSet = [this](const std::uint8_t* report) {
      if (report[1] == sim::cmd::kInvokeBootloader) {
        fake.power.status.acLineStatus = 0;
        fake.power.status.batteryFlag = 0;
        fake.power.status.batteryLifeTime = 1199;
      }
      return false;
    };
  }

  static std::string LowBatteryLines(const std::string& lifeTime) {
    return "AC: 0 AC Power not Online\n"
           "Battery Flag:0Not High battery capacity remaining or Not Charging\n"
           "CRITICAL ERROR - Battery LifeTime: " +
           lifeTime + "Less than 20 minutes of battery life remaining\n";
  }
};

TEST_F(PowerRunTest, LowBatteryAfterVersionLinesPrintsHexadecimal) {
  // The touchpad runs its firmware: the version lines were printed. The run
  // ends with the bootloader reset and the touchpad reconnected (nothing was
  // formatted, so it boots its old firmware); FeedConfig1 goes back; the
  // personality file stays; the low-battery ending leaves restartAdvised off.
  AddTouchpad();
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();
  FirmwareRun run;
  run.path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));
  BatteryRunsLowAtInvoke();

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\ny  ");

  const std::string saved = PersonalityNameAt(1);
  const std::string expected =
      StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(false) +
      PreservationFromTouchpad(saved) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) +
      LowBatteryLines("4AF") + EndReset() + RestoringFeedConfig1() + WriteMemoryDone() + ReadMemoryStart() +
      FeedConfig1Reads(sim::kSampleFeedConfig1) + "Done\n" + Disconnecting() + NotCompleted(false) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kFormatImage), 0u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kReset), 1u);
  EXPECT_EQ(touchpad->mode(), sim::Mode::kFirmware);
  EXPECT_TRUE(touchpad->flash() == flashBefore);
  EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{saved});
}

TEST_F(PowerRunTest, LowBatteryWithoutVersionLinesPrintsDecimal) {
  // The touchpad is in its bootloader and there is no personality file: no
  // version line. The exit status is the bootloader's status result, 1.
  sim::TouchpadSettings settings;
  settings.startInBootloader = true;
  AddTouchpad(settings);
  const std::string path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));
  BatteryRunsLowAtInvoke();

  const RunResult r = Run({"/v", path}, "\n\n\n\n\n ");

  const std::string expected =
      Banner(kVersionText) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
      ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) + StatusPrint(0x5AC3, 4, 0, 0x10) +
      " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) + NoCalibrationWarning() +
      InvokeBootloader(kVeltor, 0xE000, true) + LowBatteryLines("1199") + EndReset() + Disconnecting() +
      NotCompleted(true) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kFormatImage), 0u);
}

}  // namespace
}  // namespace wholerun
