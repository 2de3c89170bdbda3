// The run report (GLEAM_REPORT): whole runs on the emulated touchpad, each
// report compared in full with what the run did, and checked against the
// schema that ships with the program. The console transcripts of these runs
// are the ones the other whole-run tests pin down; only the report is new.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "platform/digest.h"
#include "sim/fletcher.h"
#include "tests/support/json_schema.h"
#include "tests/support/test_plugins.h"
#include "tests/whole_run/run_fixture.h"

namespace wholerun {
namespace {

using Json = nlohmann::json;

// The emulated touchpad's vendor ID comes from the build configuration, so the expected reports
// follow the build instead of repeating a number.
constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;

// Four upper-case digits with leading zeros: 5 << 8 | 3 is 0x503 and gives "0503". The report
// holds IDs as strings, so width and case both count in a comparison.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string Hex8(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// Hashes the bytes of the text as they stand, line ends included. A failed hash is recorded with
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Sha256Of(const std::string& text) {
  std::array<std::uint8_t, 32> digest{};
  std::string error;
  EXPECT_TRUE(platform::Sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &digest, &error));
  return platform::HexDigest(digest);
}

// "2026-03-12T10:15:30Z" plus `seconds`.
std::string TimeAt(std::uint64_t ms) {
  // The argument is in milliseconds and the remainder below a second is dropped: 45999 adds 45 s
  // to 10:15:30 and gives 10:16:15. Going through epoch seconds carries the sum into minutes,
  // hours and days.
  const platform::UtcTime t = platform::EpochSecondsToUtc(
      platform::UtcToEpochSeconds(platform::UtcTime{2026, 3, 12, 10, 15, 30}) + static_cast<std::int64_t>(ms / 1000));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

Json Message(const char* channel, const char* level, const std::string& text) {
  return {{"channel", channel}, {"level", level}, {"text", text}};
}

Json File(const std::string& name, const char* folder) { return {{"name", name}, {"folder", folder}}; }

class RunReportTest : public WholeRunTest {
 protected:
  RunReportTest() { reportPath = fake.workFolder().PathOf("report.json"); }

  // The report the last run wrote, checked against the schema.
  Json Report() {
    // Parsing with exceptions off turns malformed JSON into a discarded value, so the test fails
    // with the report's text in the message instead of ending in an exception.
    const std::vector<std::uint8_t> bytes = ReadWorkFile("report.json");
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(testsupport::MatchesJsonSchema(GLEAM_RUN_REPORT_SCHEMA, text));
    Json doc = Json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text;
    return doc;
  }

  // The arguments are expected exactly as given to Run(), in the same order, while the raw command
  // line is expected empty in these runs.
  static Json Program(const std::vector<std::string>& args, const char* name = "gleam") {
    return {{"name", name}, {"version", kProgramVersion}, {"commandLine", ""}, {"arguments", args}};
  }

  // The USB touchpad as discovery finds it running 05.02.
  static Json UsbTouchpadRunning() {
    return {{"vendorId", Hex4(kVeltor)}, {"productId", "E000"},    {"bus", "usb"},
            {"handledAs", "i2c"},        {"i2cAddress", "2A"},     {"hidDescriptorAddress", "0001"},
            {"mode", "firmware"},        {"bootloaderVersion", 4}, {"firmwareId", "0502"},
            {"firmwareVersion", "05.02"}};
  }

  // Derives the package section from the sample image. `bytes` sums the data of the regions, but
  // the hash covers the Intel HEX text, so the two describe different byte sequences. `source` is
  // "file"; a test with another source overwrites it.
  Json Package(const std::string& path, const sim::SampleImage& image) {
    std::uint64_t bytes = 0;
    for (const auto& region : image.regions) bytes += region.data.size();
    char version[8];
    std::snprintf(version, sizeof version, "%02X.%02X", image.recipe.versionMajor, image.recipe.versionMinor);
    return {{"source", "file"},
            {"path", path},
            {"sha256", Sha256Of(image.IntelHex())},
            {"firmwareId", Hex4(image.recipe.versionMajor << 8 | image.recipe.versionMinor)},
            {"version", version},
            {"regions", image.regions.size()},
            {"bytes", bytes}};
  }

  // Reads the 480-byte compensation table straight from the emulated flash, not through the
  // program. A value taken before the run can therefore confirm both the checksums in the report
  // and the table left in the touchpad.
  std::uint32_t TableChecksum() {
    const std::vector<std::uint8_t> table = touchpad->ReadFlash(0x0800FC00, 480);
    return sim::Fletcher32(table.data(), table.size());
  }
};

::testing::AssertionResult SameReport(const Json& expected, const Json& actual) {
  // Object keys compare regardless of order, but array elements do not, so messages, file lists
  // and phases must come in the expected sequence.
  if (expected == actual) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "differences (RFC 6902, from expected to actual):\n" << Json::diff(expected, actual).dump(2);
  return failure << "\nactual:\n" << actual.dump(2);
}

TEST_F(RunReportTest, CleanSilentUpdateTellsWhatHappenedToTheCalibration) {
  AddTouchpad();
  const std::uint32_t table = TableChecksum();
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);

  // Silent: the one question, as 05.03 is in no compatibility list.
  const RunResult r = Run({"/s", path}, "y");
  ASSERT_EQ(r.exitStatus, 0);
  const std::string saved = PersonalityNameAt(2);

  const Json expected = {
      {"schemaVersion", 1},
      {"program", Program({"/s", path})},
      {"startTime", TimeAt(0)},
      {"endTime", TimeAt(r.sleptMs)},
      {"outcome",
       {{"verified", true},
        {"restartAdvised", false},
        {"resultCode", 0},
        {"resultName", "UPD_err_none"},
        {"resultMessage", "Firmware was successfully updated."},
        {"exitStatus", 0}}},
      {"touchpadBefore", UsbTouchpadRunning()},
      {"touchpadAfter", {{"ramFirmwareId", "0503"}, {"imageFirmwareId", "0503"}, {"flashFirmwareId", "0503"}}},
      {"package", Package(path, image)},
      {"calibration",
       {{"source", "touchpad"},
        {"file", nullptr},
        {"tableBytes", 480},
        {"tableReadFletcher32", Hex8(table)},
        {"tableWrittenFletcher32", Hex8(table)},
        {"personalityFiles",
         {{"created", {File(saved, "working"), File(saved, "state")}},
          {"deleted", {File(saved, "working"), File(saved, "state")}},
          {"kept", Json::array()}}}}},
      {"phases", Json::array()},
      {"messages", {Message("console", "warning", "WARNING - Firmware ID is NOT in compatibilty list")}}};
  Json actual = Report();
  // The phases: checked on their own below.
  const Json phases = actual["phases"];
  actual["phases"] = Json::array();
  EXPECT_TRUE(SameReport(expected, actual));
  // The touchpad holds its own table.
  EXPECT_EQ(TableChecksum(), table);

  ASSERT_EQ(phases.size(), 7u);
  std::uint64_t total = 0;
  std::vector<std::string> names;
  for (const Json& phase : phases) {
    names.push_back(phase["name"]);
    total += phase["durationMs"].get<std::uint64_t>();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"startUp", "package", "discovery", "update", "verification", "endSequence",
                                             "finalReport"}));
  EXPECT_EQ(total, r.sleptMs);
  // Silent: the second's wait before the exit is the final report's.
  EXPECT_EQ(phases[6]["durationMs"], 1000);
}

