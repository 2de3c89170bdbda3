// The real gleam-inspect --list against touchpad-sim over FUSE, through the
// hidraw backend (REPORTLINK_HIDRAW_DIR at the mount), in real time: its
// whole output among decoys, and from the emulator's state file that nothing
// but reads reached the touchpad.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.h"
#include "sim/touchpad.h"
#include "tests/fuse/sim_process.h"

namespace {

using fusetest::ReadFile;
using fusetest::TempFolder;
using fusetest::TouchpadSim;
using testsupport::ChildProcess;

// Decoys on nodes 0 to 3: the touchpad's own IDs without the update
// collection, a mouse, the update collection under another vendor's IDs and
// a mouse with the bootloader's IDs. The touchpad is hidraw4.
const std::vector<std::string> kDecoys = {
    "--decoy-same-ids=0", "--decoy-other-ids", "0x046D:0xC077@1", "--decoy-vendor-collection",
    "0x1234:0xE000@2",    "--decoy-other-ids", "0xFEED:0xD0C0@3"};

class TouchpadListOverFuse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path().empty());
    ASSERT_EQ(::mkdir(work_.PathOf("power").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(work_.PathOf("run").c_str(), 0700), 0);
  }

  // Starts touchpad-sim with the decoys, `options` and a state file.
  std::vector<std::string> SimOptions(const std::vector<std::string>& options) const {
    std::vector<std::string> all = kDecoys;
    all.insert(all.end(), options.begin(), options.end());
    all.insert(all.end(), {"--touchpad-node", "4", "--state", state_});
    return all;
  }

  // gleam-inspect with `args`; false when it did not end in time.
  bool Inspect(const std::vector<std::string>& args) {
    fusetest::FlasherRun run;
    run.program = GLEAM_INSPECT_PATH;
    run.args = args;
    run.timeoutMs = 60000;
    std::string error;
    if (!fusetest::RunFlasher(work_, sim_, run, &status_, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }
  std::string Output() const { return ReadFile(work_.PathOf("gleam.stdout")); }
  std::string Errors() const { return ReadFile(work_.PathOf("gleam.stderr")); }

  // After touchpad-sim has stopped: the touchpad took no command but read
  // memory, and `reads` says whether it took any of those.
  void ExpectOnlyReads(bool reads, sim::Mode mode) {
    platform::FakeClock clock;
    sim::Touchpad loaded(clock);
    std::string why;
    ASSERT_TRUE(loaded.LoadState(state_, &why)) << why;
    EXPECT_EQ(loaded.mode(), mode);
    for (unsigned code = 0; code < 256; ++code) {
      if (code == sim::cmd::kReadMemory) continue;
      EXPECT_EQ(loaded.counters().commandsSeen(static_cast<std::uint8_t>(code)), 0u) << "command " << code;
    }
    EXPECT_EQ(loaded.counters().commandsSeen(sim::cmd::kReadMemory) > 0, reads);
  }

  TempFolder work_;
  TouchpadSim sim_{work_};
  const std::string state_ = work_.PathOf("touchpad.state");
  int status_ = -1;
};

TEST_F(TouchpadListOverFuse, AnI2cTouchpadInItsBootloaderAmongDecoys) {
  START_TOUCHPAD_SIM(sim_, SimOptions({"--i2c", "--start-in-bootloader", "--bootloader-version", "6"}), "hidraw4");
  ASSERT_TRUE(Inspect({"--list"}));
  EXPECT_EQ(status_, 0) << Errors();
  EXPECT_EQ(Output(),
            "VID:PID    BUS  MODE        FIRMWARE  BOOTLOADER  PATH\n"
            "FEED:D0C0  I2C  bootloader  -         6           " +
                sim_.NodePath("hidraw4") + "\n");
  EXPECT_EQ(Errors(), "");
  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  ExpectOnlyReads(false, sim::Mode::kBootloader);
}

TEST_F(TouchpadListOverFuse, AUsbTouchpadRunningItsFirmwareAsJson) {
  START_TOUCHPAD_SIM(sim_, SimOptions({}), "hidraw4");
  ASSERT_TRUE(Inspect({"--list", "--json"}));
  EXPECT_EQ(status_, 0) << Errors();
  EXPECT_EQ(Output(),
            "{\n"
            "  \"schemaVersion\": 2,\n"
            "  \"touchpads\": [\n"
            "    {\n"
            "      \"path\": \"" +
                sim_.NodePath("hidraw4") +
                "\",\n"
                "      \"vendorId\": \"FEED\",\n"
                "      \"productId\": \"E000\",\n"
                "      \"bus\": \"usb\",\n"
                "      \"mode\": \"firmware\",\n"
                "      \"firmwareVersion\": \"05.02\",\n"
                "      \"bootloaderVersion\": 4,\n"
                "      \"error\": null\n"
                "    }\n"
                "  ],\n"
                "  \"notExamined\": []\n"
                "}\n");
  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  ExpectOnlyReads(true, sim::Mode::kFirmware);
}

// --emulated names the mount: the touchpad is found through the option
// alone, with REPORTLINK_HIDRAW_DIR at a folder without nodes.
TEST_F(TouchpadListOverFuse, TheTouchpadsOfTheMountThatEmulatedNames) {
  START_TOUCHPAD_SIM(sim_, SimOptions({}), "hidraw4");
  ASSERT_EQ(::mkdir(work_.PathOf("no-nodes").c_str(), 0700), 0);
  ChildProcess::Files streams;
  streams.stdoutPath = work_.PathOf("gleam.stdout");
  streams.stderrPath = work_.PathOf("gleam.stderr");
  streams.environment = {"REPORTLINK_HIDRAW_DIR=" + work_.PathOf("no-nodes")};
  std::string error;
  auto inspect = ChildProcess::Start(GLEAM_INSPECT_PATH, {"--list", "--emulated", sim_.mountDir()}, streams, &error);
  ASSERT_TRUE(inspect) << error;
  ASSERT_TRUE(inspect->WaitFor(60000));
  EXPECT_EQ(inspect->status(), 0) << Errors();
  EXPECT_EQ(Output(),
            "VID:PID    BUS  MODE      FIRMWARE  BOOTLOADER  PATH\n"
            "FEED:E000  USB  firmware  05.02     4           " +
                sim_.NodePath("hidraw4") + "\n");
  EXPECT_EQ(Errors(), "");
  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  ExpectOnlyReads(true, sim::Mode::kFirmware);
}

TEST_F(TouchpadListOverFuse, ATouchpadThatGivesNoAnswerIsListedWithTheError) {
  START_TOUCHPAD_SIM(sim_, SimOptions({"--fail-get-feature", "1:1000"}), "hidraw4");
  ASSERT_TRUE(Inspect({"--list"}));
  EXPECT_EQ(status_, 3) << Errors();
  EXPECT_EQ(Output(),
            "VID:PID    BUS  MODE     FIRMWARE  BOOTLOADER  PATH\n"
            "FEED:E000  USB  unknown  -         -           " +
                sim_.NodePath("hidraw4") + "\n  error: no answer to the status request (last error " +
                std::to_string(EIO) + ")\n");
  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  ExpectOnlyReads(false, sim::Mode::kFirmware);
}

}  // namespace
