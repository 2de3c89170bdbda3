// Start-up as a whole run on the fake platform, for the runs that end before
// the touchpad is looked for: help, another instance, the banner, keep-awake,
// and the choice and loading of the firmware image.
#include "gleam/driver/startup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/outcome.h"
#include "gleam/driver/program.h"
#include "gleam/image/hex_file.h"
#include "platform/fake/fake_services.h"
#include "platform/keep_awake.h"
#include "platform/libraries.h"
#include "tests/support/help_text.h"

namespace gleam {
namespace {

using testsupport::kExpectedHelp;

// Builds the expected banner separately from PrintBanner, so a change to the wording there has to
// be repeated here. The blank line after the closing stars belongs to the banner.
std::string Banner(const std::string& version) {
  const std::string stars(76, '*');
  return stars + "\n" + "Firmware Flash Utility - v" + version + "\n\n" +
         "This program updates the touchpad Firmware,  if appropriate.\n\n" +
         "Please don't unplug power and don't unplug the device.\n\n" +
         "If any errors are encountered, the touchpad could be disabled.\n" + stars + "\n\n";
}

// The final report's pieces each begin with a newline, so they can be joined directly after the
// banner or the dialog line in the expected texts.
const char kNotCompleted[] = "\nThe Firmware update was NOT completed\n";
const char kExitPrompt[] = "\nPress any key to exit...";
const char kDialog[] = "\nSelect Input File from dialog...\n";

// One Intel HEX data record of `bytes` at the 16-bit address `offset`.
std::string DataRecord(std::uint16_t offset, const std::vector<std::uint8_t>& bytes) {
  // Record header: byte count, address high byte, address low byte, and type 00 for data. The
  // count is a single byte, so `bytes` must hold at most 255 entries.
  std::vector<std::uint8_t> raw = {static_cast<std::uint8_t>(bytes.size()), static_cast<std::uint8_t>(offset >> 8),
                                   static_cast<std::uint8_t>(offset & 0xFF), 0x00};
  raw.insert(raw.end(), bytes.begin(), bytes.end());
  unsigned sum = 0;
  for (std::uint8_t b : raw) sum += b;
  // The checksum is the two's complement of the sum, so all the record's bytes add up to 0 modulo
  // 256. For {1, 2, 3, 4} at 0x0100 the sum is 0x0F and the checksum 0xF1, giving
  // ":0401000001020304F1".
  raw.push_back(static_cast<std::uint8_t>(-sum));
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = ":";
  for (std::uint8_t b : raw) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text + "\n";
}

// A USB image whose information block (at 0x080029C0) names version 05.02,
// vendor 0x1234 and product 0xE000.
std::string ImageWithInfoBlock() {
  std::vector<std::uint8_t> block(128, 0);
  block[0x00] = 0x05;
  block[0x01] = 0x02;
  // Vendor and product are stored low byte first: 0x34, 0x12 reads as 0x1234, and 0x00, 0xE0 as
  // 0xE000.
  block[0x14] = 0x34;
  block[0x15] = 0x12;
  block[0x16] = 0x00;
  block[0x17] = 0xE0;
  // An extended linear address record: it sets the upper 16 address bits to 0x0800, so the data
  // records' offset 0x29C0 means 0x080029C0.
  std::string hex = ":020000040800F2\n";
  // Eight records of 16 bytes, from 0x29C0 to 0x2A30, follow each other without a gap, so the
  // parser joins them into the single region the loading tests expect.
  for (std::size_t i = 0; i < block.size(); i += 16) {
    hex += DataRecord(static_cast<std::uint16_t>(0x29C0 + i),
                      std::vector<std::uint8_t>(block.begin() + i, block.begin() + i + 16));
  }
  return hex + ":00000001FF\n";
}

// Runs the whole program through RunProgram on fake services and compares its text, exit status
// and platform calls. The channels write into the buffers of `out` and `trace`, so those two
// streams must stay declared before `channels`: members are built in declaration order and
// destroyed in reverse.
class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest() : channels(out.rdbuf(), trace.rdbuf()) {
    env.sys = &fake.services();
    env.out = &channels;
  }
  int Run(const std::vector<std::string>& args) { return RunProgram(args, env); }

