// Whole runs of the update-package build: its command line, its run log
// (compared byte for byte), its message boxes, its exit statuses and the
// package inventory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "gleam/records/package_inventory.h"
#include "platform/fake/fake_clock.h"
#include "platform/records.h"
#include "tests/support/forwarding_records.h"
#include "tests/support/test_plugins.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/hang_alarm.h"
#endif

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;
const std::string kCommandLine = "GleamPackage.exe /s";

// Log lines as the file holds them.
std::string L(const std::string& text) { return "[QUILL] " + text + "\r\n"; }
std::string Executed(const std::string& at) { return L("Executed " + at); }
std::string Completed(const std::string& at) { return L("Completed " + at); }
std::string Start(const std::string& commandLine, const std::string& at) {
  return L("Running program\r\n\t " + commandLine) + Executed(at);
}
const std::string kStartTime = "2026/03/12 10:15:30";

// The log's time stamp `ms` of virtual time after the start of the test.
std::string TimeAfter(std::uint64_t ms) {
  const platform::UtcTime t =
      platform::EpochSecondsToUtc(platform::UtcToEpochSeconds({2026, 3, 12, 10, 15, 30}) + ms / 1000);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return stamp;
}

// The console's part of the data writing (no verbose channel in the
// package build): the progress lines, then a line end.
std::string ConsoleProgress(const std::vector<sim::ImageRegion>& regions) {
  std::uint64_t total = 0;
  for (const sim::ImageRegion& r : regions) total += r.data.size();
  std::string s;
  std::uint64_t written = 0;
  for (const sim::ImageRegion& r : regions) {
    if (r.start == 0x08000000) continue;
    std::uint64_t remaining = r.data.size();
    std::uint64_t progress = written * 100;
    while (remaining > 0) {
      s += "Update in progress: " + Dec(progress / total) + "%    \r";
      const std::uint64_t chunk = remaining > 520 ? 520 : remaining;
      progress += chunk == 520 ? 52000 : 0;
      remaining -= chunk;
      written += chunk;
    }
    char percent[32];
    std::snprintf(percent, sizeof percent, "%03llu", static_cast<unsigned long long>(written * 100 / total));
    s += std::string("Update in progress: ") + percent + "%    \r";
  }
  return s + "\n";
}

class PackageRunTest : public WholeRunTest {
 protected:
  PackageRunTest() {
    packageMode = true;
    commandLine = kCommandLine;
  }
  std::string LogPath(const std::string& name = "run.log") { return fake.workFolder().PathOf(name); }
  std::string LogOption(const std::string& name = "run.log") { return "/vLOGFILE=" + LogPath(name); }
  std::string Log(const std::string& name = "run.log") {
    std::string content;
    if (!fake.workFolder().ReadFile(name, &content)) return "<no file>";
    return content;
  }
  std::optional<std::string> Inventory() {
    std::string bytes;
    if (!fake.records().ReadMachineDefaultValue(gleam::kInventoryKey, &bytes)) return std::nullopt;
    return bytes;
  }
};

// ---- the command line ----

struct GrammarCase {
  const char* name;
  std::vector<std::string> args;  // "<log>" stands for the log option, "<long>" for one with a 260-character path
  int exitStatus;
  bool logged;   // run.log holds the entries
  bool invalid;  // ... of an invalid command line (else of a run that found no firmware file)
  bool silent;
};

class PackageGrammarTest : public PackageRunTest, public ::testing::WithParamInterface<GrammarCase> {};

