// Whole runs of the real Gleam.exe under Wine, through the shipped
// ReportLink.dll and its Windows backend, against the emulated touchpad
// behind the doubles of hid.dll and setupapi.dll, in real time. Each run's
// console transcript is the one the whole-run tests expect of the same run
// (line ends aside), its exit status is the full 32-bit one, and what the
// touchpad holds afterwards is read from the double's state file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/temp_folder.h"
#include "sim/fletcher.h"
#include "sim/sample_firmware.h"
#include "sim/touchpad.h"
#include "tests/support/child_process.h"
#include "tests/support/help_text.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"
#include "tests/win32_doubles/double_support.h"

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;
constexpr std::uint32_t kRunTimeoutMs = 180000;

// The expected transcripts start with the banner of the whole-run tests'
// program version; the built program shows its own.
std::string WithBuiltBanner(const std::string& expected) {
  const std::string banner = Banner(kProgramVersion);
  EXPECT_EQ(expected.compare(0, banner.size(), banner), 0);
  return Banner(GLEAM_VERSION_TEXT) + expected.substr(banner.size());
}

struct ProgramRun {
  bool ended = false;
  std::uint32_t exitCode = 0;  // all 32 bits, as Windows gives it
  std::string transcript;      // standard output, line ends made plain
  std::string errors;          // standard error
};

class GleamExeOnDoublesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path().empty());
    ASSERT_TRUE(CreateDirectoryA(devices_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(run_.c_str(), nullptr));
  }

  std::string WriteImage(const sim::SampleImage& image) {
    EXPECT_TRUE(work_.WriteFile(image.FileName(), image.IntelHex()));
    return work_.PathOf(image.FileName());
  }

  // Runs Gleam.exe in the run folder with `args`, `input` as its standard
  // input, and the emulated touchpad set up with touchpad-sim's `options`.
  // With `report` the run writes its run report to that file of the test's
  // folder.
  ProgramRun RunGleam(const std::vector<std::string>& args, const std::string& input, const std::string& options,
                      const std::string& report = "") {
    ProgramRun result;
    if (!work_.WriteFile("gleam.stdin", input)) {
      ADD_FAILURE() << "cannot write the standard input";
      return result;
    }
    testsupport::ChildProcess::Files files;
    files.stdinPath = work_.PathOf("gleam.stdin");
    files.stdoutPath = work_.PathOf("gleam.stdout");
    files.stderrPath = work_.PathOf("gleam.stderr");
    files.workingDirectory = run_;
    // The machine's state folder stays inside the test's own folder.
    files.environment = {"TOUCHPAD_DOUBLE=\"" + devices_ + "\" " + options, "GLEAM_STATE_DIR=" + work_.PathOf("state")};
    if (!report.empty()) files.environment.push_back("GLEAM_REPORT=" + work_.PathOf(report));
    std::string error;
    std::unique_ptr<testsupport::ChildProcess> gleam =
        testsupport::ChildProcess::Start(testsupport::OwnFolder() + "\\Gleam.exe", args, files, &error);
    if (gleam == nullptr) {
      ADD_FAILURE() << error;
      return result;
    }
    if (!gleam->WaitFor(kRunTimeoutMs)) {
      gleam->Kill();
      gleam->Wait();
      ADD_FAILURE() << "Gleam.exe did not end within " << kRunTimeoutMs << " ms";
    } else {
      result.ended = true;
      result.exitCode = static_cast<std::uint32_t>(gleam->status());
    }
    std::string text;
    work_.ReadFile("gleam.stdout", &text);
    result.transcript = doubles::WithoutCarriageReturns(text);
    work_.ReadFile("gleam.stderr", &result.errors);
    return result;
  }

  // The touchpad as the double left it at the end of the last run.
  std::unique_ptr<sim::Touchpad> SavedTouchpad() {
    auto touchpad = std::make_unique<sim::Touchpad>(clock_);
    std::string why;
    EXPECT_TRUE(touchpad->LoadState(state_, &why)) << why;
    return touchpad;
  }

  // The factory area of a touchpad of `variant` nobody has touched yet.
  std::vector<std::uint8_t> FactoryArea(sim::Variant variant) {
    sim::TouchpadSettings settings;
    settings.variant = variant;
    sim::Touchpad fresh(clock_, settings);
    return fresh.ReadFlash(sim::kFactoryAreaStart, sim::kFactoryAreaSize);
  }

  std::vector<std::string> PersonalityFiles() const { return doubles::FilesIn(run_, "sf*.mem"); }

  // The run report `name` the program wrote, parsed. A copy goes to the
  // host's folder that a test after this one checks against the schema
  // (with python on the host: nothing here can run it).
  nlohmann::json Report(const std::string& name) {
    std::string text;
    EXPECT_TRUE(work_.ReadFile(name, &text)) << name;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string copy = std::string(GLEAM_HOST_REPORTS_DIR) + "\\" + test->name() + "-" + name;
    EXPECT_TRUE(CopyFileA(work_.PathOf(name).c_str(), copy.c_str(), FALSE)) << copy;
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text;
    return doc;
  }

  platform::TempFolder work_;
  const std::string devices_ = work_.PathOf("devices");
  const std::string run_ = work_.PathOf("run");
  const std::string state_ = work_.PathOf("touchpad.state");
  // The replug delays of touchpad-sim's black-box tests.
  const std::string quickReplug_ = "--invoke-delay-ms 400 --reset-delay-ms 400";
  platform::FakeClock clock_;
};

