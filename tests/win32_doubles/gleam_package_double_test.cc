// Whole runs of the real GleamPackage.exe under Wine, through the shipped
// ReportLink.dll, against the emulated touchpad behind the doubles of hid.dll
// and setupapi.dll: a silent package run with the sample plug-in, its run log
// in the system folder and the package inventory in the registry. The 32-bit
// build runs here under WOW64, where the log must still reach the 64-bit
// system folder (the redirection turned off around each entry) and the
// inventory the 64-bit registry view.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "gleam/records/package_inventory.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/temp_folder.h"
#include "sim/sample_firmware.h"
#include "sim/touchpad.h"
#include "tests/support/child_process.h"
#include "tests/support/test_plugins.h"
#include "tests/whole_run/touchpad_checks.h"
#include "tests/win32_doubles/double_support.h"

namespace {

constexpr std::uint32_t kRunTimeoutMs = 180000;

// "[QUILL] <text>" with CR LF, as the log holds it.
std::string L(const std::string& text) { return "[QUILL] " + text + "\r\n"; }

std::string MaskTimes(const std::string& log) {
  static const std::regex kStamp("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(log, kStamp, "<time>");
}

std::string ReadAll(const std::string& path) {
  std::string text;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<no file>";
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

// The default value of the inventory key in one registry view, terminating
// zero included; "<no key>" when the key is not there.
std::string InventoryValue(REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, gleam::kInventoryKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
    return "<no key>";
  }
  char value[256] = {};
  DWORD type = 0;
  DWORD size = sizeof value;
  const LONG read = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return "<no string value>";
  return std::string(value, size);
}

bool RunsUnderWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

class GleamPackageOnDoublesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path().empty());
    ASSERT_TRUE(CreateDirectoryA(devices_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(run_.c_str(), nullptr));
#if !defined(_WIN64)
    ASSERT_TRUE(RunsUnderWow64()) << "the 32-bit build's tests run on 64-bit Windows (a 64-bit Wine prefix)";
#endif
    char folder[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryA(folder, MAX_PATH), 0u);
    const std::string name = "gleam-package-test-" + std::to_string(GetCurrentProcessId()) + ".log";
    logArgument_ = std::string(folder) + "\\" + name;
    // The 64-bit system folder as this process names it, and the 32-bit one.
    ASSERT_NE(GetWindowsDirectoryA(folder, MAX_PATH), 0u);
    nativeLog_ = std::string(folder) + (RunsUnderWow64() ? "\\Sysnative\\" : "\\system32\\") + name;
    ASSERT_NE(GetSystemWow64DirectoryA(folder, MAX_PATH), 0u);
    wow64Log_ = std::string(folder) + "\\" + name;
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      RegDeleteKeyExA(HKEY_LOCAL_MACHINE, gleam::kInventoryKey, view, 0);
    }
  }
  void TearDown() override {
    DeleteFileA(nativeLog_.c_str());
    DeleteFileA(wow64Log_.c_str());
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      RegDeleteKeyExA(HKEY_LOCAL_MACHINE, gleam::kInventoryKey, view, 0);
    }
  }

  platform::TempFolder work_;
  const std::string devices_ = work_.PathOf("devices");
  const std::string run_ = work_.PathOf("run");
  const std::string state_ = work_.PathOf("touchpad.state");
  std::string logArgument_;  // in the system folder, as the program is told
  std::string nativeLog_;    // where it must land: the 64-bit system folder
  std::string wow64Log_;     // where it must not: the 32-bit one
  platform::FakeClock clock_;
};

TEST_F(GleamPackageOnDoublesTest, SilentRunWithTheSamplePluginLogsInTheSystemFolderAndRecordsItsVersion) {
  // The package folder, the program's current folder: the plug-in with the
  // firmware, and svk.xml.
  ASSERT_TRUE(testplugins::CopyPlugin(testplugins::kSample, run_, "QUILLsample.dll"));
  ASSERT_TRUE(work_.WriteFile("run\\svk.xml",
                              "<SVK><packageinformation><name>Touchpad FW</name>"
                              "<version>05.03 rev B</version></packageinformation></SVK>"));
  const std::vector<std::uint8_t> factoryBefore = [&] {
    sim::Touchpad fresh(clock_);
    return fresh.ReadFlash(sim::kFactoryAreaStart, sim::kFactoryAreaSize);
  }();

  testsupport::ChildProcess::Files files;
  files.stdoutPath = work_.PathOf("package.stdout");
  files.stderrPath = work_.PathOf("package.stderr");
  files.workingDirectory = run_;
  files.environment = {
      "TOUCHPAD_DOUBLE=\"" + devices_ + "\" --state \"" + state_ + "\" --invoke-delay-ms 400 --reset-delay-ms 400",
      "GLEAM_STATE_DIR=" + work_.PathOf("state")};
  const std::string program = testsupport::OwnFolder() + "\\GleamPackage.exe";
  const std::vector<std::string> args = {"/s", "/vLOGFILE=" + logArgument_};
  std::string error;
  std::unique_ptr<testsupport::ChildProcess> package = testsupport::ChildProcess::Start(program, args, files, &error);
  ASSERT_NE(package, nullptr) << error;
  if (!package->WaitFor(kRunTimeoutMs)) {
    package->Kill();
    package->Wait();
    FAIL() << "GleamPackage.exe did not end within " << kRunTimeoutMs << " ms";
  }
  std::string out;
  ASSERT_TRUE(work_.ReadFile("package.stdout", &out));
  out = doubles::WithoutCarriageReturns(out);
  std::string errors;
  work_.ReadFile("package.stderr", &errors);
  EXPECT_EQ(package->status(), 0) << out << errors;
  EXPECT_EQ(out.find("Select Input File"), std::string::npos) << out;
  EXPECT_NE(out.find("Compatibility verified\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nFirmware was successfully updated to version: 05.03\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - std::min<std::size_t>(out.size(), 12)), "\nExiting...\n");

  // The command line as the system hands it to the program.
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& a : args) commandLine += " \"" + a + "\"";
  EXPECT_EQ(MaskTimes(ReadAll(nativeLog_)),
            L("Running program\r\n\t " + commandLine) + L("Executed <time>") + L("Device has Firmware version 05.02") +
                L("Attempting to install Firmware version 05.03") + L("Completed <time>") +
                L("Firmware was successfully updated.") + "\r\n");
  EXPECT_EQ(ReadAll(wow64Log_), "<no file>");

  EXPECT_EQ(InventoryValue(KEY_WOW64_64KEY), std::string("05.03 rev B\0", 12));
  EXPECT_EQ(InventoryValue(KEY_WOW64_32KEY), "<no key>");

  sim::Touchpad touchpad(clock_);
  std::string why;
  ASSERT_TRUE(touchpad.LoadState(state_, &why)) << why;
  wholerun::ExpectUpdatedFromTouchpad(touchpad, sim::NewerSampleImage(sim::Variant::kUsb), factoryBefore, 480,
                                      /*i2c=*/false);
  EXPECT_TRUE(doubles::FilesIn(run_, "sf*.mem").empty());
}

}  // namespace