// Has to set packageMode before Run(), as the mode decides which program is started. No firmware
// is named on the command line: it comes from the plug-in in the working folder.
TEST_F(RunReportTest, PackageBuildWithThePluginsFirmware) {
  // The update-package build, its firmware from the sample plug-in: the
  // report names the plug-in and hashes the record lines it gave.
  packageMode = true;
  AddTouchpad();
  const std::string plugin = testplugins::PluginFileName("sample");
  ASSERT_TRUE(testplugins::CopyPlugin(testplugins::kSample, fake.folder(), plugin));
  ASSERT_TRUE(fake.workFolder().WriteFile("svk.xml", "<packageinformation><version>05.03</version>"));
  const RunResult r = Run({"/s"}, "");
  ASSERT_EQ(r.exitStatus, 0) << r.transcript;

  Json report = Report();
  EXPECT_EQ(report["program"], Program({"/s"}, "gleam-package"));
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  // The path is expected as the plug-in's bare file name. The hash matches only if the record
  // lines from the plug-in, put together, equal the sample image's Intel HEX text byte for byte.
  Json package = Package(plugin, image);
  package["source"] = "plugin";
  EXPECT_TRUE(SameReport(package, report["package"]));
  EXPECT_EQ(report["outcome"]["exitStatus"], 0);
  // Exit status 0 does not prove an update, since a declined one ends with 0 too. A calibration
  // read from the touchpad shows that this run got further.
  EXPECT_EQ(report["calibration"]["source"], "touchpad");
}