TEST_P(PackageGrammarTest, LogAndExitStatus) {
  const GrammarCase& c = GetParam();
  // A path of 260 characters in the working folder.
  const std::string base = fake.folder() + std::string(1, fake.records().FolderSeparator());
  const std::string longPath = base + std::string(260 - base.size(), 'L');
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    args.push_back(a == "<log>" ? LogOption() : a == "<long>" ? "/vLOGFILE=" + longPath : a);
  }
  const RunResult r = Run(args, "");

  EXPECT_EQ(r.exitStatus, c.exitStatus);
  std::string expectedLog = "<no file>";
  std::string expectedConsole;
  if (c.invalid) {
    // Nothing on the console, no lock, no power check.
    EXPECT_TRUE(fake.instanceLock.names.empty());
    EXPECT_EQ(fake.power.queries, 0);
    if (c.logged) {
      expectedLog = Start(kCommandLine, kStartTime) + L("WARNING: Unknown startup option in the command line.") +
                    Completed(kStartTime) + L("Firmware update failed.") +
                    L("Please check the command line syntax for errors.") + "\r\n";
    }
  } else {
    EXPECT_EQ(fake.instanceLock.names, std::vector<std::string>{"QUILL_FlashUtil"});
    if (c.silent) {
      // A silent package run takes no file name: without a plug-in there is
      // no firmware.
      if (c.logged) {
        expectedLog = Start(kCommandLine, kStartTime) + L("ERROR: Cannot find firmware file.") + Completed(kStartTime) +
                      L("Firmware update failed.") + L("Please check the integrity of the firmware update package.") +
                      "\r\n";
      }
      expectedConsole = Banner(kVersionText) + NotCompleted(false) + ExitPrompt(true);
    } else {
      // The file dialog is cancelled.
      if (c.logged) {
        expectedLog = Start(kCommandLine, kStartTime) + L("ERROR: Error getting firmware update filename.") +
                      Completed(kStartTime) + L("Firmware update failed.") +
                      L("Please contact the firmware manufacturer.") + "\r\n";
      }
      expectedConsole =
          Banner(kVersionText) + "\nSelect Input File from dialog...\n" + NotCompleted(false) + ExitPrompt(false);
      ASSERT_EQ(fake.dialogs.messageBoxes.size(), 1u);
      EXPECT_EQ(fake.dialogs.messageBoxes[0].text, "Completed. \r\n\tPress OK to Exit");
      EXPECT_EQ(fake.dialogs.messageBoxes[0].caption, "FW Update");
    }
  }
  EXPECT_EQ(r.transcript, expectedConsole);
  EXPECT_EQ(Log(), expectedLog);
  // No option of the standard build is traced, and the long path is never created.
  EXPECT_EQ(r.trace, "");
  EXPECT_EQ(Log(longPath.substr(base.size())), "<no file>");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PackageGrammarTest,
    ::testing::Values(GrammarCase{"SilentAndLog", {"/s", "<log>"}, 1603, true, false, true},
                      GrammarCase{"UpperCaseSilent", {"<log>", "/S"}, 1603, true, false, true},
                      GrammarCase{"NotSilent", {"<log>"}, 1603, true, false, false},
                      GrammarCase{"NoLogFile", {"/s"}, 1603, false, false, true},
                      GrammarCase{"EmptyLogPath", {"/s", "/vLOGFILE="}, 1603, false, false, true},
                      GrammarCase{"StandardOptionAfterTheLog", {"<log>", "/a"}, 1608, true, true, false},
                      GrammarCase{"PlainVerbose", {"<log>", "/v"}, 1608, true, true, false},
                      GrammarCase{"HelpIsNoPackageOption", {"<log>", "/?"}, 1608, true, true, false},
                      GrammarCase{"SilentWithMore", {"<log>", "/sx"}, 1608, true, true, false},
                      GrammarCase{"FileName", {"<log>", "fw.hex"}, 1608, true, true, false},
                      GrammarCase{"VerboseWithOtherText", {"<log>", "/vLOGFILE"}, 1608, true, true, false},
                      GrammarCase{"InvalidBeforeTheLog", {"/x", "<log>"}, 1608, false, true, false},
                      GrammarCase{"LongPathAfterAValidOne", {"<log>", "<long>"}, 1608, true, true, false},
                      GrammarCase{"LongPathAlone", {"<long>", "/s"}, 1608, false, true, false}),
    [](const ::testing::TestParamInfo<GrammarCase>& info) { return std::string(info.param.name); });

TEST_F(PackageRunTest, LogOptionInAnyCaseAndLongestPath) {
  // "/V" and "logfile=" in any case, and a path of exactly 259 characters.
  const std::string base = fake.folder() + std::string(1, fake.records().FolderSeparator());
  const std::string name(259 - base.size(), 'p');
  const RunResult r = Run({"/VlogFile=" + base + name, "/S"}, "");
  EXPECT_EQ(r.exitStatus, 1603);
  EXPECT_EQ(Log(name), Start(kCommandLine, kStartTime) + L("ERROR: Cannot find firmware file.") +
                           Completed(kStartTime) + L("Firmware update failed.") +
                           L("Please check the integrity of the firmware update package.") + "\r\n");
}

// ---- start-up endings ----