  platform::FakeServices fake;
  std::ostringstream out;
  std::ostringstream trace;
  Channels channels;
  ProgramEnv env;
};

// Help is answered from inside the option parsing, after the lock, the power check and the
// keep-awake request. That is why one lock name and one power query are expected although nothing
// but the help text is printed.
TEST_F(StartUpTest, HelpComesAfterTheChecksAndEndsWithZero) {
  EXPECT_EQ(Run({"/o", "/?", "/r"}), 0);
  EXPECT_EQ(out.str(), kExpectedHelp);
  EXPECT_EQ(fake.instanceLock.names, (std::vector<std::string>{"QUILL_FlashUtil"}));
  EXPECT_EQ(fake.power.queries, 1);
  // The arguments before "/?" were examined, the ones after it not.
  EXPECT_EQ(trace.str(), "Cmd Arg #1  /o\n   Cmd arg - OVERRIDE\nCmd Arg #2  /?\n");
  // The keep-awake request stays in force until the process ends.
  EXPECT_EQ(fake.keepAwake.requests, (std::vector<std::uint32_t>{0x80000043u}));
  // Help returns without `proceed`, so neither the file dialog nor the exit prompt with its key
  // wait is reached.
  EXPECT_EQ(fake.dialogs.openCalls, 0);
  EXPECT_EQ(fake.console.keyReads(), 0);
}

// Three endings compete here: the held lock, a battery with 10 seconds left and the "/?" option.
// The lock must win because RunStartUp checks it first, and zero power queries show that it
// returned at once.
TEST_F(StartUpTest, AnotherInstanceEndsWith1603BeforeAnythingElse) {
  fake.instanceLock.result = platform::InstanceLockResult::kAlreadyExists;
  fake.power.status = {0, 0, 10};
  EXPECT_EQ(Run({"/?"}), 1603);
  EXPECT_EQ(out.str(), "Another instance of this utility is already running.\n");
  EXPECT_EQ(fake.power.queries, 0);
  EXPECT_TRUE(fake.keepAwake.requests.empty());
  EXPECT_EQ(trace.str(), "");
}

TEST_F(StartUpTest, LowBatteryEndsWith1603BeforeKeepAwakeAndOptions) {
  // The values are AC state, battery flag and remaining seconds, in the order of the warnings
  // below. 1199 is one second short of 20 minutes (20 * 60 = 1200), so it tests the edge of the
  // limit.
  fake.power.status = {0, 0, 1199};
  EXPECT_EQ(Run({"/?"}), 1603);
  EXPECT_EQ(out.str(),
            "WARNING AC: 0 AC Power not Online\n"
            "WARNING Battery Flag:0Not High battery capacity remaining or Not Charging\n"
            "CRITICAL ERROR Battery LifeTime: 1199Less than 20 minutes of battery life remaining\n");
  EXPECT_TRUE(fake.keepAwake.requests.empty());
  EXPECT_EQ(trace.str(), "");
}

// The warning goes to the verbose channel, which RunStartUp turns off only after KeepMachineAwake.
// Moving that switch earlier would lose the line in a run without "/v".
TEST_F(StartUpTest, RefusedKeepAwakeWarnsEvenWithoutVerboseAndFallsBack) {
  // Just the full request is refused. 0x80000043 includes the away-mode bit 0x40, and the fallback
  // 0x80000003 is the same value without it.
  fake.keepAwake.refuse = {0x80000043u};
  EXPECT_EQ(Run({"/?"}), 0);
  EXPECT_EQ(out.str(), std::string("WARNING Could not set Thread Exection State to block Sleep\n") + kExpectedHelp);
  EXPECT_EQ(fake.keepAwake.requests, (std::vector<std::uint32_t>{0x80000043u, 0x80000003u}));
}

TEST_F(StartUpTest, RefusedFallbackDoesNotStopTheRun) {
  fake.keepAwake.refuseAll = true;
  EXPECT_EQ(Run({}), 0);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix: the
  // run printed the warning and then went on to the banner.
  EXPECT_EQ(out.str().rfind("WARNING Could not set Thread Exection State to block Sleep\n" + Banner("1.0.0.1"), 0), 0u)
      << out.str();
  // The last request, kEsContinuous alone, drops the keep-awake state at the end of the run. It is
  // made even though both earlier requests were refused.
  EXPECT_EQ(fake.keepAwake.requests, (std::vector<std::uint32_t>{0x80000043u, 0x80000003u, platform::kEsContinuous}));
}

TEST_F(StartUpTest, CancelledDialogEndsWithNotCompleted) {
  // Parts above 255 and above 999 show that each one is printed as a whole decimal number without
  // digit grouping.
  fake.ownVersion.parts = {2, 10, 300, 4000};
  // No dialog result is queued, so the dialog yields no file name. The exit status is still 0: the
  // failure shows in the final report's text, not in the status.
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(out.str(), Banner("2.10.300.4000") + kDialog + kNotCompleted + kExitPrompt);
  EXPECT_EQ(fake.dialogs.openCalls, 1);
  EXPECT_EQ(fake.console.keyReads(), 1);  // end of input ends the wait
  EXPECT_EQ(fake.keepAwake.requests, (std::vector<std::uint32_t>{0x80000043u, platform::kEsContinuous}));
}

// With "/v" the verbose channel stays on, so the reason for the missing file name appears between
// the dialog line and the final report. The same run without it shows just the other two.
TEST_F(StartUpTest, CancelledDialogWithVerboseSaysSoWithoutTryAgain) {
  EXPECT_EQ(Run({"/v"}), 0);
  EXPECT_EQ(out.str(),
            Banner("1.0.0.1") + kDialog + "Error getting firmware update filename\n" + kNotCompleted + kExitPrompt);
}

TEST_F(StartUpTest, UnreadableVersionShowsZeros) {
  fake.ownVersion.readable = false;
  // A key is ready to be read, so the zero key reads below show that the silent run did not ask
  // for one, rather than that none was available. It pauses for 1000 ms instead.
  fake.console.SetScript("x");
  // "/s" alone does not suppress the dialog: LoadFirmwareImage skips it only when packageMode is
  // set as well.
  EXPECT_EQ(Run({"/s"}), 0);
  EXPECT_EQ(out.str(), Banner("0.0.0.0") + kDialog + kNotCompleted + "\nExiting...\n");
  EXPECT_EQ(fake.clock.sleeps(), (std::vector<std::uint32_t>{1000}));
  EXPECT_EQ(fake.console.keyReads(), 0);
}

// A name that cannot be opened is treated like no name at all. The user gets the dialog, and the
// missing path is not mentioned in the output.
TEST_F(StartUpTest, MissingNamedFileLeadsToTheDialog) {
  const std::string missing = fake.workFolder().PathOf("missing.hex");
  EXPECT_EQ(Run({"/v", missing}), 0);
  EXPECT_EQ(fake.dialogs.openCalls, 1);
  EXPECT_EQ(out.str(),
            Banner("1.0.0.1") + kDialog + "Error getting firmware update filename\n" + kNotCompleted + kExitPrompt);
}

// The named file opens, so the dialog is not offered. The refusal comes after parsing, and there
// is no second chance to pick another file.
TEST_F(StartUpTest, FileThatDoesNotParseEndsWithNotCompleted) {
  ASSERT_TRUE(fake.workFolder().WriteFile("empty.hex", ""));
  const std::string path = fake.workFolder().PathOf("empty.hex");
  EXPECT_EQ(Run({"/v", path}), 0);
  EXPECT_EQ(fake.dialogs.openCalls, 0);
  EXPECT_EQ(out.str(), Banner("1.0.0.1") + "\nUsing the following file: " + path + "\n" +
                           "Loading and parsing file... \n" + "\nError parsing hex file\n" + kNotCompleted +
                           kExitPrompt);
}

// The file name, the loading line and the parse error all go to the verbose channel. Without "/v"
// the user therefore sees nothing between the banner and the final report.
TEST_F(StartUpTest, ParseFailureIsSilentWithoutVerbose) {
  ASSERT_TRUE(fake.workFolder().WriteFile("empty.hex", ""));
  EXPECT_EQ(Run({fake.workFolder().PathOf("empty.hex")}), 0);
  EXPECT_EQ(out.str(), Banner("1.0.0.1") + kNotCompleted + kExitPrompt);
}

// Loading on its own, for the images that a run accepts or refuses.
class LoadImageTest : public ::testing::Test {
 protected:
  // These tests call the loading steps directly and skip RunStartUp, so number formatting is
  // applied here by hand. The verbose channel also stays on although settings.verbose is false,
  // which is why verbose lines appear in the expected texts.
  LoadImageTest() : channels(out.rdbuf()), run(fake.services(), channels) { channels.ApplyNumberFormatting(); }

