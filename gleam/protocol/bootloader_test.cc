/*
 * Runs the bootloader entry, reset and mode check against a simulated touchpad and a recording
 * clock, so waits are checked as lists of milliseconds. Each test sets up a rig with the wanted
 * delay or fault, makes one of the calls, then compares the return value with the text, the
 * sleeps, the recorded writes and the link state. Console and verbose text land in one string in
 * the order written, so the expected texts also fix how the two interleave. The searches depend on
 * time: pass p, counted from 0, tries the device's own IDs 1000 + 2000p ms after the disconnect
 * and the bootloader's 1000 ms later.
 */
#include "gleam/protocol/bootloader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/support/protocol_test_rig.h"

namespace gleam {
namespace {

using testing::Count;
using testing::SimRig;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The delay decides which search finds the device: 800 ms is in time for the first try at 1000 ms,
// 1500 ms only for the second at 2000 ms. With `keepsFirmwareIds` the bootloader answers under the
// device's own IDs.
sim::TouchpadSettings Returning(std::uint64_t delayMs, bool keepsFirmwareIds = false) {
  sim::TouchpadSettings s;
  s.invokeDelayMs = delayMs;
  s.bootloaderKeepsFirmwareIds = keepsFirmwareIds;
  return s;
}

// `rig` is empty until Start has run, so each test calls Start before Run or any look at the rig.
class Invoke : public ::testing::Test {
 protected:
  void Start(sim::TouchpadSettings settings, bool verbose = false) {
    rig = std::make_unique<SimRig>(settings);
    ASSERT_TRUE(rig->connected);
    rig->out.channels.SetVerboseEnabled(verbose);
  }
  std::int32_t Run() { return BL_InvokeBootloader(rig->dev, build::kVeltorVendorId, 0xE000); }
  std::unique_ptr<SimRig> rig;
};

TEST_F(Invoke, BackUnderItsOwnIdsInTheFirstPass) {
  Start(Returning(800, true), true);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(rig->out.Text(),
            "\nInvoking Bootloader... Disconnecting from device to reconnect as bootloader\n"
            "\nInvoking Bootloader ."
            "     Trying the following Device IDs -  Vendor: 0xFEED\n"
            "                                        Product: 0xE000\n"
            " Connected\n\n"
            "\nChecking InBootloader. . Done\n"
            "Done\n");
  // One wait before the first search, then the 10 ms that the mode check's single read takes. No
  // settling steps, because the device was found in pass 0.
  EXPECT_EQ(rig->clock.sleeps(), (std::vector<std::uint32_t>{1000, 10}));
  EXPECT_EQ(rig->touchpad->mode(), sim::Mode::kBootloader);
  EXPECT_EQ(rig->link.connected, 1);
  // Both ID pairs share the vendor ID, so only the product ID tells which search connected.
  EXPECT_EQ(rig->link.connectedProductId, 0xE000u);
  // The invoke command went out once, from a zero-filled buffer.
  const auto invokes = rig->recorder.WithCommand(BL_cmd_invoke_bootloader);
  ASSERT_EQ(invokes.size(), 1u);
  EXPECT_EQ(invokes[0].size(), 531u);
  EXPECT_EQ(invokes[0][0], 7);
  // 531 bytes less the report ID and the command leave 529 zeros. The one-character string is
  // built explicitly because a "\0" literal would convert to an empty string.
  EXPECT_EQ(Count(std::string(invokes[0].begin() + 2, invokes[0].end()), std::string(1, '\0')), 529u);
}

TEST_F(Invoke, BackAsTheBootloaderInTheFirstPass) {
  Start(Returning(1500), true);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(rig->out.Text(),
            "\nInvoking Bootloader... Disconnecting from device to reconnect as bootloader\n"
            "\nInvoking Bootloader ."
            "     Trying the following Device IDs -  Vendor: 0xFEED\n"
            "                                        Product: 0xE000\n"
            " ."
            "     Trying the following Bootloader IDs -  Vendor: 0xFEED\n"
            "                                            Product: 0xD0C0\n"
            " Connected\n\n"
            "\nChecking InBootloader. . Done\n"
            "Done\n");
  EXPECT_EQ(rig->clock.sleeps(), (std::vector<std::uint32_t>{1000, 1000, 10}));
  EXPECT_EQ(rig->link.connectedProductId, 0xD0C0u);
}

TEST_F(Invoke, NeedingThreePassesWaitsForTheDeviceToSettle) {
  // Passes 0 and 1 are over at 4000 ms and the own IDs are tried at 5000 ms, both too early for
  // 5500. The bootloader IDs at 6000 ms, in pass 2, find it.
  Start(Returning(5500));
  EXPECT_EQ(Run(), 0);
  // The first line dot, then one per failed search: two in each of passes 0 and 1, one in pass 2.
  EXPECT_EQ(rig->out.Text(), "\nInvoking Bootloader ." + Repeat(" .", 5) + " Connected\n\n" + "Waiting on device . " +
                                 Repeat(". ", 20) + "\n\n");
  // Three passes of two waits each, then the 20 settling steps of 500 ms, then the mode check's
  // read.
  std::vector<std::uint32_t> expected(6, 1000);
  expected.insert(expected.end(), 20, 500);
  expected.push_back(10);
  EXPECT_EQ(rig->clock.sleeps(), expected);
  EXPECT_EQ(rig->link.connectedProductId, 0xD0C0u);
}

TEST_F(Invoke, StillRunningItsFirmware) {
  sim::TouchpadSettings s;
  s.faults.ignoreInvoke = true;
  Start(s, true);
  // The search succeeds at once under the device's own IDs; the failure comes from the mode check,
  // whose answer lacks the sentinel.
  EXPECT_EQ(Run(), -1);
  const std::string text = rig->out.Text();
  EXPECT_NE(text.find(" Connected\n\n\nChecking InBootloader. . Done\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 5), "Done\n");
  EXPECT_EQ(Count(text, "Done\n"), 1u);  // the mode check's only
  EXPECT_EQ(rig->link.connected, 1);     // left connected to what it found
  EXPECT_EQ(rig->touchpad->mode(), sim::Mode::kFirmware);
}

TEST_F(Invoke, AFailedInvokeWriteIsNotLookedAt) {
  sim::TouchpadSettings s;
  s.faults.failSetFeature = {1, 1};
  Start(s);
  EXPECT_EQ(Run(), -1);  // the firmware answers the mode check
  EXPECT_EQ(rig->out.Text(), "\nInvoking Bootloader . Connected\n\n");
  // The recorder counts the attempt even though the write failed.
  EXPECT_EQ(rig->recorder.WithCommand(BL_cmd_invoke_bootloader).size(), 1u);
}

TEST_F(Invoke, NeverBack) {
  Start(Returning(sim::kNever), true);
  EXPECT_EQ(Run(), -1);
  // 20 passes with two waits of 1000 ms. The total leaves no room for a 10 ms read, so the mode
  // check was never reached.
  EXPECT_EQ(rig->clock.totalSleptMs(), 40000u);
  EXPECT_EQ(rig->clock.sleeps().size(), 40u);
  EXPECT_EQ(rig->link.connected, 0);
  const std::string text = rig->out.Text();
  EXPECT_EQ(Count(text, "Trying the following Device IDs"), 20u);
  EXPECT_EQ(Count(text, "Trying the following Bootloader IDs"), 20u);
  const std::string ending = " .\nERROR connecting to device while invoking Bootloader\n - Could not find Bootloader\n";
  EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
  EXPECT_EQ(text.find("Checking InBootloader"), std::string::npos);
}

TEST(InvokeConsole, NeverBackOnTheConsole) {
  SimRig rig(Returning(sim::kNever));
  ASSERT_TRUE(rig.connected);
  // The rig starts with verbose output on, so it is switched off to leave the console text alone.
  rig.out.channels.SetVerboseEnabled(false);
  EXPECT_EQ(BL_InvokeBootloader(rig.dev, build::kVeltorVendorId, 0xE000), -1);
  EXPECT_EQ(rig.out.Text(), "\nInvoking Bootloader ." + Repeat(" . .", 20) +
                                "\nERROR connecting to device while invoking Bootloader\n");
}

TEST(BootloaderWithoutLink, InvokeAndResetFailSilently) {
  SimRig rig;
  rig.dev.link = nullptr;
  EXPECT_EQ(BL_InvokeBootloader(rig.dev, build::kVeltorVendorId, 0xE000), -1);
  EXPECT_EQ(BL_Reset(rig.dev), -1);
  EXPECT_FALSE(BL_CheckInBootloader(rig.dev));
  // The null check comes before the first message, so even the opening line is missing.
  EXPECT_EQ(rig.out.Text(), "");
  EXPECT_TRUE(rig.clock.sleeps().empty());
  EXPECT_TRUE(rig.recorder.written.empty());
}

TEST(BL_Reset, WaitsOneSecondThenSendsTheReset) {
  SimRig rig(SimRig::InBootloader());
  ASSERT_TRUE(rig.connected);
  std::vector<std::uint64_t> resetsSeenWhileWaiting;
  // The list of sleeps can't show whether the write came before or after the wait, so the hook
  // samples the reset count during the sleep.
  rig.clock.onSleep = [&](std::uint32_t) {
    resetsSeenWhileWaiting.push_back(rig.touchpad->counters().commandsSeen(BL_cmd_reset));
  };
  EXPECT_EQ(BL_Reset(rig.dev), 0);
  EXPECT_EQ(rig.clock.sleeps(), std::vector<std::uint32_t>{1000});
  EXPECT_EQ(resetsSeenWhileWaiting, std::vector<std::uint64_t>{0});
  EXPECT_EQ(rig.touchpad->counters().commandsSeen(BL_cmd_reset), 1u);
  EXPECT_EQ(rig.out.Text(), "\nResetting... Done\n");
  const auto resets = rig.recorder.WithCommand(BL_cmd_reset);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(Count(std::string(resets[0].begin() + 2, resets[0].end()), std::string(1, '\0')), 529u);
  EXPECT_EQ(rig.link.connected, 1);  // the caller reconnects
  // The hook refers to a local vector that is destroyed before `rig`, so it is cleared first.
  rig.clock.onSleep = nullptr;
}

TEST(BL_Reset, ReturnsZeroWhenTheWriteFails) {
  sim::TouchpadSettings s = SimRig::InBootloader();
  s.faults.failSetFeature = {1, 1};
  SimRig rig(s);
  ASSERT_TRUE(rig.connected);
  EXPECT_EQ(BL_Reset(rig.dev), 0);
  // The touchpad saw no reset, yet the result and text match those of a successful one.
  EXPECT_EQ(rig.touchpad->counters().commandsSeen(BL_cmd_reset), 0u);
  EXPECT_EQ(rig.clock.sleeps(), std::vector<std::uint32_t>{1000});
  EXPECT_EQ(rig.out.Text(), "\nResetting... Done\n");
}

TEST(BL_CheckInBootloader, TellsBootloaderFromFirmware) {
  SimRig bootloader(SimRig::InBootloader());
  ASSERT_TRUE(bootloader.connected);
  EXPECT_TRUE(BL_CheckInBootloader(bootloader.dev));
  EXPECT_EQ(bootloader.out.Text(), "\nChecking InBootloader. . Done\n");
  EXPECT_TRUE(bootloader.recorder.written.empty());

  SimRig firmware;
  ASSERT_TRUE(firmware.connected);
  // The read itself succeeds, so the text is the same as for the bootloader; only the return value
  // differs.
  EXPECT_FALSE(BL_CheckInBootloader(firmware.dev));
  EXPECT_EQ(firmware.out.Text(), "\nChecking InBootloader. . Done\n");
}

TEST(BL_CheckInBootloader, EveryReadFailing) {
  sim::TouchpadSettings s = SimRig::InBootloader();
  s.faults.failGetFeature = {1, 100};
  SimRig rig(s);
  ASSERT_TRUE(rig.connected);
  EXPECT_FALSE(BL_CheckInBootloader(rig.dev));
  // One dot for each failed read, at 10 ms apiece, which gives the 1000 ms below.
  EXPECT_EQ(rig.out.Text(), "\nChecking InBootloader. " + Repeat(". ", 100) +
                                "Unable to check if InBootloader\n\n\n  ReportLink1.ReadFeatureReport Error\n");
  EXPECT_EQ(rig.clock.totalSleptMs(), 1000u);
  // The hundred-and-first read would have worked: a hundred is the limit.
  EXPECT_TRUE(BL_CheckInBootloader(rig.dev));
}

}  // namespace
}  // namespace gleam