TEST_F(PackageRunTest, SecondInstance) {
  fake.instanceLock.result = platform::InstanceLockResult::kAlreadyExists;
  ASSERT_TRUE(fake.workFolder().WriteFile("run.log", "[QUILL] an earlier run\r\n\r\n"));
  const RunResult r = Run({"/s", LogOption()}, "");
  EXPECT_EQ(r.exitStatus, 1603);
  EXPECT_EQ(r.transcript, "Another instance of this utility is already running.\n");
  EXPECT_EQ(Log(), "[QUILL] an earlier run\r\n\r\n" + Start(kCommandLine, kStartTime) +
                       L("WARNING: Another instance of this program is already running.") + Completed(kStartTime) +
                       L("Firmware update failed.") +
                       L("Please close the other instance of this program and rerun it.") + "\r\n");
}

TEST_F(PackageRunTest, LowBatteryAtStartUp) {
  fake.power.status.acLineStatus = 0;
  fake.power.status.batteryFlag = 0;
  fake.power.status.batteryLifeTime = 600;
  const RunResult r = Run({LogOption(), "/s"}, "");
  EXPECT_EQ(r.exitStatus, 1603);
  EXPECT_EQ(Log(), Start(kCommandLine, kStartTime) + L("ERROR: Not enough battery power to complete the operation.") +
                       Completed(kStartTime) + L("Firmware update failed.") +
                       L("Please recharge battery or use AC power source to complete the operation.") + "\r\n");
}

TEST_F(PackageRunTest, LogFoldersAreCreated) {
  const char sep = fake.records().FolderSeparator();
  const std::string relative = std::string("logs") + sep + "touchpad" + sep + "run.log";
  const RunResult r = Run({"/s", "/vLOGFILE=" + LogPath(relative)}, "");
  EXPECT_EQ(r.exitStatus, 1603);
  EXPECT_EQ(Log(relative), Start(kCommandLine, kStartTime) + L("ERROR: Cannot find firmware file.") +
                               Completed(kStartTime) + L("Firmware update failed.") +
                               L("Please check the integrity of the firmware update package.") + "\r\n");
}

TEST_F(PackageRunTest, LogPathThatCannotBeCreatedLeavesTheRunAsItIs) {
  ASSERT_TRUE(fake.workFolder().WriteFile("blocker", "x"));
  const char sep = fake.records().FolderSeparator();
  const RunResult r = Run({"/s", "/vLOGFILE=" + LogPath(std::string("blocker") + sep + "run.log")}, "");
  EXPECT_EQ(r.exitStatus, 1603);
  EXPECT_EQ(r.transcript, Banner(kVersionText) + NotCompleted(false) + ExitPrompt(true));
  EXPECT_EQ(Log("blocker"), "x");
}

TEST_F(PackageRunTest, StandardBuildWritesNoLogWhateverTheOptions) {
  packageMode = false;
  const RunResult r = Run({"/s", LogOption()}, "");
  // The standard build takes the argument for a file name that does not
  // exist, and goes to the (cancelled) file dialog.
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(Log(), "<no file>");
}

// ---- runs on the touchpad (non-silent: the firmware file comes from the
// file dialog, as a silent package run would get it from a plug-in) ----

// The console of a non-silent package run up to the compatibility result:
// banner, dialog, the ID prompts (answered with Enter), the connection.
std::string PackageStart() {
  return Banner(kProgramVersion) + "\nSelect Input File from dialog...\n" + UsbPrompts(kVeltor, 0xE000) +
         "Connecting . Device found\n" + I2cPrompts(0x2A, 0x0001, 7);
}