  // The loading, its failure recorded as the phase loop records it.
  bool Load() {
    const Status loaded = LoadFirmwareImage(run, "gleam");
    if (!loaded) RecordFailure(run, loaded.failure());
    return static_cast<bool>(loaded);
  }

  // Loads `content` as the named firmware file: the loading must refuse it
  // as a parse failure, without advising a restart and without filling the
  // package profile, and write `refusal` after the loading lines.
  void ExpectRefusedAtLoading(const std::string& content, const std::string& refusal) {
    out.str("");
    run.outcome.restartAdvised = true;
    run.outcome.code = UPD_err_none;
    ASSERT_TRUE(fake.workFolder().WriteFile("fw.hex", content));
    run.settings.firmwareFileName = fake.workFolder().PathOf("fw.hex");
    EXPECT_FALSE(Load());
    EXPECT_EQ(run.outcome.code, UPD_err_hex_parse);
    EXPECT_FALSE(run.outcome.restartAdvised);
    EXPECT_EQ(run.packageProfile.image, nullptr);
    EXPECT_EQ(out.str(), "\nUsing the following file: " + run.settings.firmwareFileName + "\n" +
                             "Loading and parsing file... \n" + refusal);
  }

  platform::FakeServices fake;
  std::ostringstream out;
  Channels channels;
  DriverRun run;
};

TEST_F(LoadImageTest, ImagesWithoutBytesAreRefusedAsParseFailures) {
  const struct {
    const char* label;
    const char* content;
  } cases[] = {
      {"empty file", ""},
      {"only blanks", " \n\t\n"},
      {"no record at all", "hello\n"},
      {"only an end-of-file record", ":00000001FF\n"},
      {"a data record without data", ":0000000000\n:00000001FF\n"},
  };
  for (const auto& c : cases) {
    // The cases share the helper's assertions, so the label is what tells which image failed.
    SCOPED_TRACE(c.label);
    ExpectRefusedAtLoading(c.content, "\nError parsing hex file\n");
  }
}

// Regions that the format commands cannot describe, or that would erase
// one another, are refused at loading, before the touchpad is looked for.
TEST_F(LoadImageTest, ImagesWithRegionsTheBootloaderCanNeverTakeAreRefused) {
  std::string image = ImageWithInfoBlock();
  image.erase(image.rfind(":00000001FF"));  // records after the end would be ignored
  // In the first case the region starts at 0xFFFF0000 + 0xFFF8 = 0xFFFFFFF8, and 16 bytes from
  // there end beyond the 32-bit range. In the second, 0x080029D0 lies 16 bytes inside region 0,
  // which covers 0x080029C0 to 0x08002A3F. The address steps back from the preceding record, so
  // the data forms a region of its own, region 1.
  const struct {
    const char* label;
    std::string content;
    const char* line;
  } cases[] = {
      {"a record that runs past the top",
       image + ":02000004FFFFFC\n" + DataRecord(0xFFF8, std::vector<std::uint8_t>(16, 0xA5)),
       "\nERROR - Region 1 at 0xFFFFFFF8 of 0x00000010 bytes runs past 0xFFFFFFFF\n"},
      {"a record inside the information block's region", image + DataRecord(0x29D0, {1, 2, 3, 4}) + ":00000001FF\n",
       "\nERROR - Region 1 at 0x080029D0 of 0x00000004 bytes overlaps region 0 at 0x080029C0 of 0x00000080 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectRefusedAtLoading(c.content, c.line);
  }
}

TEST_F(LoadImageTest, NamedFileIsLoadedAndFillsThePackageProfile) {
  ASSERT_TRUE(fake.workFolder().WriteFile("fw.hex", ImageWithInfoBlock()));
  const std::string path = fake.workFolder().PathOf("fw.hex");
  run.settings.firmwareFileName = path;
  ASSERT_TRUE(Load());
  EXPECT_EQ(run.outcome.code, UPD_err_none);
  EXPECT_EQ(fake.dialogs.openCalls, 0);
  ASSERT_TRUE(run.image.has_value());
  EXPECT_EQ(run.image->RegionCount(), 1u);
  EXPECT_EQ(run.packageProfile.image, &*run.image);
  EXPECT_EQ(run.packageProfile.versionMajor, 0x05);
  EXPECT_EQ(run.packageProfile.versionMinor, 0x02);
  EXPECT_EQ(run.packageProfile.vendorId, 0x1234);
  EXPECT_EQ(run.packageProfile.productId, 0xE000);
  EXPECT_EQ(out.str(), "\nUsing the following file: " + path + "\n" + "Loading and parsing file... \n" +
                           "\nExtracting Firmware image from file: " + path + "\n\n" + "Done\n");
}

TEST_F(LoadImageTest, ImageWithoutInformationBlockKeepsTheDefaultProfile) {
  ASSERT_TRUE(fake.workFolder().WriteFile("fw.hex", DataRecord(0x0100, {1, 2, 3, 4})));
  run.settings.firmwareFileName = fake.workFolder().PathOf("fw.hex");
  ASSERT_TRUE(Load());
  EXPECT_EQ(run.outcome.code, UPD_err_none);
  EXPECT_EQ(run.packageProfile.vendorId, 0);
  EXPECT_EQ(run.packageProfile.productId, 0);
  EXPECT_EQ(run.packageProfile.filledFromImage, 0);
}

TEST_F(LoadImageTest, DialogChoiceBecomesTheFileName) {
  ASSERT_TRUE(fake.workFolder().WriteFile("chosen.hex", ImageWithInfoBlock()));
  const std::string chosen = fake.workFolder().PathOf("chosen.hex");
  run.settings.firmwareFileName = fake.workFolder().PathOf("not-there.hex");
  fake.dialogs.openResults.push_back(chosen);
  ASSERT_TRUE(Load());
  EXPECT_EQ(fake.dialogs.openCalls, 1);
  EXPECT_EQ(run.image->FileName(), chosen);
  EXPECT_EQ(run.packageProfile.versionMajor, 0x05);
  EXPECT_EQ(out.str().rfind(std::string(kDialog) + "\nUsing the following file: " + chosen + "\n", 0), 0u) << out.str();
}

TEST_F(LoadImageTest, NoNameGoesStraightToTheDialog) {
  fake.dialogs.openResults.push_back(std::nullopt);
  run.outcome.restartAdvised = true;
  EXPECT_FALSE(Load());
  EXPECT_EQ(fake.dialogs.openCalls, 1);
  EXPECT_EQ(run.outcome.code, UPD_err_no_file_name);
  EXPECT_FALSE(run.outcome.restartAdvised);
  EXPECT_EQ(out.str(), std::string(kDialog) + "Error getting firmware update filename\n");
}

TEST_F(LoadImageTest, ChosenFileThatCannotBeReadIsAParseFailure) {
  fake.dialogs.openResults.push_back(fake.workFolder().PathOf("vanished.hex"));
  EXPECT_FALSE(Load());
  EXPECT_EQ(run.outcome.code, UPD_err_hex_parse);
}

// The run report's digest of the image's source comes from what loading
// read, whether or not it parsed; a file that was never read has none.
TEST_F(LoadImageTest, TheSourceDigestIsTakenFromWhatWasRead) {
  const struct {
    const char* label;
    std::optional<std::string> content;  // none: no such file
    std::vector<std::string> pluginLines;
    bool loaded;
    std::optional<std::string> sha256;
  } cases[] = {
      {"a file that parses into no regions",
       "hello\n",
       {},
       false,
       "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"},
      {"an empty file", "", {}, false, ""},
      {"no file", std::nullopt, {}, false, std::nullopt},
      {"the plug-in's lines",
       std::nullopt,
       {":020000040800F2", ":03FC00001122339B", ":00000001FF"},
       true,
       "d0fdc733264687bf4f22b440f69973d9c57043d3a017a3a46a311c7c567d992c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform::FakeServices local;
    std::ostringstream text;
    Channels ch(text.rdbuf());
    DriverRun r(local.services(), ch);
    if (c.content) {
      ASSERT_TRUE(local.workFolder().WriteFile("fw.hex", *c.content));
    }
    r.settings.firmwareFileName = local.workFolder().PathOf("fw.hex");
    local.dialogs.openResults.push_back(std::nullopt);
    r.idsFromPlugin = !c.pluginLines.empty();
    r.packageProfile.firmwareLines = c.pluginLines;
    EXPECT_EQ(static_cast<bool>(LoadFirmwareImage(r, "gleam")), c.loaded);
    EXPECT_EQ(r.imageSourceSha256, c.sha256);
  }
}

TEST_F(LoadImageTest, PluginLinesNeedNoFile) {
  // A named file that could be read is not used either.
  ASSERT_TRUE(fake.workFolder().WriteFile("fw.hex", ImageWithInfoBlock()));
  run.settings.firmwareFileName = fake.workFolder().PathOf("fw.hex");
  run.idsFromPlugin = true;
  run.packageProfile.firmwareLines = {":020000040800F2", ":03FC00001122339B", ":00000001FF"};
  run.packageProfile.versionMajor = 0x07;
  ASSERT_TRUE(Load());
  EXPECT_EQ(fake.dialogs.openCalls, 0);
  ASSERT_TRUE(run.image.has_value());
  EXPECT_EQ(run.image->RegionCount(), 1u);
  EXPECT_EQ(run.image->Region(0).StartAddress(), 0x0800FC00u);
  // The plug-in's profile stays as the plug-in filled it.
  EXPECT_EQ(run.packageProfile.image, nullptr);
  EXPECT_EQ(run.packageProfile.versionMajor, 0x07);
  EXPECT_EQ(out.str(), "Done\n");
}

TEST_F(LoadImageTest, PluginWithoutFirmwareLinesTakesTheFileButKeepsItsAnswers) {
  ASSERT_TRUE(fake.workFolder().WriteFile("fw.hex", ImageWithInfoBlock()));
  const std::string path = fake.workFolder().PathOf("fw.hex");
  run.settings.firmwareFileName = path;
  run.idsFromPlugin = true;
  run.packageProfile.vendorId = 0x1A2B;
  run.packageProfile.productId = 0x3C4D;
  run.packageProfile.versionMajor = 0x07;
  run.packageProfile.versionMinor = 0x09;
  run.packageProfile.filledByPlugin = 1;
  ASSERT_TRUE(Load());
  ASSERT_TRUE(run.image.has_value());
  EXPECT_EQ(run.image->RegionCount(), 1u);
  // The image's information block (05.02, 0x1234:0xE000) is not read into
  // the package profile.
  EXPECT_EQ(run.packageProfile.image, nullptr);
  EXPECT_EQ(run.packageProfile.vendorId, 0x1A2B);
  EXPECT_EQ(run.packageProfile.productId, 0x3C4D);
  EXPECT_EQ(run.packageProfile.versionMajor, 0x07);
  EXPECT_EQ(run.packageProfile.versionMinor, 0x09);
  EXPECT_EQ(run.packageProfile.filledByPlugin, 1);
  EXPECT_EQ(run.packageProfile.filledFromImage, 0);
  EXPECT_EQ(out.str(), "\nUsing the following file: " + path + "\n" + "Loading and parsing file... \n" + "Done\n");
}

TEST_F(LoadImageTest, DeviceIdentityFollowsTheIdSetOptions) {
  run.settings.hidIdSet = HidIdSet::kKestan;
  run.settings.i2cIdSet = I2cIdSet::kDevoz;
  // No plug-in file is in the work folder, so the identity comes from the two options: the HID set
  // gives vendor and product, the I2C set the addresses.
  ChoosePackageAndIdentity(run);
  EXPECT_FALSE(run.idsFromPlugin);
  EXPECT_EQ(run.deviceProfile.vendorId, build::kKestanVendorId);
  EXPECT_EQ(run.deviceProfile.productId, 0x1205);
  EXPECT_EQ(run.deviceProfile.i2cAddress, 0x2C);
  EXPECT_EQ(run.deviceProfile.hidDescriptorAddress, 0x0020);
  // The bootloader keeps the Veltor vendor ID although the Kestan set was chosen for the touchpad
  // itself.
  EXPECT_EQ(run.deviceProfile.bootloaderVendorId, build::kVeltorVendorId);
  EXPECT_EQ(run.deviceProfile.bootloaderProductId, 0xD0C0);
}

// The search records nothing itself: the code of a failed binding is the
// driver's to record, and the run goes on as without a plug-in. "/d" skips
// the search, so nothing is recorded or told.
TEST_F(LoadImageTest, AFailedPluginBindingIsRecordedByTheDriver) {
  ASSERT_TRUE(fake.workFolder().WriteFile(std::string("QUILLjunk") + platform::kSharedLibrarySuffix, "no library"));
  EXPECT_EQ(ChoosePackageAndIdentity(run), UPD_err_cannot_open_library);
  EXPECT_FALSE(run.idsFromPlugin);
  EXPECT_EQ(out.str(), "\tERROR - Could not open dll\n\tERROR - Invalid Firmware File\n");

  platform::FakeServices other;
  ASSERT_TRUE(other.workFolder().WriteFile(std::string("QUILLjunk") + platform::kSharedLibrarySuffix, "no library"));
  std::ostringstream text;
  Channels channels(text.rdbuf());
  DriverRun skipped(other.services(), channels);
  skipped.settings.pluginsEnabled = false;
  EXPECT_EQ(ChoosePackageAndIdentity(skipped), UPD_err_none);
  EXPECT_EQ(text.str(), "");
}

}  // namespace
}  // namespace gleam
