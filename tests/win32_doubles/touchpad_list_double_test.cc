// The real gleam-inspect.exe --list under Wine, through the shipped
// ReportLink.dll and its Windows backend, against the emulated touchpad
// behind the doubles of hid.dll and setupapi.dll: each top-level collection
// is an interface of its own there, so only the touchpad's update collection
// is listed, with the bus its device path tells. The double's state file
// shows that only reads reached the touchpad.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/temp_folder.h"
#include "sim/touchpad.h"
#include "tests/support/child_process.h"
#include "tests/win32_doubles/double_support.h"

namespace {

constexpr std::uint32_t kRunTimeoutMs = 120000;

// Decoys on nodes 0 to 3 (the touchpad's IDs without the update collection,
// a mouse, the update collection under another vendor's IDs, a mouse with
// the bootloader's IDs); the touchpad is node 4.
const std::string kDecoys =
    "--decoy-same-ids=0 --decoy-other-ids 0x046D:0xC077@1 --decoy-vendor-collection 0x1234:0xE000@2 "
    "--decoy-other-ids 0xFEED:0xD0C0@3 --touchpad-node 4";

struct InspectRun {
  bool ended = false;
  int status = -1;
  std::string out;
  std::string err;
};

class TouchpadListOnDoublesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path().empty());
    ASSERT_TRUE(CreateDirectoryA(devices_.c_str(), nullptr));
  }

  InspectRun Inspect(const std::vector<std::string>& args, const std::string& options) {
    InspectRun result;
    testsupport::ChildProcess::Files files;
    files.stdoutPath = work_.PathOf("inspect.stdout");
    files.stderrPath = work_.PathOf("inspect.stderr");
    files.environment = {"TOUCHPAD_DOUBLE=\"" + devices_ + "\" " + kDecoys + " --state \"" + state_ + "\" " + options};
    std::string error;
    std::unique_ptr<testsupport::ChildProcess> inspect =
        testsupport::ChildProcess::Start(testsupport::OwnFolder() + "\\gleam-inspect.exe", args, files, &error);
    if (inspect == nullptr) {
      ADD_FAILURE() << error;
      return result;
    }
    if (!inspect->WaitFor(kRunTimeoutMs)) {
      inspect->Kill();
      inspect->Wait();
      ADD_FAILURE() << "gleam-inspect.exe did not end within " << kRunTimeoutMs << " ms";
      return result;
    }
    result.ended = true;
    result.status = inspect->status();
    std::string text;
    work_.ReadFile("inspect.stdout", &text);
    result.out = doubles::WithoutCarriageReturns(text);
    work_.ReadFile("inspect.stderr", &result.err);
    return result;
  }

  // The device path of the touchpad's update collection (its third) on node 4.
  std::string TouchpadPath(const char* productId) const {
    return devices_ + "\\hid#vid_FEED&pid_" + productId + "&col03#4&1#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  }

  void ExpectOnlyReads(bool reads, sim::Mode mode) {
    platform::FakeClock clock;
    sim::Touchpad touchpad(clock);
    std::string why;
    ASSERT_TRUE(touchpad.LoadState(state_, &why)) << why;
    EXPECT_EQ(touchpad.mode(), mode);
    for (unsigned code = 0; code < 256; ++code) {
      if (code == sim::cmd::kReadMemory) continue;
      EXPECT_EQ(touchpad.counters().commandsSeen(static_cast<std::uint8_t>(code)), 0u) << "command " << code;
    }
    EXPECT_EQ(touchpad.counters().commandsSeen(sim::cmd::kReadMemory) > 0, reads);
  }

  platform::TempFolder work_;
  const std::string devices_ = work_.PathOf("devices");
  const std::string state_ = work_.PathOf("touchpad.state");
};

TEST_F(TouchpadListOnDoublesTest, ATouchpadInItsBootloaderAmongDecoys) {
  const InspectRun r = Inspect({"--list"}, "--start-in-bootloader --bootloader-version 6");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "VID:PID    BUS  MODE        FIRMWARE  BOOTLOADER  PATH\n"
            "FEED:D0C0  USB  bootloader  -         6           " +
                TouchpadPath("D0C0") + "\n");
  EXPECT_EQ(r.err, "");
  ExpectOnlyReads(false, sim::Mode::kBootloader);
}

TEST_F(TouchpadListOnDoublesTest, ATouchpadRunningItsFirmwareAsJson) {
  const InspectRun r = Inspect({"--list", "--json"}, "");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string path;
  for (char c : TouchpadPath("E000")) {
    if (c == '\\') path.push_back('\\');
    path.push_back(c);
  }
  EXPECT_EQ(r.out,
            "{\n"
            "  \"schemaVersion\": 2,\n"
            "  \"touchpads\": [\n"
            "    {\n"
            "      \"path\": \"" +
                path +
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
  ExpectOnlyReads(true, sim::Mode::kFirmware);
}

}  // namespace
