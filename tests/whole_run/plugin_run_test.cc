// Whole runs with firmware plug-ins in the working folder: the plug-in names
// the touchpad and brings the firmware and its configuration instructions;
// "/d" ignores it; files that do not bind leave their result code behind.
#include <gtest/gtest.h>

#include "build_config.h"
#include "tests/support/test_plugins.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wholerun {
namespace {

using testplugins::PluginFileName;

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;
constexpr std::uint32_t kOffset480 = 0x1FFF3D54 + 480;

#ifdef _WIN32
const std::string kMissingSymbolError = "127";  // ERROR_PROC_NOT_FOUND
#else
const std::string kMissingSymbolError = "2";  // ENOENT
#endif

class PluginRunTest : public WholeRunTest {
 protected:
  // Plug-in files are met in the order of their names.
  PluginRunTest() : sorted(fake.files()) { fake.UseFiles(sorted); }

  void CopyPlugin(const char* variant, const std::string& stem) {
    ASSERT_TRUE(testplugins::CopyPlugin(variant, fake.folder(), PluginFileName(stem)))
        << testplugins::BuiltPluginPath(variant);
  }

  // The newer USB sample with the marked plug-in's instruction applied.
  static sim::SampleImage Marked(sim::SampleImage image) {
    for (sim::ImageRegion& region : image.regions) {
      const std::uint32_t a = testplugins::kSampleMarkAddress;
      if (a >= region.start && a - region.start < region.data.size())
        region.data[a - region.start] = testplugins::kSampleMark;
    }
    return image;
  }

  // From "Connecting to the device..." to the exit prompt of a plug-in run
  // on a USB touchpad at 05.02: no ID prompts, the plug-in's I2C identity,
  // the plug-in's compatible ID 02, the plug-in's instructions.
  static std::string PluginRunAfterImage(const sim::SampleImage& image, const std::string& saved, bool deleted) {
    return ConnectingToDevice() + ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kDevice) +
           StatusPrint(0xC35A, 4, 0, 0x10) + "Done\n" + IdentityLines(0x00, 0x0000, 7) + AccessOffsetRead() +
           AccessOffsetLines(kOffset480, 0x1E0) + DeviceInfoRead() + CompatibilityStart() +
           "Compatibility verified\n\n" + CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) +
           Confirmation(false) + PreservationFromTouchpad(saved) + "\nRestoring Factory config..." +
           "\n   Using Config Instructions from DLL\n\n" + "Restoring factory settings ... " + "Done\n" +
           InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
           WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + VerifyingReconnect(kVeltor, 0xE000) +
           ReconnectSuccessful() + AccessOffsetRead() + VerifyingOffset(kOffset480) +
           NewFirmwareIds(0x0503, 0x0503, 0x0503) + RestoringFeedConfig1() + WriteMemoryDone() + ReadMemoryStart() +
           FeedConfig1Reads(sim::kSampleFeedConfig1) + "Done\n" + (deleted ? DeletingTempFile() : "") +
           Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  }

  // The run after a first plug-in file that cannot be loaded and the valid
  // sample plug-in after it: the failed load is told, the sample binds, and
  // the failed load's code stays: the update is verified, but the temporary
  // personality file is not deleted.
  void ExpectUnloadableFileThenTheValidPlugin() {
    const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
    const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);

    const RunResult r = Run({"/v"}, "  ");

    const std::string saved = PersonalityNameAt(1);
    const std::string expected = Banner(kVersionText) + "\tERROR - Could not open dll\n" +
                                 "\tERROR - Invalid Firmware File\n" + "Done\n" +
                                 PluginRunAfterImage(image, saved, /*deleted=*/false);
    EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
    EXPECT_EQ(r.exitStatus, 0);
    ExpectUpdatedFromTouchpad(*touchpad, Marked(image), factoryBefore, 480, /*i2c=*/false);
    EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{saved});
  }

