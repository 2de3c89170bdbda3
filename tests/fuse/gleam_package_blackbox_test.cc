// The real gleam-package (the update-package build) against touchpad-sim over
// FUSE, in real time: its exit status, its run log (compared byte for byte,
// time stamps masked), the inventory value it stores and what the touchpad
// runs afterwards.
#include <sys/stat.h>

#include <algorithm>
#include <regex>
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

const char* const kInventoryFile = "registry/SOFTWARE/Norvale/ServiceKit/Kestan/Version/(default)";

std::string SamplePath(const std::string& name) { return std::string(GLEAM_SAMPLES_DIR) + "/" + name; }

// "[QUILL] <text>" with CR LF, as the log holds it.
std::string L(const std::string& text) { return "[QUILL] " + text + "\r\n"; }

// Time stamps replaced by "<time>".
std::string MaskTimes(const std::string& log) {
  static const std::regex kStamp("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(log, kStamp, "<time>");
}

class GleamPackageAgainstTouchpadSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path().empty());
    ASSERT_EQ(::mkdir(work_.PathOf("power").c_str(), 0700), 0);  // no battery: a desktop
    ASSERT_EQ(::mkdir(work_.PathOf("run").c_str(), 0700), 0);    // the package folder, gleam's current folder
    ASSERT_EQ(::mkdir(work_.PathOf("state").c_str(), 0700), 0);  // the per-machine state folder
  }

  bool RunPackage(const std::vector<std::string>& args, const std::string& input, std::uint64_t timeoutMs = 120000) {
    fusetest::FlasherRun run;
    run.program = GLEAM_PACKAGE_PATH;
    run.args = args;
    run.input = input;
    // No graphical session: the message boxes and the file dialog ask on the console.
    run.environment = {"DISPLAY=", "WAYLAND_DISPLAY="};
    run.timeoutMs = timeoutMs;
    std::string error;
    if (!fusetest::RunFlasher(work_, sim_, run, &status_, &error)) {
      ADD_FAILURE() << error << "; its output:\n" << Output();
      return false;
    }
    return true;
  }

  std::string Output() const { return ReadFile(work_.PathOf("gleam.stdout")); }

  // The command line as the program reports it to its log.
  static std::string CommandLine(const std::vector<std::string>& args) {
    std::string line = GLEAM_PACKAGE_PATH;
    for (const std::string& a : args) line += " " + (a.find(' ') != std::string::npos ? "\"" + a + "\"" : a);
    return line;
  }

  void ExpectRunsTheNewFirmware(const std::string& state) {
    ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
    platform::FakeClock clock;
    sim::Touchpad loaded(clock);
    std::string why;
    ASSERT_TRUE(loaded.LoadState(state, &why)) << why;
    EXPECT_EQ(loaded.mode(), sim::Mode::kFirmware);
    EXPECT_TRUE(loaded.imageValid());
    EXPECT_EQ(loaded.counters().commandsSeen(sim::cmd::kValidate), 1u);
  }

  TempFolder work_;
  TouchpadSim sim_{work_};
  int status_ = -1000;
};

TEST_F(GleamPackageAgainstTouchpadSim, AttendedPackageRunLogsAndRecordsItsVersion) {
  const std::string state = work_.PathOf("touchpad.state");
  START_TOUCHPAD_SIM(
      sim_, (std::vector<std::string>{"--state", state, "--invoke-delay-ms", "400", "--reset-delay-ms", "400"}),
      "hidraw0");
  ASSERT_TRUE(fusetest::WriteFile(work_.PathOf("run/svk.xml"),
                                  "<?xml version=\"1.0\"?>\r\n<SVK>\r\n<PackageInformation>\r\n"
                                  "  <Version>05.03.A</Version>\r\n</PackageInformation>\r\n</SVK>\r\n"));
  const std::string image = SamplePath("veltor-usb-05.03.hex");
  const std::vector<std::string> args = {"/vLOGFILE=" + work_.PathOf("logs/touchpad update.log")};
  // Not silent, no graphical session: the file is named at the console in
  // place of the dialog; Enter at the five ID prompts; "y" in the downgrade
  // box (05.02 is in no list of the image); a key for the confirmation box
  // and one for the closing box.
  ASSERT_TRUE(RunPackage(args, image + "\n\n\n\n\n\ny\nkk"));
  const std::string out = Output();
  EXPECT_EQ(status_, 0) << out;
  EXPECT_NE(out.find("[FW Downgrade] The FW Version is the same or an older version. \n\tDo you want to continue?\n"
                     "(y/n) "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[Proceed with Update...] ****"), std::string::npos) << out;
  EXPECT_NE(out.find("\nFirmware was successfully updated to version: 05.03\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nPress any key to exit...[FW Update] Completed. \n\tPress OK to Exit\n"), std::string::npos)
      << out;

  EXPECT_EQ(MaskTimes(ReadFile(work_.PathOf("logs/touchpad update.log"))),
            L("Running program\r\n\t " + CommandLine(args)) + L("Executed <time>") +
                L("Device has Firmware version 05.02") + L("Attempting to install Firmware version 05.03") +
                L("Completed <time>") + L("Firmware was successfully updated.") + "\r\n");
  EXPECT_EQ(ReadFile(work_.PathOf(std::string("state/") + kInventoryFile)), std::string("05.03.A\0", 8));
  ExpectRunsTheNewFirmware(state);
}

TEST_F(GleamPackageAgainstTouchpadSim, SilentPackageRunWithTheSamplePlugin) {
  const std::string state = work_.PathOf("touchpad.state");
  START_TOUCHPAD_SIM(
      sim_, (std::vector<std::string>{"--state", state, "--invoke-delay-ms", "400", "--reset-delay-ms", "400"}),
      "hidraw0");
  // The package folder: the plug-in with the firmware, and svk.xml.
  const std::string plugin = ReadFile(GLEAM_SAMPLE_PLUGIN);
  ASSERT_FALSE(plugin.empty()) << GLEAM_SAMPLE_PLUGIN;
  ASSERT_TRUE(fusetest::WriteFile(work_.PathOf("run/QUILLsample.so"), plugin));
  ASSERT_TRUE(fusetest::WriteFile(work_.PathOf("run/svk.xml"),
                                  "<SVK><packageinformation><name>Touchpad FW</name>"
                                  "<version>05.03 rev B</version></packageinformation></SVK>"));
  const std::vector<std::string> args = {"/s", "/vLOGFILE=" + work_.PathOf("package.log")};
  ASSERT_TRUE(RunPackage(args, ""));
  const std::string out = Output();
  EXPECT_EQ(status_, 0) << out;
  EXPECT_EQ(out.find("Select Input File"), std::string::npos) << out;
  EXPECT_NE(out.find("Compatibility verified\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nFirmware was successfully updated to version: 05.03\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - std::min<std::size_t>(out.size(), 12)), "\nExiting...\n");

  EXPECT_EQ(MaskTimes(ReadFile(work_.PathOf("package.log"))),
            L("Running program\r\n\t " + CommandLine(args)) + L("Executed <time>") +
                L("Device has Firmware version 05.02") + L("Attempting to install Firmware version 05.03") +
                L("Completed <time>") + L("Firmware was successfully updated.") + "\r\n");
  EXPECT_EQ(ReadFile(work_.PathOf(std::string("state/") + kInventoryFile)), std::string("05.03 rev B\0", 12));
  ExpectRunsTheNewFirmware(state);
}

}  // namespace