TEST_F(GleamExeOnDoublesTest, CleanUsbUpdateKeepsTheCalibration) {
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  FirmwareRun run;
  run.path = WriteImage(image);
  // A decoy with the touchpad's IDs, but only its mouse and touchpad
  // collections, is listed first.
  const ProgramRun r =
      RunGleam({"/v", run.path}, "\n\n\n\n\ny  ", "--decoy-same-ids --state \"" + state_ + "\" " + quickReplug_);
  ASSERT_TRUE(r.ended);

  const std::string expected =
      StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + CleanUpdate(run, image.regions, kAnyText) +
      CleanVerification(run, 0x0503) + CleanEnd(sim::kSampleFeedConfig1) + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(WithBuiltBanner(expected), r.transcript)) << r.errors;
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(PersonalityFiles().empty());

  std::unique_ptr<sim::Touchpad> touchpad = SavedTouchpad();
  ExpectUpdatedFromTouchpad(*touchpad, image, FactoryArea(sim::Variant::kUsb), 480, /*i2c=*/false);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kValidate), 1u);
}

TEST_F(GleamExeOnDoublesTest, CleanI2cUpdateKeepsTheCalibration) {
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kI2c);
  FirmwareRun run;
  run.silent = true;
  run.path = WriteImage(image);
  const ProgramRun r = RunGleam({"/s", "/v", run.path}, "y", "--i2c --state \"" + state_ + "\" " + quickReplug_);
  ASSERT_TRUE(r.ended);

  const std::string expected =
      StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + CleanUpdate(run, image.regions, kAnyText) +
      CleanVerification(run, 0x0503) + CleanEnd(sim::kSampleFeedConfig1) + SuccessLine(5, 3) + ExitPrompt(true);
  EXPECT_TRUE(TranscriptMatches(WithBuiltBanner(expected), r.transcript)) << r.errors;
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_TRUE(PersonalityFiles().empty());

  std::unique_ptr<sim::Touchpad> touchpad = SavedTouchpad();
  ExpectUpdatedFromTouchpad(*touchpad, image, FactoryArea(sim::Variant::kI2c), 480, /*i2c=*/true);
  EXPECT_EQ(touchpad->ram()[0x11], 0x2A);
}

TEST_F(GleamExeOnDoublesTest, TouchpadFoundInItsBootloader) {
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);
  const ProgramRun r =
      RunGleam({"/v", path}, "\n\n2C\n20\n\n ", "--start-in-bootloader --state \"" + state_ + "\" " + quickReplug_);
  ASSERT_TRUE(r.ended);

  const std::string expected =
      Banner(kProgramVersion) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
      ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) + StatusPrint(0x5AC3, 4, 0, 0x10) +
      " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) + NoCalibrationWarning() +
      InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
      WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + VerifyingReconnect(kVeltor, 0xE000) +
      ReconnectSuccessful() + VerifyingOffset(0) + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(WithBuiltBanner(expected), r.transcript)) << r.errors;
  // Verified, and the touchpad was found in its bootloader: restart advised.
  EXPECT_EQ(r.exitCode, 3010u);

  std::unique_ptr<sim::Touchpad> touchpad = SavedTouchpad();
  // Without saved factory data the image goes on as it is, factory area included.
  ExpectImageInFlash(*touchpad, image, /*includingFactoryArea=*/true);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kWriteMemory), 0u);
}