#ifndef _WIN32
  // A run with a firmware file named and, in the working folder, only a
  // plug-in the loader does not trust: standard output is that of a run
  // without plug-ins, the touchpad gets the file's firmware, standard error
  // has the one line `errors`, and the run report keeps it as a warning.
  void ExpectTheRunWithoutPlugins(const std::string& errors) {
    const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
    const std::string path = WriteImage(image);
    const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
    reportPath = fake.workFolder().PathOf("report.json");

    const RunResult r = Run({"/s", "/v", path}, "y");

    // As with "/d": the file, the ID sets, the question (05.03 is in no
    // compatibility list), the built-in instructions; no code left behind,
    // so the personality file is deleted.
    FirmwareRun run;
    run.path = path;
    run.silent = true;
    const std::string expected =
        StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
        CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) +
        CleanUpdate(run, image.regions, PersonalityNameAt(2)) + CleanVerification(run, 0x0503) +
        CleanEnd(sim::kSampleFeedConfig1) + SuccessLine(5, 3) + ExitPrompt(true);
    EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.errors, errors + "\n");
    ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, /*i2c=*/false);
    EXPECT_NE(touchpad->ReadFlash(testplugins::kSampleMarkAddress, 1)[0], testplugins::kSampleMark);
    EXPECT_TRUE(PersonalityFiles().empty());

    const std::vector<std::uint8_t> bytes = ReadWorkFile("report.json");
    const nlohmann::json report = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["outcome"]["resultName"], "UPD_err_none");
    const nlohmann::json line = {{"channel", "errors"}, {"level", "warning"}, { "text", errors }};
    int found = 0;
    for (const nlohmann::json& message : report["messages"]) found += message == line ? 1 : 0;
    EXPECT_EQ(found, 1) << report["messages"].dump(2);
  }

  static std::string UntrustedLine(const std::string& name, const std::string& reason) {
    return "gleam: not loading the plug-in " + name + ": " + reason +
           ": only plug-ins of root or of the running user that no other user may write are loaded (chown root " +
           name + ", chmod go-w " + name + ")";
  }
#endif

  testplugins::SortedListing sorted;
};

TEST_F(PluginRunTest, ThePluginNamesTheTouchpadAndBringsFirmwareAndInstructions) {
  AddTouchpad();
  CopyPlugin(testplugins::kSampleMarked, "sample");
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);

  // A key to start and a key to exit; no IDs are asked and no file is named.
  const RunResult r = Run({"/v"}, "  ");

  const std::string expected = Banner(kVersionText) + "Done\n" + PluginRunAfterImage(image, PersonalityNameAt(1), true);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.inputLeft, "");
  // The plug-in's firmware with the touchpad's factory data and the mark of
  // the plug-in's own instruction.
  const sim::SampleImage marked = Marked(image);
  ASSERT_NE(image.IntelHex(), marked.IntelHex());
  ExpectUpdatedFromTouchpad(*touchpad, marked, factoryBefore, 480, /*i2c=*/false);
  EXPECT_EQ(touchpad->ReadFlash(testplugins::kSampleMarkAddress, 1)[0], testplugins::kSampleMark);
  EXPECT_TRUE(PersonalityFiles().empty());
}