TEST_F(RunReportTest, DeclinedUpdate) {
  AddTouchpad();
  const std::uint32_t table = TableChecksum();
  const sim::SampleImage image = sim::OlderSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);

  // The same version, silent, nobody to answer the question: declined.
  const RunResult r = Run({"/s", path}, "");
  ASSERT_EQ(r.exitStatus, 0);

  Json actual = Report();
  EXPECT_EQ(actual["outcome"], Json::parse(R"({"verified": false, "restartAdvised": false, "resultCode": 1,
      "resultName": "UPD_err_update_failed", "resultMessage": "Firmware update failed.", "exitStatus": 0})"));
  EXPECT_TRUE(SameReport(UsbTouchpadRunning(), actual["touchpadBefore"]));
  EXPECT_TRUE(actual["touchpadAfter"].is_null());
  EXPECT_TRUE(SameReport(Package(path, image), actual["package"]));
  // Nothing of the calibration was read or written.
  EXPECT_TRUE(SameReport(Json::parse(R"({"source": "none", "file": null, "tableBytes": 480,
      "tableReadFletcher32": null, "tableWrittenFletcher32": null,
      "personalityFiles": {"created": [], "deleted": [], "kept": []}})"),
                         actual["calibration"]));
  // Standard error's reason comes before the final line.
  const std::string why =
      "gleam: the update was not confirmed after the version warning (the touchpad runs 05.02, "
      "the image is 05.02)";
  const std::string next = "gleam: add /o to install this version without asking (use /s /o in scripts)";
  EXPECT_EQ(r.errors, why + "\n" + next + "\n");
  EXPECT_TRUE(SameReport(
      Json({Message("console", "warning", "WARNING - Firmware version is the same"), Message("errors", "error", why),
            Message("errors", "error", next), Message("console", "error", "The Firmware update was NOT completed")}),
      actual["messages"]));
  std::vector<std::string> names;
  for (const Json& phase : actual["phases"]) names.push_back(phase["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"startUp", "package", "discovery", "endSequence", "finalReport"}));
  EXPECT_EQ(TableChecksum(), table);
}

TEST_F(RunReportTest, FailureWhileWritingAndTheRecoveryThatFollows) {
  sim::TouchpadSettings settings;
  // The bootloader times out after the third data report.
  settings.faults.commandErrors.push_back({sim::cmd::kWriteData, sim::nv::kTimeout, {3, 1}});
  AddTouchpad(settings);
  const std::uint32_t table = TableChecksum();
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);

  const RunResult first = Run({"/s", path}, "y");
  ASSERT_EQ(first.exitStatus, -1);
  const std::string saved = PersonalityNameAt(2);
  const Json working = File(saved, "working");
  const Json state = File(saved, "state");

  Json failed = Report();
  EXPECT_EQ(failed["outcome"], Json::parse(R"({"verified": false, "restartAdvised": true, "resultCode": 22,
      "resultName": "UPD_err_reconnect_bootloader", "resultMessage": "ERROR: Cannot reconnect to Bootloader device.",
      "exitStatus": -1})"));
  EXPECT_TRUE(failed["touchpadAfter"].is_null());
  // Read from the touchpad and kept in both files; the write stopped before
  // the factory area.
  EXPECT_TRUE(
      SameReport(Json({{"source", "touchpad"},
                       {"file", nullptr},
                       {"tableBytes", 480},
                       {"tableReadFletcher32", Hex8(table)},
                       {"tableWrittenFletcher32", nullptr},
                       {"personalityFiles",
                        {{"created", {working, state}}, {"deleted", Json::array()}, {"kept", {working, state}}}}}),
                 failed["calibration"]));
  // The touchpad may be left in its bootloader: standard error says how to
  // get it back and that the next run in this folder has its calibration.
  const std::string why = "gleam: the touchpad stopped answering during the writing";
  const std::string next =
      "gleam: unplug the touchpad and plug it in again (or restart the computer if it is built in), then run the "
      "same command again in this folder: the touchpad's calibration is kept in " +
      saved + " and in the machine's state folder";
  EXPECT_EQ(first.errors, why + "\n" + next + "\n");
  EXPECT_TRUE(SameReport(
      Json({Message("console", "warning", "WARNING - Firmware ID is NOT in compatibilty list"),
            Message("verbose", "error", "ERROR..."),
            Message("verbose", "error", "ERROR reconnecting to bootloaderdevice"), Message("errors", "error", why),
            Message("errors", "error", next), Message("console", "error", "The Firmware update was NOT completed")}),
      failed["messages"]));

  // The recovery: the touchpad in its bootloader, the file of the failed
  // run restored and deleted.
  touchpad->settings().faults = sim::Faults();
  const RunResult second = Run({"/s", path}, "");
  ASSERT_EQ(second.exitStatus, 3010);
  Json recovered = Report();
  EXPECT_EQ(recovered["outcome"], Json::parse(R"({"verified": true, "restartAdvised": true, "resultCode": 0,
      "resultName": "UPD_err_none", "resultMessage": "Firmware was successfully updated.", "exitStatus": 3010})"));
  EXPECT_EQ(recovered["touchpadBefore"]["mode"], "bootloader");
  EXPECT_EQ(recovered["touchpadBefore"]["productId"], "D0C0");
  EXPECT_TRUE(recovered["touchpadBefore"]["firmwareVersion"].is_null());
  // A touchpad found in its bootloader is not read back.
  EXPECT_TRUE(SameReport(Json::parse(R"({"ramFirmwareId": null, "imageFirmwareId": null,
      "flashFirmwareId": null})"),
                         recovered["touchpadAfter"]));
  EXPECT_TRUE(SameReport(Json({{"source", "personalityFile"},
                               {"file", saved},
                               {"tableBytes", 480},
                               {"tableReadFletcher32", Hex8(table)},
                               {"tableWrittenFletcher32", Hex8(table)},
                               {"personalityFiles",
                                {{"created", Json::array()}, {"deleted", {working, state}}, {"kept", Json::array()}}}}),
                         recovered["calibration"]));
  EXPECT_TRUE(SameReport(Json::array(), recovered["messages"]));
  // And the touchpad holds its own table again.
  EXPECT_EQ(TableChecksum(), table);
}