TEST_F(PackageRunTest, VerifiedUpdateWritesTheInventory) {
  AddTouchpad();
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  fake.dialogs.openResults.push_back(WriteImage(image));
  // The compatibility question (05.02 is in no list), the confirmation, the end.
  fake.dialogs.answers = {platform::MessageBoxAnswer::kYes, platform::MessageBoxAnswer::kOk,
                          platform::MessageBoxAnswer::kOk};
  ASSERT_TRUE(fake.workFolder().WriteFile("svk.xml",
                                          "<?xml version=\"1.0\"?>\r\n<SVK><PackageInformation>\r\n"
                                          "  <Name>Touchpad</Name>\r\n  <Version>A05.03 </Version>\r\n"
                                          "</PackageInformation></SVK>\r\n"));
  commandLine = "GleamPackage.exe " + LogOption();

  const RunResult r = Run({LogOption()}, "\n\n\n\n\n");

  const std::string expected = PackageStart() + CompatibilityWarning(Warning::kNotInList) +
                               VersionLines(5, 2, 5, 3, true) + "Beginning Update: \n" +
                               "\nInvoking Bootloader . . Connected\n\n" + ConsoleProgress(image.regions) +
                               "\nVerifying update . . .\n" + SuccessLine(5, 3) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.inputLeft, "");
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);

  ASSERT_EQ(fake.dialogs.messageBoxes.size(), 3u);
  EXPECT_EQ(fake.dialogs.messageBoxes[0].caption, "FW Downgrade");
  EXPECT_EQ(fake.dialogs.messageBoxes[0].text,
            "The FW Version is the same or an older version. \r\n\tDo you want to continue?");
  EXPECT_EQ(fake.dialogs.messageBoxes[0].buttons, platform::MessageBoxButtons::kYesNo);
  EXPECT_EQ(fake.dialogs.messageBoxes[1].caption, "Proceed with Update...");
  const std::string stars(76, '*');
  EXPECT_EQ(fake.dialogs.messageBoxes[1].text,
            stars +
                "\nFirmware Flash Utility\n\nThis program updates the touchpad firmware,  if appropriate.\n\n"
                "Please ensure adequate power is provided to your computer during this process.\n\n"
                "You will be notified after the touchpad firmware is successfully updated.\n\n"
                "If any errors are encountered, the touchpad could be disabled.\n"
                "To restore operation, re - start the computer and run this program again.\n\n"
                "Press OK to proceed with the update.\n" +
                stars);
  EXPECT_EQ(fake.dialogs.messageBoxes[1].buttons, platform::MessageBoxButtons::kOk);
  EXPECT_EQ(fake.dialogs.messageBoxes[2].caption, "FW Update");
  EXPECT_EQ(fake.dialogs.messageBoxes[2].text, "Completed. \r\n\tPress OK to Exit");
  EXPECT_EQ(fake.dialogs.messageBoxes[2].buttons, platform::MessageBoxButtons::kOk);

  // The end time counts every wait of the run on the virtual clock.
  const std::string end = TimeAfter(r.sleptMs);
  EXPECT_EQ(Log(), Start("GleamPackage.exe " + LogOption(), kStartTime) + L("Device has Firmware version 05.02") +
                       L("Attempting to install Firmware version 05.03") + Completed(end) +
                       L("Firmware was successfully updated.") + "\r\n");
  EXPECT_EQ(Inventory(), std::string("A05.03 \0", 8));
}

// Without administrator rights the machine's key cannot be made: the
// update stands, the run log is as ever, and standard error says that the
// inventory was not written and why.
TEST_F(PackageRunTest, AnInventoryTheMachineRefusesIsToldOnStandardError) {
  AddTouchpad();
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  fake.dialogs.openResults.push_back(WriteImage(image));
  fake.dialogs.answers = {platform::MessageBoxAnswer::kYes, platform::MessageBoxAnswer::kOk,
                          platform::MessageBoxAnswer::kOk};
  ASSERT_TRUE(fake.workFolder().WriteFile("svk.xml", "<packageinformation><version>05.03</version>"));
  testsupport::ValueFailingRecords refusing(fake.records());
  refusing.result = platform::MachineValueResult::kKeyFailed;
  fake.UseRecords(refusing);
  commandLine = "GleamPackage.exe " + LogOption();

  const RunResult r = Run({LogOption()}, "\n\n\n\n\n");
  fake.UseRecords(fake.records());

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(refusing.sets, 1);
  EXPECT_EQ(r.errors, std::string("gleam-package: not recording the installed version in the inventory: the key "
                                  "HKLM\\") +
                          gleam::kInventoryKey + " cannot be created (it needs administrator rights)\n");
  const std::string end = TimeAfter(r.sleptMs);
  EXPECT_EQ(Log(), Start("GleamPackage.exe " + LogOption(), kStartTime) + L("Device has Firmware version 05.02") +
                       L("Attempting to install Firmware version 05.03") + Completed(end) +
                       L("Firmware was successfully updated.") + "\r\n");
}