// A file named on the command line does not stop the plug-in from
// supplying the image: standard output and the verbose channel are those of
// the run without a file, the touchpad gets the plug-in's firmware, and
// standard error names the plug-in and the file that was not used (a
// warning in the run report).
TEST_F(PluginRunTest, ANamedFileIsNotUsedWhenAPluginSuppliesTheImageAndStandardErrorSaysSo) {
  AddTouchpad();
  CopyPlugin(testplugins::kSampleMarked, "sample");
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  // An image the plug-in's differs from, so that the one written tells.
  const std::string path = WriteImage(sim::OlderSampleImage(sim::Variant::kUsb));
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  reportPath = fake.workFolder().PathOf("report.json");

  const RunResult r = Run({"/v", path}, "  ");

  const std::string expected = Banner(kVersionText) + "Done\n" + PluginRunAfterImage(image, PersonalityNameAt(1), true);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  const std::string told = "gleam: the firmware plug-in " + PluginFileName("sample") +
                           " in the working folder supplies the image that is written; the named file " + path +
                           " is not used (remove the plug-in, or run with /d, to write the named file)";
  EXPECT_EQ(r.errors, told + "\n");
  ExpectUpdatedFromTouchpad(*touchpad, Marked(image), factoryBefore, 480, /*i2c=*/false);

  const std::vector<std::uint8_t> bytes = ReadWorkFile("report.json");
  const nlohmann::json report = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  const nlohmann::json line = {{"channel", "errors"}, {"level", "warning"}, {"text", told}};
  EXPECT_EQ(report["messages"], nlohmann::json::array({line})) << report["messages"].dump(2);
}

TEST_F(PluginRunTest, AFileThatCannotBeLoadedThenAValidPluginKeepsThePersonalityFile) {
  AddTouchpad();
  ASSERT_TRUE(fake.workFolder().WriteFile(PluginFileName("1broken"), "MZ not really a library"));
  CopyPlugin(testplugins::kSampleMarked, "2sample");
  ExpectUnloadableFileThenTheValidPlugin();
}

#ifndef _WIN32
// A FIFO named like a plug-in, which the listing shows to be no regular
// file, is told as a file that cannot be loaded without reaching the
// loader, and the run goes on with the next one, exactly as with a broken
// file.
TEST_F(PluginRunTest, AFifoNamedLikeAPluginThenAValidPluginRunsAsAfterABrokenFile) {
  AddTouchpad();
  ASSERT_EQ(mkfifo(fake.files().PathOf(PluginFileName("1fifo")).c_str(), 0600), 0);
  CopyPlugin(testplugins::kSampleMarked, "2sample");
  ExpectUnloadableFileThenTheValidPlugin();
}
#endif

#ifndef _WIN32
// A plug-in file another user may have written, or a link, is passed over
// before any of its code runs, as if it were not there.
TEST_F(PluginRunTest, APluginOthersMayWriteIsPassedOverAndTheRunIsOneWithoutPlugins) {
  AddTouchpad();
  CopyPlugin(testplugins::kSampleMarked, "sample");
  ASSERT_EQ(chmod(fake.files().PathOf(PluginFileName("sample")).c_str(), 0666), 0);
  ExpectTheRunWithoutPlugins(UntrustedLine(PluginFileName("sample"), "other users may write it"));
}

TEST_F(PluginRunTest, AnotherUsersPluginIsPassedOverAndTheRunIsOneWithoutPlugins) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the plug-in to another user";
  AddTouchpad();
  CopyPlugin(testplugins::kSampleMarked, "sample");
  ASSERT_EQ(chown(fake.files().PathOf(PluginFileName("sample")).c_str(), 65534, 65534), 0);
  ExpectTheRunWithoutPlugins(UntrustedLine(PluginFileName("sample"), "it belongs to another user (uid 65534)"));
}

TEST_F(PluginRunTest, ALinkToAValidPluginIsPassedOverAndTheRunIsOneWithoutPlugins) {
  AddTouchpad();
  ASSERT_TRUE(testplugins::CopyPlugin(testplugins::kSampleMarked, fake.folder(), "target.so"));
  ASSERT_EQ(symlink("target.so", fake.files().PathOf(PluginFileName("link")).c_str()), 0);
  ExpectTheRunWithoutPlugins("gleam: not loading the plug-in " + PluginFileName("link") +
                             ": it is a symbolic link, which is not followed: only a regular file is loaded as a "
                             "plug-in, never what a link points to");
}
#endif