// The endings before the run proper: each report says why, with the full
// exit status, and holds no touchpad, package or calibration.
TEST_F(RunReportTest, EarlyEndings) {
  struct Case {
    const char* name;
    bool packageMode;
    std::vector<std::string> args;
    std::function<void(platform::FakeServices&)> arrange;
    int status;
    const char* code;
    std::vector<std::string> phases;
    Json messages;
  };
  const std::vector<Case> cases = {
      {"another instance",
       false,
       {"/s", "fw.hex"},
       [](platform::FakeServices& f) { f.instanceLock.result = platform::InstanceLockResult::kAlreadyExists; },
       1603,
       "UPD_err_another_instance",
       {"startUp"},
       Json({Message("console", "error", "Another instance of this utility is already running."),
             Message("errors", "error", "gleam: another instance of this program is running"),
             Message("errors", "error", "gleam: wait until it has finished, then run this one again")})},
      {"low battery",
       false,
       {"/s", "fw.hex"},
       [](platform::FakeServices& f) {
         f.power.status.acLineStatus = 0;
         f.power.status.batteryFlag = 0;
         f.power.status.batteryLifeTime = 600;
       },
       1603,
       "UPD_err_low_battery",
       {"startUp"},
       Json({Message("console", "warning", "WARNING AC: 0 AC Power not Online"),
             Message("console", "warning", "WARNING Battery Flag:0Not High battery capacity remaining or Not Charging"),
             Message("console", "error",
                     "CRITICAL ERROR Battery LifeTime: 600Less than 20 minutes of battery life remaining"),
             Message("errors", "error", "gleam: the battery is too low for the update; nothing was done"),
             Message("errors", "error", "gleam: connect the charger and run the same command again")})},
      {"invalid package command line",
       true,
       {"/s", "/x"},
       [](platform::FakeServices&) {},
       1608,
       "UPD_err_unknown_option",
       {"commandLine"},
       Json({Message("errors", "error", "gleam-package: the command line holds an argument this program does not take"),
             Message("errors", "error",
                     "gleam-package: run it with its documented options only (see its manual page or the README)")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packageMode = c.packageMode;
    fake.instanceLock.result = platform::InstanceLockResult::kAcquired;
    fake.power.status = platform::PowerStatus();
    c.arrange(fake);
    const RunResult r = Run(c.args, "");
    EXPECT_EQ(r.exitStatus, c.status);
    Json report = Report();
    EXPECT_EQ(report["program"], Program(c.args, c.packageMode ? "gleam-package" : "gleam"));
    EXPECT_EQ(report["startTime"], report["endTime"]);
    EXPECT_EQ(report["outcome"]["verified"], false);
    EXPECT_EQ(report["outcome"]["restartAdvised"], false);
    EXPECT_EQ(report["outcome"]["resultName"], c.code);
    EXPECT_EQ(report["outcome"]["exitStatus"], c.status);
    EXPECT_TRUE(report["touchpadBefore"].is_null());
    EXPECT_TRUE(report["touchpadAfter"].is_null());
    EXPECT_TRUE(report["package"].is_null());
    EXPECT_EQ(report["calibration"]["source"], "none");
    std::vector<std::string> phases;
    for (const Json& phase : report["phases"]) phases.push_back(phase["name"]);
    EXPECT_EQ(phases, c.phases);
    EXPECT_TRUE(SameReport(c.messages, report["messages"]));
    ASSERT_TRUE(fake.files().Delete("report.json"));
  }
}

TEST_F(RunReportTest, HelpWritesNone) {
  const RunResult r = Run({"/?"}, "");
  EXPECT_EQ(r.exitStatus, 0);
  // The path was set by the fixture, so a missing file means that help skipped the report and not
  // that none was asked for.
  EXPECT_FALSE(fake.files().CanOpenForReading(reportPath));
}

TEST_F(RunReportTest, AReportThatCannotBeWrittenIsToldAndChangesNothingElse) {
  // A folder of the report's name is never replaced.
  ASSERT_TRUE(std::filesystem::create_directory(reportPath));
  const std::string path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));
  const RunResult r = Run({"/s", path}, "");  // no touchpad
  EXPECT_EQ(r.exitStatus, 0);
  // The run's reason, then the one line of the report, last: the report is
  // written when the run is over.
  const std::string why = "gleam: no touchpad with the IDs " + Hex4(kVeltor) + ":E000 (or its bootloader's, " +
                          Hex4(kVeltor) +
                          ":D0C0) was found\n"
                          "gleam: check that the touchpad is connected and enabled, choose its ID set with /h, /i or "
                          "/f, and run the same command again\n";
  ASSERT_EQ(r.errors.rfind(why, 0), 0u) << r.errors;
  const std::string told = r.errors.substr(why.size());
  EXPECT_EQ(told.rfind("gleam: cannot write the run report " + reportPath + ": ", 0), 0u) << r.errors;
  EXPECT_EQ(told.find('\n'), told.size() - 1) << r.errors;
  EXPECT_TRUE(std::filesystem::is_directory(reportPath));
  // The transcript is the one of the same run without a report.
  const std::string withReport = r.transcript;
  reportPath.clear();
  const RunResult plain = Run({"/s", path}, "");
  EXPECT_EQ(plain.transcript, withReport);
  EXPECT_EQ(plain.errors, why);
}

}  // namespace
}  // namespace wholerun
