#include "gleam/records/run_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gleam {
namespace {

TEST(ClassifyLineTest, KnowsTheProgramsWarningsAndErrors) {
  struct Case {
    const char* line;
    MessageLevel level;
  };
  const Case cases[] = {
      {"WARNING - Firmware version is the same", MessageLevel::kWarning},
      {"WARNING AC: 0 AC Power not Online", MessageLevel::kWarning},
      {"CRITICAL ERROR Battery LifeTime: 600Less than 20 minutes of battery life remaining", MessageLevel::kError},
      {"\tERROR - Failed to reset bootloader - will continue anyway", MessageLevel::kError},
      {"ERROR...", MessageLevel::kError},
      {"Error getting firmware update filename", MessageLevel::kError},
      {"  ReportLink1.ReadFeatureReport Error", MessageLevel::kError},
      {"  Unable to reconnect to touchpad device", MessageLevel::kError},
      {"Invalid Personality File", MessageLevel::kError},
      {"Not a regular file, left in place: sf20260312_101531.mem", MessageLevel::kError},
      {"Another instance of this utility is already running.", MessageLevel::kError},
      {"Outdated Bootloader Version", MessageLevel::kError},
      {" - Initial connect could not find Device or Bootloader after 14 attempts", MessageLevel::kError},
      {"The Firmware update was NOT completed", MessageLevel::kError},
      {"permission denied on /dev/hidraw3: install the udev rule ...", MessageLevel::kError},
      {"not loading the plug-in QUILLx.so: other users may write it: only plug-ins ...", MessageLevel::kWarning},
      {"gleam: not loading the plug-in QUILLx.so: it belongs to another user (uid 65534)", MessageLevel::kWarning},
      {"not using the personality file sf1_1.mem: other users may write it; only files ...", MessageLevel::kWarning},
      {"gleam-package: not writing the run log run.log: it is a FIFO, not a regular file", MessageLevel::kWarning},
      {"cannot read the saved factory calibration (sf1_1.mem: Input/output error); nothing ...", MessageLevel::kError},
      {"gleam: cannot read the firmware file fw.hex: Input/output error", MessageLevel::kError},
      {"gleam: out of memory in the update phase; the update was stopped", MessageLevel::kError},
      {"Not to be trusted, left in place: sf1_1.mem: it belongs to another user (uid 65534)", MessageLevel::kError},
      {"Cannot read it, left in place: sf1_1.mem: Input/output error", MessageLevel::kError},
      // Ordinary lines, including ones with a word close to the markers.
      {"If any errors are encountered, the touchpad could be disabled.", MessageLevel::kNone},
      {"Deleting temp config file..Done", MessageLevel::kNone},
      {"LastError: 0x00(NV_err_none)", MessageLevel::kNone},
      {"", MessageLevel::kNone},
      {"Firmware was successfully updated to version: 05.03", MessageLevel::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyLine(c.line), c.level) << c.line;
}

// On standard error, the notices (and the plug-in loader's and the device
// link's own lines of a file left aside) are warnings; every other line
// tells why the run failed, whatever words of a file or a path it carries.
TEST(ClassifyErrorLineTest, NoticesAreWarningsAndEveryOtherLineAnError) {
  struct Case {
    const char* line;
    MessageLevel level;
  };
  const Case cases[] = {
      {"gleam: the firmware plug-in QUILLsample.so in the working folder supplies the image that is written; the "
       "named file fw.hex is not used (remove the plug-in, or run with /d, to write the named file)",
       MessageLevel::kWarning},
      {"gleam: cannot open the firmware file missing.hex: No such file or directory; choose the file instead",
       MessageLevel::kWarning},
      {"gleam: there is no option \"-h\": it is taken as the firmware file name (--help lists the options)",
       MessageLevel::kWarning},
      {"gleam-package: not writing the run log run.log: it is a FIFO, not a regular file", MessageLevel::kWarning},
      // The run log's own form, without a program name.
      {"not writing the run log run.log: it is a FIFO, not a regular file", MessageLevel::kWarning},
      {"gleam: no saved factory configuration found: the touchpad's factory calibration cannot be restored",
       MessageLevel::kWarning},
      {"not loading the plug-in QUILLx.so: other users may write it: only plug-ins ...", MessageLevel::kWarning},
      // The reasons, both lines.
      {"gleam: no touchpad with the IDs FEED:E000 (or its bootloader's, FEED:D0C0) was found", MessageLevel::kError},
      {"gleam: check that the touchpad is connected and enabled, choose its ID set with /h, /i or /f, and run the "
       "same command again",
       MessageLevel::kError},
      {"gleam: the update was not confirmed after the version warning (the touchpad runs 05.02, the image is 05.02)",
       MessageLevel::kError},
      {"gleam-package: no firmware file was given", MessageLevel::kError},
      {"permission denied on /dev/hidraw3: install the udev rule ...", MessageLevel::kError},
      // A text file named as the image: its first word is quoted, not taken
      // for the program's own warning.
      {"gleam: the firmware file is not an Intel HEX image (build.log: line 1: WARNING:)", MessageLevel::kError},
      {"", MessageLevel::kNone},
      {" \t", MessageLevel::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyErrorLine(c.line), c.level) << c.line;
}

// The touched list is sfA working, sfA state, sfB working. Taking out the deleted sfA of the
// working folder leaves the other two in that order, which the array comparison checks too.
TEST(RunReportJsonTest, KeptFilesAreTheTouchedOnesNotDeleted) {
  RunReport report;
  report.calibration.NoteCreated("sfA.mem", false);
  report.calibration.NoteCreated("sfA.mem", true);
  report.calibration.NoteLeft("sfB.mem", false);
  report.calibration.NoteLeft("sfB.mem", false);  // once only
  report.calibration.NoteDeleted("sfA.mem", false);
  const nlohmann::json doc = nlohmann::json::parse(RunReportJson(report));
  const nlohmann::json& files = doc["calibration"]["personalityFiles"];
  EXPECT_EQ(files["created"], nlohmann::json::parse(R"([{"name":"sfA.mem","folder":"working"},
                                                         {"name":"sfA.mem","folder":"state"}])"));
  EXPECT_EQ(files["deleted"], nlohmann::json::parse(R"([{"name":"sfA.mem","folder":"working"}])"));
  EXPECT_EQ(files["kept"], nlohmann::json::parse(R"([{"name":"sfA.mem","folder":"state"},
                                                      {"name":"sfB.mem","folder":"working"}])"));
}

TEST(RunReportJsonTest, TextStaysUtf8AndBadBytesBecomeReplacementCharacters) {
  RunReport report;
  // 0xE9 opens a three-byte sequence, but "." follows, so that one byte becomes U+FFFD (EF BF BD)
  // and the dot stays. The pair C3 A9 is valid and passes unchanged.
  report.commandLine = "gleam \xC3\xA9.hex \xE9.hex";  // UTF-8 é, then a Latin-1 é
  report.messages.push_back({ChannelKind::kVerbose, MessageLevel::kError, "ERROR \x1B[2J"});
  const std::string text = RunReportJson(report);
  EXPECT_NE(text.find("\"gleam \xC3\xA9.hex \xEF\xBF\xBD.hex\""), std::string::npos) << text;
  // A control character is escaped, never written raw.
  EXPECT_NE(text.find("\"ERROR \\u001b[2J\""), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

// The code and the exit status are set separately here, because the report writes both as given
// and derives neither from the other.
TEST(RunReportJsonTest, AbsentSectionsAreNull) {
  RunReport report;
  report.code = UPD_err_another_instance;
  report.exitStatus = 1603;
  // The const matters: on a non-const document, [] would add a missing key as null, and the null
  // checks below would pass without the key being there.
  const nlohmann::json doc = nlohmann::json::parse(RunReportJson(report));
  EXPECT_EQ(doc["schemaVersion"], kRunReportSchemaVersion);
  EXPECT_TRUE(doc["touchpadBefore"].is_null());
  EXPECT_TRUE(doc["touchpadAfter"].is_null());
  EXPECT_TRUE(doc["package"].is_null());
  EXPECT_EQ(doc["calibration"]["source"], "none");
  EXPECT_EQ(doc["outcome"]["resultName"], "UPD_err_another_instance");
  EXPECT_EQ(doc["outcome"]["exitStatus"], 1603);
}

}  // namespace
}  // namespace gleam