TEST_F(PluginRunTest, APluginWithoutFirmwareLeavesTheImageToTheFileButKeepsItsVersion) {
  AddTouchpad();
  CopyPlugin(testplugins::kSampleNoFirmware, "sample");
  // The file holds 05.02; the plug-in says 05.03 and lists 02 as compatible.
  const sim::SampleImage image = sim::OlderSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);

  const RunResult r = Run({"/v", path}, "  ");

  // No ID prompts; the file's information block is not read; the built-in
  // instructions; the success line names the plug-in's version.
  const std::string expected =
      Banner(kVersionText) + "\nUsing the following file: " + path + "\n" + "Loading and parsing file... \n" +
      "Done\n" + ConnectingToDevice() + ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kDevice) +
      StatusPrint(0xC35A, 4, 0, 0x10) + "Done\n" + IdentityLines(0x00, 0x0000, 7) + AccessOffsetRead() +
      AccessOffsetLines(kOffset480, 0x1E0) + DeviceInfoRead() + CompatibilityStart() + "Compatibility verified\n\n" +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(false) +
      PreservationFromTouchpad(PersonalityNameAt(1)) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) +
      FormatImage() + FormatRegions(image.regions) + WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() +
      VerifyingReconnect(kVeltor, 0xE000) + ReconnectSuccessful() + AccessOffsetRead() + VerifyingOffset(kOffset480) +
      NewFirmwareIds(0x0502, 0x0502, 0x0502) + CleanEnd(sim::kSampleFeedConfig1) + SuccessLine(5, 3) +
      ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, /*i2c=*/false);
}

TEST_F(PluginRunTest, SlashDIgnoresAValidPlugin) {
  AddTouchpad();
  CopyPlugin(testplugins::kSampleMarked, "sample");
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);

  const RunResult r = Run({"/d", "/s", "/v", path}, "y");

  // As without a plug-in: the file, the ID sets, the question (05.03 is in
  // no compatibility list), the built-in instructions.
  FirmwareRun run;
  run.path = path;
  run.silent = true;
  const std::string expected = StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) +
                               CompatibilityQuestion({'y'}) + CompatibilityConfirmed() +
                               VersionLines(5, 2, 5, 3, true) + CleanUpdate(run, image.regions, PersonalityNameAt(2)) +
                               CleanVerification(run, 0x0503) + CleanEnd(sim::kSampleFeedConfig1) + SuccessLine(5, 3) +
                               ExitPrompt(true);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, /*i2c=*/false);
  EXPECT_NE(touchpad->ReadFlash(testplugins::kSampleMarkAddress, 1)[0], testplugins::kSampleMark);
}

TEST_F(PluginRunTest, AFailedBindingThenAVerifiedUpdateFromAFileKeepsThePersonalityFile) {
  AddTouchpad();
  CopyPlugin(testplugins::kNoExport6, "fw");
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::string path = WriteImage(image);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);

  const RunResult r = Run({"/s", "/v", path}, "y");

  // The plug-in's partial answers are dropped: the file and the ID sets are
  // used. The code of the failed binding stays, so the file is kept.
  FirmwareRun run;
  run.path = path;
  run.silent = true;
  const std::string saved = PersonalityNameAt(2);
  const std::string banner = Banner(kVersionText);
  const std::string expected =
      banner + "\tERROR - Could not find quilldll_fnGetConfigInstructions " + kMissingSymbolError + "\n" +
      "\tERROR - Invalid Firmware File\n" + StartToCompatibility(run).substr(banner.size()) +
      CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) + CompatibilityConfirmed() +
      VersionLines(5, 2, 5, 3, true) + CleanUpdate(run, image.regions, saved) + CleanVerification(run, 0x0503) +
      RestoringFeedConfig1() + WriteMemoryDone() + ReadMemoryStart() + FeedConfig1Reads(sim::kSampleFeedConfig1) +
      "Done\n" + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(true);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, /*i2c=*/false);
  EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{saved});
}

}  // namespace
}  // namespace wholerun