TEST_F(PackageRunTest, DeclinedVersionWarning) {
  AddTouchpad();
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();
  fake.dialogs.openResults.push_back(WriteImage(sim::OlderSampleImage(sim::Variant::kUsb)));
  fake.dialogs.answers = {platform::MessageBoxAnswer::kNo};
  ASSERT_TRUE(fake.workFolder().WriteFile("svk.xml", "<packageinformation><version>1</version>"));
  // Under Windows the value lives in the system's registry, beyond the test.
  const std::optional<std::string> inventoryBefore = Inventory();

  const RunResult r = Run({LogOption()}, "\n\n\n\n\n");

  const std::string expected = PackageStart() + CompatibilityWarning(Warning::kSame) + "\n" +
                               VersionLines(5, 2, 5, 2, true) + NotCompleted(false) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 1603);
  EXPECT_TRUE(touchpad->flash() == flashBefore);
  EXPECT_EQ(Log(), Start(kCommandLine, kStartTime) + L("Firmware update failed.") + L("Sorry about that!") +
                       L("Device has Firmware version 05.02") + L("Attempting to install Firmware version 05.02") +
                       L("Firmware update failed.") + Completed(TimeAfter(r.sleptMs)) + L("Firmware update failed.") +
                       L("Sorry about that!") + "\r\n");
  EXPECT_EQ(Inventory(), inventoryBefore);
}

TEST_F(PackageRunTest, FailureAfterBootloaderEntry) {
  AddTouchpad();
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  fake.dialogs.openResults.push_back(WriteImage(image));
  fake.dialogs.answers = {platform::MessageBoxAnswer::kYes};
  ASSERT_TRUE(fake.workFolder().WriteFile("svk.xml", "<packageinformation><version>1</version>"));
  // The flush command never reaches the bootloader.
  backend.failSet = [](const std::uint8_t* report) { return report[1] == sim::cmd::kFlush; };
  const std::optional<std::string> inventoryBefore = Inventory();

  const RunResult r = Run({LogOption()}, "\n\n\n\n\n");

  const std::string expected = PackageStart() + CompatibilityWarning(Warning::kNotInList) +
                               VersionLines(5, 2, 5, 3, true) + "Beginning Update: \n" +
                               "\nInvoking Bootloader . . Connected\n\n" + ConsoleProgress(image.regions) +
                               NotCompleted(false) /* "Please try again" is verbose only */ + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 1603);
  // The end sequence resets the bootloader, but an image that was never
  // validated keeps the touchpad in its bootloader: it is not found under
  // its own IDs again.
  EXPECT_EQ(touchpad->mode(), sim::Mode::kBootloader);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kReset), 1u);
  EXPECT_EQ(Log(), Start(kCommandLine, kStartTime) + L("Device has Firmware version 05.02") +
                       L("Attempting to install Firmware version 05.03") + L("ERROR: Error writing feature report.") +
                       L("ERROR: Cannot reconnect to Bootloader device.") + Completed(TimeAfter(r.sleptMs)) +
                       L("Firmware update failed.") + L("Please contact the firmware manufacturer.") + "\r\n");
  EXPECT_EQ(Inventory(), inventoryBefore);
}

// ---- silent runs: the firmware comes from the sample plug-in ----

// The console of a silent package run with the sample plug-in on a USB
// touchpad, up to the compatibility result: no prompts, no verbose lines.
std::string SilentPluginStart() { return Banner(kProgramVersion) + "Connecting . Device found\n"; }