TEST_F(GleamExeOnDoublesTest, FailedRunThenRecoveryRunRestoresTheCalibrationFromItsFile) {
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  FirmwareRun run;
  run.path = WriteImage(image);
  const std::vector<std::uint8_t> factoryBefore = FactoryArea(sim::Variant::kUsb);

  // First run: the bootloader refuses the validation; after the reset the
  // touchpad stays in its bootloader and the run keeps its factory file.
  const ProgramRun first = RunGleam(
      {"/v", run.path}, "\n\n\n\n\ny  ",
      "--command-error validate:NV_err_chksum_mismatch --state \"" + state_ + "\" " + quickReplug_, "first.json");
  ASSERT_TRUE(first.ended);
  const std::string firstExpected =
      StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(false) +
      PreservationFromTouchpad(kAnyText) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() +
      FormatRegions(image.regions) + WriteData(image.regions) + Flush() +
      ValidateFails(4, sim::nv::kChksumMismatch, 0x00) + EndReset() + EndReconnectFailed() + NotCompleted(true) +
      ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(WithBuiltBanner(firstExpected), first.transcript)) << first.errors;
  // -1 as Windows carries it: all 32 bits.
  EXPECT_EQ(first.exitCode, 0xFFFFFFFFu);
  const std::vector<std::string> kept = PersonalityFiles();
  ASSERT_EQ(kept.size(), 1u);
  const std::string savedName = kept[0];
  std::string saved;
  ASSERT_TRUE(work_.ReadFile("run\\" + savedName, &saved));
  ExpectPersonalityFile(std::vector<std::uint8_t>(saved.begin(), saved.end()), factoryBefore, image, 480, false);
  EXPECT_NE(first.transcript.find("Saved config to file : " + savedName + "\n"), std::string::npos);
  {
    std::unique_ptr<sim::Touchpad> touchpad = SavedTouchpad();
    EXPECT_EQ(touchpad->mode(), sim::Mode::kBootloader);
    EXPECT_FALSE(touchpad->imageValid());
  }

  // Second run on the same touchpad, the fault gone: found in its
  // bootloader, the factory file puts the calibration back.
  const ProgramRun second =
      RunGleam({"/v", run.path}, "\n\n\n\n\n  ", "--state \"" + state_ + "\" " + quickReplug_, "second.json");
  ASSERT_TRUE(second.ended);
  const std::string secondExpected =
      Banner(kProgramVersion) + FileLoad(run.path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
      ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) + StatusPrint(0x5AC3, 4, 0, 0x00) +
      " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) + FoundPersonalityFile(savedName) +
      AccessOffsetLines(0, 0x1E0) + VersionLines(0, 0, 5, 3, false) + Confirmation(false) +
      PreservationFromFile(savedName) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() +
      FormatRegions(image.regions) + WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() +
      VerifyingReconnect(kVeltor, 0xE000) + ReconnectSuccessful() + VerifyingOffset(0) + kAnyText + "\n" + "Done\n" +
      DeletingTempFile() + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(WithBuiltBanner(secondExpected), second.transcript)) << second.errors;
  EXPECT_EQ(second.exitCode, 3010u);
  EXPECT_TRUE(PersonalityFiles().empty());

  std::unique_ptr<sim::Touchpad> touchpad = SavedTouchpad();
  ExpectUpdatedFromFile(*touchpad, image, std::vector<std::uint8_t>(saved.begin(), saved.end()), 480, false);
  const std::vector<std::uint8_t> factoryNow = touchpad->ReadFlash(sim::kFactoryAreaStart, sim::kFactoryAreaSize);
  EXPECT_TRUE(std::equal(factoryBefore.begin(), factoryBefore.begin() + 480, factoryNow.begin()));

  // The two reports tell the calibration's way: read from the touchpad and
  // kept in its file by the failed run, restored from that file and the
  // file deleted by the recovery. The exit statuses are the full ones.
  char table[16];
  std::snprintf(table, sizeof table, "%08X", static_cast<unsigned>(sim::Fletcher32(factoryBefore.data(), 480)));
  const nlohmann::json failed = Report("first.json");
  EXPECT_EQ(failed["program"]["name"], "Gleam.exe");
  EXPECT_EQ(failed["program"]["version"], GLEAM_VERSION_TEXT);
  // The validation failed; after the reset the touchpad stayed in its
  // bootloader, so it was not found again under its own IDs.
  EXPECT_EQ(failed["outcome"], nlohmann::json::parse(R"({"verified": false, "restartAdvised": true,
      "resultCode": 22, "resultName": "UPD_err_reconnect_bootloader",
      "resultMessage": "ERROR: Cannot reconnect to Bootloader device.", "exitStatus": -1})"));
  EXPECT_EQ(failed["touchpadBefore"]["mode"], "firmware");
  // Windows' HID library does not tell the bus.
  EXPECT_EQ(failed["touchpadBefore"]["bus"], "unknown");
  EXPECT_EQ(failed["package"]["path"], run.path);
  EXPECT_EQ(failed["calibration"]["source"], "touchpad");
  EXPECT_EQ(failed["calibration"]["tableReadFletcher32"], table);
  // Validation failed after every byte went out.
  EXPECT_EQ(failed["calibration"]["tableWrittenFletcher32"], table);
  const nlohmann::json file = {{"name", savedName}, {"folder", "working"}};
  const nlohmann::json copy = {{"name", savedName}, {"folder", "state"}};
  EXPECT_EQ(failed["calibration"]["personalityFiles"]["created"], nlohmann::json({file, copy}));
  EXPECT_EQ(failed["calibration"]["personalityFiles"]["kept"], nlohmann::json({file, copy}));

  const nlohmann::json recovered = Report("second.json");
  EXPECT_EQ(recovered["outcome"]["exitStatus"], 3010);
  EXPECT_EQ(recovered["outcome"]["verified"], true);
  EXPECT_EQ(recovered["touchpadBefore"]["mode"], "bootloader");
  EXPECT_EQ(recovered["calibration"]["source"], "personalityFile");
  EXPECT_EQ(recovered["calibration"]["file"], savedName);
  EXPECT_EQ(recovered["calibration"]["tableReadFletcher32"], table);
  EXPECT_EQ(recovered["calibration"]["tableWrittenFletcher32"], table);
  EXPECT_EQ(recovered["calibration"]["personalityFiles"]["deleted"], nlohmann::json({file, copy}));
  EXPECT_EQ(recovered["calibration"]["personalityFiles"]["kept"], nlohmann::json::array());
}