TEST_F(PackageRunTest, SilentRunsWithThePluginUpdateThenDeclineTheSameVersion) {
  AddTouchpad();
  ASSERT_TRUE(testplugins::CopyPlugin(testplugins::kSample, fake.folder(), testplugins::PluginFileName("sample")));
  ASSERT_TRUE(fake.workFolder().WriteFile("svk.xml", "<packageinformation><version>05.03</version>"));
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  commandLine = "GleamPackage.exe /s " + LogOption();

  // 05.02 is in the plug-in's compatibility list: nothing is asked.
  const RunResult first = Run({"/s", LogOption()}, "");
  EXPECT_TRUE(TranscriptMatches(SilentPluginStart() + "Compatibility verified\n\n" + VersionLines(5, 2, 5, 3, true) +
                                    Confirmation(true) + "\nInvoking Bootloader . . Connected\n\n" +
                                    ConsoleProgress(image.regions) + "\nVerifying update . . .\n" + SuccessLine(5, 3) +
                                    ExitPrompt(true),
                                first.transcript));
  EXPECT_EQ(first.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);
  EXPECT_EQ(Inventory(), std::string("05.03\0", 6));
  EXPECT_TRUE(fake.dialogs.messageBoxes.empty());

  // Now the touchpad runs 05.03, which the list does not hold: the same
  // version is refused without a question.
  ASSERT_TRUE(fake.workFolder().WriteFile("svk.xml", "<packageinformation><version>05.04</version>"));
  const std::vector<std::uint8_t> flashAfterFirst = touchpad->flash();
  const RunResult second = Run({"/s", LogOption()}, "");
  EXPECT_TRUE(TranscriptMatches(SilentPluginStart() + CompatibilityWarning(Warning::kSame) + "\n" +
                                    VersionLines(5, 3, 5, 3, true) + NotCompleted(false) + ExitPrompt(true),
                                second.transcript));
  EXPECT_EQ(second.exitStatus, 1603);
  EXPECT_TRUE(touchpad->flash() == flashAfterFirst);
  EXPECT_EQ(Inventory(), std::string("05.03\0", 6));  // unchanged by the refused run
  EXPECT_TRUE(fake.dialogs.messageBoxes.empty());

  // Both runs in one file, each ending with an empty line. The end time is
  // logged before the silent run's closing pause of one second.
  const std::string cmd = "GleamPackage.exe /s " + LogOption();
  EXPECT_EQ(Log(), Start(cmd, kStartTime) + L("Device has Firmware version 05.02") +
                       L("Attempting to install Firmware version 05.03") + Completed(TimeAfter(first.sleptMs - 1000)) +
                       L("Firmware was successfully updated.") + "\r\n" + Start(cmd, TimeAfter(first.sleptMs)) +
                       L("Firmware update failed.") + L("Sorry about that!") + L("Device has Firmware version 05.03") +
                       L("Attempting to install Firmware version 05.03") + L("Firmware update failed.") +
                       Completed(TimeAfter(first.sleptMs + second.sleptMs - 1000)) + L("Firmware update failed.") +
                       L("Sorry about that!") + "\r\n");
}

#ifndef _WIN32
// A FIFO in the place of svk.xml would hang the run after the touchpad was
// flashed, and the package runner would never get its exit status: it is
// passed over as a missing file, and the run ends as with none.
TEST_F(PackageRunTest, AFifoInPlaceOfSvkXmlIsPassedOverAsAMissingFile) {
  AddTouchpad();
  ASSERT_TRUE(testplugins::CopyPlugin(testplugins::kSample, fake.folder(), testplugins::PluginFileName("sample")));
  ASSERT_EQ(mkfifo(fake.workFolder().PathOf("svk.xml").c_str(), 0600), 0);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  commandLine = "GleamPackage.exe /s " + LogOption();

  const RunResult r = Run({"/s", LogOption()}, "");

  EXPECT_TRUE(TranscriptMatches(SilentPluginStart() + "Compatibility verified\n\n" + VersionLines(5, 2, 5, 3, true) +
                                    Confirmation(true) + "\nInvoking Bootloader . . Connected\n\n" +
                                    ConsoleProgress(image.regions) + "\nVerifying update . . .\n" + SuccessLine(5, 3) +
                                    ExitPrompt(true),
                                r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);
  EXPECT_EQ(Inventory(), std::nullopt);
  EXPECT_EQ(Log(), Start(commandLine, kStartTime) + L("Device has Firmware version 05.02") +
                       L("Attempting to install Firmware version 05.03") + Completed(TimeAfter(r.sleptMs - 1000)) +
                       L("Firmware was successfully updated.") + "\r\n");
}
#endif

#ifndef _WIN32
using testsupport::HangAlarm;

// What stands at the run log's name, in a folder the user nobody may write
// into (another local user, who may plant links there).
enum class AtTheLog { kFifo, kNobodysLinkToARootOnlyFile, kNobodysDanglingLink, kOwnLink, kLinkToDevNull };
struct AtTheLogCase {
  const char* name;
  AtTheLog what;
  const char* told;  // the reason on standard error; null: the log is written
};

void PrintTo(const AtTheLogCase& c, std::ostream* os) { *os << c.name; }

class PackageLogNameTest : public PackageRunTest, public ::testing::WithParamInterface<AtTheLogCase> {};

// The run goes as it would with a log, byte for byte on the console and
// with the same exit status; a refused log is named once on standard error
// and nothing is written where another user's link leads. The user's own
// link is followed.
TEST_P(PackageLogNameTest, NothingBlocksAndARefusedLogIsNamedOnce) {
  const AtTheLogCase& c = GetParam();
  ASSERT_EQ(chmod(fake.folder().c_str(), 0755), 0);
  const std::string shared = LogPath("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_TRUE(fake.workFolder().WriteFile("root-only", "root's own\r\n"));
  ASSERT_EQ(chmod(LogPath("root-only").c_str(), 0600), 0);
  const std::string log = shared + "/run.log";
  std::string target;
  switch (c.what) {
    case AtTheLog::kFifo: ASSERT_EQ(mkfifo(log.c_str(), 0666), 0); break;
    case AtTheLog::kNobodysLinkToARootOnlyFile: target = LogPath("root-only"); break;
    case AtTheLog::kNobodysDanglingLink: target = LogPath("never"); break;
    case AtTheLog::kOwnLink: ASSERT_EQ(symlink(LogPath("own.log").c_str(), log.c_str()), 0); break;
    case AtTheLog::kLinkToDevNull: ASSERT_EQ(symlink("/dev/null", log.c_str()), 0); break;
  }
  if (!target.empty()) {
    const testsupport::AsNobody planted =
        testsupport::RunAsNobody([&] { return symlink(target.c_str(), log.c_str()) == 0; });
    if (planted == testsupport::AsNobody::kCannotSwitch) GTEST_SKIP() << "another user's link needs root";
    ASSERT_EQ(planted, testsupport::AsNobody::kPassed);
  }

  RunResult r;
  {
    HangAlarm alarm(c.name, 60);
    r = Run({"/s", "/vLOGFILE=" + log}, "");
  }

  EXPECT_EQ(r.exitStatus, 1603);
  EXPECT_EQ(r.transcript, Banner(kVersionText) + NotCompleted(false) + ExitPrompt(true));
  // The refused log first (at the run's first entry), then why the run
  // ended: the package brings no firmware file.
  EXPECT_EQ(r.errors, (c.told != nullptr ? "gleam-package: not writing the run log " + log + ": " + c.told + "\n"
                                         : std::string()) +
                          "gleam-package: no firmware file was given\n"
                          "gleam-package: check that the update package is complete\n");
  EXPECT_EQ(Log("root-only"), "root's own\r\n");
  EXPECT_EQ(Log("never"), "<no file>");
  EXPECT_EQ(Log("own.log"), c.what == AtTheLog::kOwnLink
                                ? Start(kCommandLine, kStartTime) + L("ERROR: Cannot find firmware file.") +
                                      Completed(kStartTime) + L("Firmware update failed.") +
                                      L("Please check the integrity of the firmware update package.") + "\r\n"
                                : "<no file>");
}

INSTANTIATE_TEST_SUITE_P(
    Names, PackageLogNameTest,
    ::testing::Values(AtTheLogCase{"Fifo", AtTheLog::kFifo, "it is a FIFO, not a regular file"},
                      AtTheLogCase{"NobodysLinkToARootOnlyFile", AtTheLog::kNobodysLinkToARootOnlyFile,
                                   "it is a symbolic link of another user (uid 65534), which is not followed"},
                      AtTheLogCase{"NobodysDanglingLink", AtTheLog::kNobodysDanglingLink,
                                   "it is a symbolic link of another user (uid 65534), which is not followed"},
                      AtTheLogCase{"OwnLink", AtTheLog::kOwnLink, nullptr},
                      AtTheLogCase{"LinkToDevNull", AtTheLog::kLinkToDevNull, "it is a device, not a regular file"}),
    [](const ::testing::TestParamInfo<AtTheLogCase>& info) { return std::string(info.param.name); });

// Records that put a FIFO in the log's place just before the end-time entry
// of the run, after the touchpad was updated; the log written so far is
// moved aside.
class FifoAtTheEnd : public testsupport::ForwardingRecords {
 public:
  FifoAtTheEnd(platform::Records& inner, std::string log, std::string movedTo)
      : ForwardingRecords(inner), inner_(inner), log_(std::move(log)), movedTo_(std::move(movedTo)) {}

  platform::AppendResult Append(const std::string& path, const std::string& bytes) override {
    return AppendTellingWhy(path, bytes, nullptr);
  }
  platform::AppendResult AppendTellingWhy(const std::string& path, const std::string& bytes,
                                          std::string* refusal) override {
    if (!swapped && bytes.rfind("[QUILL] Completed ", 0) == 0) {
      swapped = rename(log_.c_str(), movedTo_.c_str()) == 0 && mkfifo(log_.c_str(), 0600) == 0;
    }
    return inner_.AppendTellingWhy(path, bytes, refusal);
  }

  bool swapped = false;

 private:
  platform::Records& inner_;
  std::string log_;
  std::string movedTo_;
};

// A FIFO swapped in after the flashing would hang the run after the update,
// and the package runner would never get the exit status: the run ends as
// it would have, the update and the inventory stand, and the refusal is
// named once.
TEST_F(PackageRunTest, AFifoSwappedInAfterTheUpdateIsNamedOnceAndTheRunEnds) {
  AddTouchpad();
  ASSERT_TRUE(testplugins::CopyPlugin(testplugins::kSample, fake.folder(), testplugins::PluginFileName("sample")));
  ASSERT_TRUE(fake.workFolder().WriteFile("svk.xml", "<packageinformation><version>05.03</version>"));
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  commandLine = "GleamPackage.exe /s " + LogOption();
  FifoAtTheEnd records(fake.records(), LogPath(), LogPath("moved.log"));
  fake.UseRecords(records);

  RunResult r;
  {
    HangAlarm alarm("a FIFO swapped in after the update", 60);
    r = Run({"/s", LogOption()}, "");
  }

  EXPECT_TRUE(records.swapped);
  EXPECT_TRUE(TranscriptMatches(SilentPluginStart() + "Compatibility verified\n\n" + VersionLines(5, 2, 5, 3, true) +
                                    Confirmation(true) + "\nInvoking Bootloader . . Connected\n\n" +
                                    ConsoleProgress(image.regions) + "\nVerifying update . . .\n" + SuccessLine(5, 3) +
                                    ExitPrompt(true),
                                r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);
  EXPECT_EQ(Inventory(), std::string("05.03\0", 6));
  EXPECT_EQ(r.errors, "gleam-package: not writing the run log " + LogPath() + ": it is a FIFO, not a regular file\n");
  EXPECT_EQ(Log("moved.log"), Start(commandLine, kStartTime) + L("Device has Firmware version 05.02") +
                                  L("Attempting to install Firmware version 05.03"));
}

// svk.xml lies in the working folder and comes from outside: a symbolic
// link in its place is never followed, not even one of the user's own, nor
// is a device read; the run ends as with no svk.xml, without a word.
class PackageSvkXmlLinkTest : public PackageRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PackageSvkXmlLinkTest, ALinkInPlaceOfSvkXmlIsPassedOverAsAMissingFile) {
  AddTouchpad();
  ASSERT_TRUE(testplugins::CopyPlugin(testplugins::kSample, fake.folder(), testplugins::PluginFileName("sample")));
  ASSERT_TRUE(fake.workFolder().WriteFile("elsewhere.xml", "<packageinformation><version>05.03</version>"));
  const std::string target = std::string(GetParam()) == "device" ? "/dev/null" : LogPath("elsewhere.xml");
  ASSERT_EQ(symlink(target.c_str(), LogPath("svk.xml").c_str()), 0);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  commandLine = "GleamPackage.exe /s " + LogOption();

  RunResult r;
  {
    HangAlarm alarm("a link in place of svk.xml", 60);
    r = Run({"/s", LogOption()}, "");
  }

  EXPECT_TRUE(TranscriptMatches(SilentPluginStart() + "Compatibility verified\n\n" + VersionLines(5, 2, 5, 3, true) +
                                    Confirmation(true) + "\nInvoking Bootloader . . Connected\n\n" +
                                    ConsoleProgress(image.regions) + "\nVerifying update . . .\n" + SuccessLine(5, 3) +
                                    ExitPrompt(true),
                                r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);
  EXPECT_EQ(Inventory(), std::nullopt);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(Log(), Start(commandLine, kStartTime) + L("Device has Firmware version 05.02") +
                       L("Attempting to install Firmware version 05.03") + Completed(TimeAfter(r.sleptMs - 1000)) +
                       L("Firmware was successfully updated.") + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Targets, PackageSvkXmlLinkTest, ::testing::Values("file", "device"));
#endif

TEST_F(PackageRunTest, PluginThatCannotBeBoundIsLoggedOnTheSpotAndAtTheEnd) {
  // A file of the plug-in's name that is no library: the binding fails, the
  // search finds no plug-in, and a silent package run has no firmware.
  ASSERT_TRUE(fake.workFolder().WriteFile(testplugins::PluginFileName("broken"), "not a library"));
  const RunResult r = Run({"/s", LogOption()}, "");
  EXPECT_EQ(r.exitStatus, 1603);
  EXPECT_EQ(Log(), Start(kCommandLine, kStartTime) + L("ERROR: Cannot open library.") +
                       L("ERROR: Cannot find firmware file.") + Completed(kStartTime) + L("Firmware update failed.") +
                       L("Please check the integrity of the firmware update package.") + "\r\n");
}

}  // namespace
}  // namespace wholerun