TEST_F(GleamExeOnDoublesTest, AnotherInstanceEndsWith1603WithoutTouchingTheTouchpad) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "QUILL_FlashUtil");
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "another Gleam runs";
  const std::string path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));
  const ProgramRun r = RunGleam({"/s", "/v", path}, "y", "--state \"" + state_ + "\"", "report.json");
  CloseHandle(mutex);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.transcript, "Another instance of this utility is already running.\n");
  EXPECT_EQ(r.exitCode, 1603u);
  // The emulated bus was never asked for: no state written, no device files.
  EXPECT_EQ(GetFileAttributesA(state_.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(doubles::FilesIn(devices_).empty());
  // The early ending has its report too.
  const nlohmann::json report = Report("report.json");
  EXPECT_EQ(report["outcome"]["resultName"], "UPD_err_another_instance");
  EXPECT_EQ(report["outcome"]["exitStatus"], 1603);
  EXPECT_TRUE(report["touchpadBefore"].is_null());
  EXPECT_EQ(report["messages"], nlohmann::json::parse(R"([{"channel": "console", "level": "error",
      "text": "Another instance of this utility is already running."},
      {"channel": "errors", "level": "error", "text": "Gleam.exe: another instance of this program is running"},
      {"channel": "errors", "level": "error", "text": "Gleam.exe: wait until it has finished, then run this one again"}])"));
}

// "--help" and "--version" are answered before the single-instance check:
// they work while another Gleam holds the mutex, and reach for no device.
TEST_F(GleamExeOnDoublesTest, HelpAndVersionAnswerWhileAnotherInstanceRuns) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "QUILL_FlashUtil");
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "another Gleam runs";
  const ProgramRun usage = RunGleam({"--help"}, "y", "--state \"" + state_ + "\"");
  const ProgramRun version = RunGleam({"/s", "--version"}, "y", "--state \"" + state_ + "\"");
  CloseHandle(mutex);
  ASSERT_TRUE(usage.ended);
  EXPECT_EQ(usage.exitCode, 0u);
  EXPECT_EQ(usage.transcript, testsupport::kExpectedUsage);
  ASSERT_TRUE(version.ended);
  EXPECT_EQ(version.exitCode, 0u);
  EXPECT_EQ(version.transcript, std::string("Gleam ") + GLEAM_VERSION_TEXT + "\n");
  EXPECT_EQ(GetFileAttributesA(state_.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(doubles::FilesIn(devices_).empty());
  EXPECT_EQ(GetFileAttributesA(work_.PathOf("state").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace wholerun
