// The plug-in search and binding with real shared libraries (DLLs on
// Windows) in the working folder, and with the fake loader where the calls
// themselves are watched.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/core/run_context.h"
#include "gleam/plugins/firmware_plugin.h"
#include "gleam/records/run_log.h"
#include "include/gleam_plugin.h"
#include "platform/fake/fake_libraries.h"
#include "platform/fake/fake_services.h"
#include "sim/sample_firmware.h"
#include "tests/support/memory_limit.h"
#include "tests/support/test_plugins.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace gleam {
namespace {

using testplugins::PluginFileName;

// The search and the binding as the driver calls them, on the run's
// services, log and console, after the code the run has recorded so far.
// Neither records anything: the tests check the code they return.
PluginSearchOutcome Search(RunContext& r) {
  // The run log is built afresh from the run's settings at the call, so a test that wants log
  // entries must set packageMode, runLogEnabled and runLogPath before it searches. What a bound
  // plug-in delivers lands in r.packageProfile; bound and failure come back in the outcome.
  return FindFirmwarePlugin(r.sys.files, r.sys.libraries, RunLog(r.settings, r.sys.records, r.sys.clock),
                            r.out.console(), r.out.errors(), "", r.outcome.code, r.packageProfile);
}

// Goes past the folder listing: the path is handed straight to the loader, and the answers go into
// the caller's own profile instead of the run's package profile. No PluginPassedOver is given, so
// a test that needs one calls BindFirmwarePlugin itself.
ResultCode Bind(RunContext& r, DeviceProfile& profile, const std::string& path) {
  return BindFirmwarePlugin(r.sys.libraries, RunLog(r.settings, r.sys.records, r.sys.clock), r.out.console(),
                            r.outcome.code, profile, path);
}

// The platform's last error after a failed symbol lookup.
#ifdef _WIN32
constexpr const char* kMissingSymbolError = "127";  // ERROR_PROC_NOT_FOUND
#else
// Kept as text because it is pasted into the expected console line. The fixture leaves the console
// in hexadecimal, where 127 would come out as 7f, so the Windows value also checks that the error
// is written in decimal; 2 looks the same in both.
constexpr const char* kMissingSymbolError = "2";  // ENOENT
#endif

// Runs the search on files in a temporary working folder, listed in sorted order, so that a test
// decides by file name which plug-in is tried first.
class PluginSearchTest : public ::testing::Test {
 protected:
  // The run is already built on the fake services when UseFiles puts the sorted listing in place,
  // so these tests rely on the run seeing that later change.
  PluginSearchTest() : listing(fake.files()), channels(out.rdbuf()), run(fake.services(), channels) {
    fake.UseFiles(listing);
    channels.ApplyNumberFormatting();
    // The console is in hexadecimal, as after the banner.
    channels.console() << std::hex;
    // A package profile that a failed search must leave alone.
    run.packageProfile.vendorId = 0x4242;
    // Both marks differ from what a bound plug-in leaves behind (0x1A2B and 0 for the valid one),
    // so a test can tell an untouched profile from one that was reset, partly filled or replaced.
    run.packageProfile.filledFromImage = 1;
  }

  // The assertion returns from this helper only, not from the test that called it. If the copy
  // fails, the test goes on without the file and its own assertions fail as well; the path in the
  // message is then the thing to look at first.
  void Copy(const char* variant, const std::string& stem) {
    ASSERT_TRUE(testplugins::CopyPlugin(variant, fake.folder(), PluginFileName(stem)))
        << testplugins::BuiltPluginPath(variant);
  }

  // Checks the two marks set by the constructor, and also that nothing a plug-in delivers has been
  // added beside them. A binding that wrote straight into the package profile before failing would
  // be caught here.
  void ExpectPackageUntouched() {
    EXPECT_EQ(run.packageProfile.vendorId, 0x4242);
    EXPECT_EQ(run.packageProfile.filledFromImage, 1);
    EXPECT_EQ(run.packageProfile.filledByPlugin, 0);
    EXPECT_TRUE(run.packageProfile.pluginFile.empty());
    EXPECT_TRUE(run.packageProfile.firmwareLines.empty());
    EXPECT_TRUE(run.packageProfile.compatibleFirmwareIds.empty());
  }

  // Members are constructed in this order, whatever the initializer list says: listing and run
  // take fake, channels takes the buffer of out, and run takes channels. Moving one above what it
  // depends on would hand it an object that does not exist yet.
  platform::FakeServices fake;
  testplugins::SortedListing listing;
  std::ostringstream out;
  Channels channels;
  RunContext run;
};

TEST_F(PluginSearchTest, NoPluginFile) {
  fake.workFolder().WriteFile("QUILL.txt", "not a library name");
  fake.workFolder().WriteFile("other.so", "");
  // Loading either file would fail, leaving two console lines and a failure code. An empty console
  // together with UPD_err_none therefore shows that neither was tried; no plug-in at all is not an
  // error.
  const PluginSearchOutcome found = Search(run);
  EXPECT_FALSE(found.bound);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(found.failure, UPD_err_none);
  ExpectPackageUntouched();
}

TEST_F(PluginSearchTest, AValidPluginFillsThePackageProfile) {
  Copy(testplugins::kValid, "fw");
  const PluginSearchOutcome found = Search(run);
  ASSERT_TRUE(found.bound);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(found.failure, UPD_err_none);

  const DeviceProfile& p = run.packageProfile;
  EXPECT_EQ(p.pluginFile, PluginFileName("fw"));
  EXPECT_EQ(p.vendorId, 0x1A2B);
  EXPECT_EQ(p.productId, 0x3C4D);
  EXPECT_EQ(p.i2cDevice, 1);
  EXPECT_EQ(p.i2cAddress, 0x2C);
  EXPECT_EQ(p.hidDescriptorAddress, 0x0020);
  EXPECT_EQ(p.reportId, 9);
  // The two firmware ID bytes repeat the version that the plug-in reports, major first: 5 and 7
  // appear here and again in versionMajor and versionMinor.
  EXPECT_EQ(p.firmwareId[0], 0x05);
  EXPECT_EQ(p.firmwareId[1], 0x07);
  EXPECT_EQ(p.versionMajor, 0x05);
  EXPECT_EQ(p.versionMinor, 0x07);
  // The IDs are kept as delivered: neither sorted nor stripped of the duplicate 0x0003.
  EXPECT_EQ(p.compatibleFirmwareIds, (std::vector<std::uint16_t>{0x0003, 0x0001, 0x0003}));
  // The plug-in's text starts with CR LF and has a doubled line end after the first record. Three
  // lines are left, so empty lines are dropped and no CR stays at the end of a line.
  EXPECT_EQ(p.firmwareLines, (std::vector<std::string>{":0400000001020304F2", ":020004000A0BE5", ":00000001FF"}));
  // The comment line is kept in the text lines and has its own entry among the parsed
  // instructions, so the same index means the same line in both lists.
  ASSERT_EQ(p.configInstructionLines.size(), 3u);
  EXPECT_EQ(p.configInstructionLines[1], "# only a comment");
  ASSERT_EQ(p.configInstructions.size(), 3u);  // the comment line yields an all-zero one
  EXPECT_EQ(p.configInstructions[0].destinationAddress, 0x0800FC00u);
  // The text has a capital C and a trailing "# table": the kind is stored in lower case and the
  // comment after the value does not disturb it.
  EXPECT_EQ(p.configInstructions[0].kind, 'c');
  EXPECT_EQ(p.configInstructions[0].value, 0x01E0);
  EXPECT_EQ(p.configInstructions[1].destinationAddress, 0u);
  EXPECT_EQ(p.configInstructions[1].kind, 0);
  // Numbers are read by their prefix: "100" is decimal 100, while the "0x20" beside it is
  // hexadecimal.
  EXPECT_EQ(p.configInstructions[2].destinationAddress, 100u);
  EXPECT_EQ(p.configInstructions[2].sourceAddress, 0x20u);
  EXPECT_EQ(p.configInstructions[2].kind, 's');
  // The text says 0x1FFFF, which needs 17 bits. Clamping it to 16 bits and masking it both give
  // 0xFFFF, so this check does not tell which of the two is done.
  EXPECT_EQ(p.configInstructions[2].value, 0xFFFF);
  EXPECT_EQ(p.filledByPlugin, 1);
  // The fixture had set this to 1. A successful search thus replaces the whole package profile and
  // does not merge the plug-in's answers into the old one.
  EXPECT_EQ(p.filledFromImage, 0);
  EXPECT_EQ(p.filledFromDevice, 0);
  // Everything else keeps its default.
  EXPECT_EQ(p.infoI2cAddress, 0);
  EXPECT_EQ(p.infoHidDescriptorAddress, 0);
  EXPECT_EQ(p.bootloaderVendorId, DeviceProfile().bootloaderVendorId);
  EXPECT_EQ(p.bootloaderProductId, kBootloaderProductId);
  EXPECT_EQ(p.image, nullptr);
}

TEST_F(PluginSearchTest, ThePluginsAnswersAreNotTrusted) {
  // Firmware IDs are 16-bit: room for 65536 of them is all a list needs.
  std::vector<std::uint16_t> allIds(65536);
  // Mirrors what the HUGE_ID_COUNT plug-in writes, from 0xFFFF at index 0 down to 0 at index
  // 65535. That plug-in fills as many entries as the second call's count allows, so passing on its
  // own 0x7FFFFFFF would make it write far past the array.
  for (std::size_t i = 0; i < allIds.size(); ++i) allIds[i] = static_cast<std::uint16_t>(0xFFFF - i);
  const struct {
    const char* variant;
    std::vector<std::uint16_t> ids;
  } cases[] = {
      // Announces 0x7FFFFFFF: cut to 65536, and the second call is told so.
      {testplugins::kHugeIds, allIds},
      // Announces 5, delivers 2 and says so: the smaller count is taken.
      {testplugins::kMoreIds, {0x0003, 0x0004}},
      // Announces 2, fills 2, then claims 6: cut to the room for 2.
      {testplugins::kFewerIds, {0x0003, 0x0004}},
      // Texts without a terminating zero are cut at their announced size.
      {testplugins::kNoTerminator, {0x0003, 0x0001, 0x0003}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    // Each case needs its own folder and run: the search stops at the first file that binds, and a
    // shared profile could still hold the answers of the case before.
    platform::FakeServices folder;
    testplugins::SortedListing files(folder.files());
    folder.UseFiles(files);
    std::ostringstream text;
    Channels ch(text.rdbuf());
    RunContext r(folder.services(), ch);
    ASSERT_TRUE(testplugins::CopyPlugin(c.variant, folder.folder(), PluginFileName("fw")));
    const PluginSearchOutcome found = Search(r);
    ASSERT_TRUE(found.bound);
    EXPECT_EQ(text.str(), "");
    EXPECT_EQ(r.packageProfile.compatibleFirmwareIds, c.ids);
    // The texts must come out the same in each variant. For NO_TERMINATOR the announced size is
    // the bare text length, so reading on until a zero would run past the buffer, and dropping a
    // last byte as if it were the zero would damage the text.
    EXPECT_EQ(r.packageProfile.firmwareLines,
              (std::vector<std::string>{":0400000001020304F2", ":020004000A0BE5", ":00000001FF"}));
    ASSERT_EQ(r.packageProfile.configInstructions.size(), 3u);
    EXPECT_EQ(r.packageProfile.configInstructions[2].value, 0xFFFF);
  }
}

TEST_F(PluginSearchTest, APluginWithoutItsSixthExport) {
  Copy(testplugins::kNoExport6, "fw");
  const PluginSearchOutcome found = Search(run);
  EXPECT_FALSE(found.bound);
  // The first line comes from the binding and names the export with the platform's error; the
  // second is added by the search for the file as a whole. A direct binding writes only the first
  // kind.
  EXPECT_EQ(out.str(), std::string("\tERROR - Could not find quilldll_fnGetConfigInstructions ") + kMissingSymbolError +
                           "\n\tERROR - Invalid Firmware File\n");
  EXPECT_EQ(found.failure, UPD_err_library_function_missing);
  // The exports are called as they are looked up, so this plug-in has already delivered its IDs,
  // version and firmware when the sixth lookup fails. None of that may reach the package profile.
  ExpectPackageUntouched();
}

TEST_F(PluginSearchTest, AFileThatIsNoLibrary) {
  fake.workFolder().WriteFile(PluginFileName("junk"), "this is not a shared library\n");
  const PluginSearchOutcome found = Search(run);
  EXPECT_FALSE(found.bound);
  EXPECT_EQ(out.str(), "\tERROR - Could not open dll\n\tERROR - Invalid Firmware File\n");
  EXPECT_EQ(found.failure, UPD_err_cannot_open_library);
  ExpectPackageUntouched();
}

TEST_F(PluginSearchTest, AFolderMatchingThePatternIsSkippedSilently) {
  // Writing a file below it creates a folder whose own name matches the plug-in pattern. Unlike a
  // file that fails to load, it leaves neither a message nor a code.
  ASSERT_TRUE(fake.workFolder().WriteFile(PluginFileName("dir") + "/inside", ""));
  const PluginSearchOutcome found = Search(run);
  EXPECT_FALSE(found.bound);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(found.failure, UPD_err_none);
  ExpectPackageUntouched();
}

TEST_F(PluginSearchTest, AFailedFileThenAValidOneKeepsTheFailuresCode) {
  // The leading digits fix the order in the sorted listing: the junk file, then the folder, then
  // the valid plug-in.
  fake.workFolder().WriteFile(PluginFileName("1junk"), "junk");
  ASSERT_TRUE(fake.workFolder().WriteFile(PluginFileName("2dir") + "/inside", ""));
  Copy(testplugins::kValid, "3fw");
  const PluginSearchOutcome found = Search(run);
  ASSERT_TRUE(found.bound);
  EXPECT_EQ(out.str(), "\tERROR - Could not open dll\n\tERROR - Invalid Firmware File\n");
  // A search can be bound and still carry a failure code, that of the file that failed before.
  // Callers have to look at bound to learn whether there is a plug-in, not at failure.
  EXPECT_EQ(found.failure, UPD_err_cannot_open_library);
  EXPECT_EQ(run.packageProfile.pluginFile, PluginFileName("3fw"));
  EXPECT_EQ(run.packageProfile.vendorId, 0x1A2B);
}

TEST_F(PluginSearchTest, OnlyTheFirstOfTwoValidPluginsIsBound) {
  Copy(testplugins::kMoreIds, "a");
  Copy(testplugins::kValid, "b");
  const PluginSearchOutcome found = Search(run);
  ASSERT_TRUE(found.bound);
  // Both plug-ins report the same vendor and product, so the file name and the ID list are what
  // tell them apart: 3, 4 from "a" against 3, 1, 3 from "b".
  EXPECT_EQ(run.packageProfile.pluginFile, PluginFileName("a"));
  EXPECT_EQ(run.packageProfile.compatibleFirmwareIds, (std::vector<std::uint16_t>{0x0003, 0x0004}));
}

TEST_F(PluginSearchTest, EveryFileFailingLeavesTheLastCode) {
  fake.workFolder().WriteFile(PluginFileName("1junk"), "junk");
  Copy(testplugins::kNoExport6, "2fw");
  const PluginSearchOutcome found = Search(run);
  EXPECT_FALSE(found.bound);
  EXPECT_EQ(out.str(), std::string("\tERROR - Could not open dll\n\tERROR - Invalid Firmware File\n") +
                           "\tERROR - Could not find quilldll_fnGetConfigInstructions " + kMissingSymbolError +
                           "\n\tERROR - Invalid Firmware File\n");
  // The code of the later failure replaces UPD_err_cannot_open_library from the first file,
  // although the console keeps the messages of both.
  EXPECT_EQ(found.failure, UPD_err_library_function_missing);
  ExpectPackageUntouched();
}

// The package build's run log gets the code of a failed binding on the spot
// (a load failure) or at the binding's end (a missing export), and a later
// file that binds logs the code left behind once more.
TEST_F(PluginSearchTest, TheRunLogOfThePackageBuild) {
  // The last two cases have two identical entries from a single failure: one when the first file
  // fails, and one when the second file binds while the code is still set.
  const struct {
    const char* label;
    std::vector<std::string> files;  // "junk" is no library, the rest variants
    std::vector<std::string> log;
  } cases[] = {
      {"bound at once", {testplugins::kValid}, {}},
      {"no library", {"junk"}, {"ERROR: Cannot open library."}},
      {"a missing export", {testplugins::kNoExport6}, {"ERROR: Cannot find library function."}},
      {"no library, then bound",
       {"junk", testplugins::kValid},
       {"ERROR: Cannot open library.", "ERROR: Cannot open library."}},
      {"a missing export, then bound",
       {testplugins::kNoExport6, testplugins::kValid},
       {"ERROR: Cannot find library function.", "ERROR: Cannot find library function."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform::FakeServices folder;
    testplugins::SortedListing files(folder.files());
    folder.UseFiles(files);
    std::ostringstream text;
    Channels ch(text.rdbuf());
    RunContext r(folder.services(), ch);
    r.settings.packageMode = true;
    r.settings.runLogEnabled = true;
    r.settings.runLogPath = folder.workFolder().PathOf("run.log");
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      // The index in front keeps the sorted listing in the order of the case's file list, which
      // decides whether the failure comes before the file that binds.
      const std::string name = PluginFileName(std::to_string(i) + c.files[i]);
      if (c.files[i] == "junk") {
        ASSERT_TRUE(folder.workFolder().WriteFile(name, "not a library"));
      } else {
        ASSERT_TRUE(testplugins::CopyPlugin(c.files[i], folder.folder(), name));
      }
    }
    (void)Search(r);
    std::string expected;
    for (const std::string& entry : c.log) expected += "[QUILL] " + entry + "\r\n";
    std::string log;
    const bool written = folder.workFolder().ReadFile("run.log", &log);
    // Without an entry the log file must not exist at all; creating an empty one would fail here.
    EXPECT_EQ(written, !c.log.empty());
    EXPECT_EQ(log, expected);
  }
}

TEST_F(PluginSearchTest, TheSamplePluginDeliversTheNewerUsbSample) {
  Copy(testplugins::kSample, "sample");
  const PluginSearchOutcome found = Search(run);
  ASSERT_TRUE(found.bound);
  // The expected values come from the sample generator, so a change to the sample's recipe must
  // reach the plug-in too or this test fails.
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const DeviceProfile& p = run.packageProfile;
  EXPECT_EQ(p.vendorId, image.recipe.vendorId);
  EXPECT_EQ(p.productId, image.recipe.productId);
  EXPECT_EQ(p.i2cDevice, 0);
  EXPECT_EQ(p.reportId, 7);
  EXPECT_EQ(p.versionMajor, image.recipe.versionMajor);
  EXPECT_EQ(p.versionMinor, image.recipe.versionMinor);
  EXPECT_EQ(p.compatibleFirmwareIds, (std::vector<std::uint16_t>{sim::kOlderSampleMinor}));
  EXPECT_EQ(p.firmwareLines, SplitTextLines(image.IntelHex()));
  ASSERT_EQ(p.configInstructions.size(), 3u);
  // The two destinations fit together: 0x0800FC00 plus 480 (0x1E0) is 0x0800FDE0, the destination
  // of the next instruction. Changing one of these numbers means checking the others.
  EXPECT_EQ(p.configInstructions[1].destinationAddress, 0x0800FC00u);
  EXPECT_EQ(p.configInstructions[1].value, 480);
  EXPECT_EQ(p.configInstructions[2].destinationAddress, 0x0800FDE0u);
  EXPECT_EQ(p.configInstructions[2].value, 512);
}

// Exports for the fake loader, which record how they are called.
struct Calls {
  std::vector<std::string> log;
  // The module handles given to the firmware and instruction exports, one entry per call, so two
  // full text exchanges leave four.
  std::vector<void*> textModules;
  std::vector<bool> idArrayNull;
  // Written to the count on both ID calls, whatever the caller passed in. FakeIds never fills the
  // array, so a positive count would leave its contents to the caller.
  std::int32_t idCount = 0;
  // Announced size in bytes, with the terminating zero, and also the number of bytes copied.
  // Without fillFirmware it must not exceed 12, the size of the record text and its zero, or
  // FakeFirmware reads past the literal.
  std::int32_t firmwareSize = 0;
  bool fillFirmware = false;  // fill the whole buffer with text, no line end
};
// Global because the exports are plain functions with no argument through which a test could pass
// its own record. It outlives a test, so it has to be reset before each binding that is to be
// checked.
Calls calls;

int FakeHid(std::uint16_t* v, std::uint16_t* p) {
  calls.log.push_back("hid");
  *v = 1;
  *p = 2;
  return 0;
}
// Succeeds without writing its outputs, so the binding must not hand on variables it has not
// initialized.
int FakeI2c(std::uint8_t*, std::uint8_t*, std::uint16_t*, std::uint8_t*) {
  calls.log.push_back("i2c");
  return 0;
}
int FakeInfo(std::uint8_t* a, std::uint8_t* b) {
  calls.log.push_back("info");
  *a = 3;
  *b = 4;
  return 0;
}
int FakeIds(std::int32_t* count, std::uint16_t* ids) {
  calls.log.push_back("ids");
  calls.idArrayNull.push_back(ids == nullptr);
  *count = calls.idCount;
  return 0;
}
int FakeFirmware(std::int32_t* size, char* buffer, GleamModuleHandle module) {
  calls.log.push_back("firmware");
  calls.textModules.push_back(module);
  *size = calls.firmwareSize;
  // The fill leaves no terminating zero and no line end, so the text becomes a single line as long
  // as the buffer. The line made from it then needs about as much memory again.
  if (buffer != nullptr && calls.fillFirmware) {
    std::memset(buffer, 'A', static_cast<std::size_t>(calls.firmwareSize));
  } else if (buffer != nullptr) {
    std::memcpy(buffer, ":00000001FF", static_cast<std::size_t>(calls.firmwareSize));
  }
  return 0;
}
int FakeInstructions(std::int32_t* size, char* buffer, GleamModuleHandle module) {
  calls.log.push_back("instructions");
  calls.textModules.push_back(module);
  *size = buffer == nullptr ? 6 : *size;
  // Six bytes are the five characters of "1,2,s" and the zero, matching the size announced when
  // the buffer is null.
  if (buffer != nullptr) std::memcpy(buffer, "1,2,s", 6);
  return 0;
}

class FakeLoaderTest : public ::testing::Test {
 protected:
  // Resets the global record first, since the test before may have left calls in it, and puts the
  // fake loader in place of the one the run would use.
  FakeLoaderTest() : channels(out.rdbuf()), run(fake.services(), channels) {
    calls = Calls();
    fake.UseLibraries(libraries);
  }

  // The casts to void* remove any type check, so each fake must keep exactly the signature the
  // public header declares for that export; a mismatch would compile and then fail when called.
  std::map<std::string, void*> AllSix() {
    return {{"quilldll_fnGetHIDDeviceInfo", reinterpret_cast<void*>(&FakeHid)},
            {"quilldll_fnGetI2CDeviceInfo", reinterpret_cast<void*>(&FakeI2c)},
            {"quilldll_fnGetFirmwareInfo", reinterpret_cast<void*>(&FakeInfo)},
            {"quilldll_fnGetCompatibleFirmIDs", reinterpret_cast<void*>(&FakeIds)},
            {"quilldll_fnGetFirmware", reinterpret_cast<void*>(&FakeFirmware)},
            {"quilldll_fnGetConfigInstructions", reinterpret_cast<void*>(&FakeInstructions)}};
  }

  platform::FakeServices fake;
  platform::FakeLibraries libraries;
  std::ostringstream out;
  Channels channels;
  RunContext run;
};

TEST_F(FakeLoaderTest, ExportsAreCalledInOrderWithTheLoadedHandleAndTheLibraryIsUnloaded) {
  libraries.Add("lib", AllSix());
  calls.idCount = 0;        // no IDs: the second call gets a null array
  calls.firmwareSize = 12;  // ":00000001FF" and its zero
  DeviceProfile profile;
  ASSERT_EQ(Bind(run, profile, "lib"), UPD_err_none);
  // Count and text exports are called twice, first without a buffer to learn the size and then to
  // fill it. The ID export gets its second call even when it announced none.
  EXPECT_EQ(calls.log, (std::vector<std::string>{"hid", "i2c", "info", "ids", "ids", "firmware", "firmware",
                                                 "instructions", "instructions"}));
  EXPECT_EQ(calls.idArrayNull, (std::vector<bool>{true, true}));
  ASSERT_EQ(calls.textModules.size(), 4u);
  for (void* module : calls.textModules) EXPECT_NE(module, nullptr);
  // The same handle must reach both text exports on both calls: a plug-in may compare it with its
  // own, as the C test plug-in does, and give no text if it differs.
  for (void* module : calls.textModules) EXPECT_EQ(module, calls.textModules[0]);
  // The library is already unloaded when the profile is checked below, so the lines in it must be
  // copies and not pointers into the plug-in.
  EXPECT_EQ(libraries.openCount, 0);
  EXPECT_TRUE(profile.compatibleFirmwareIds.empty());
  EXPECT_EQ(profile.firmwareLines, (std::vector<std::string>{":00000001FF"}));
  EXPECT_EQ(profile.configInstructionLines, (std::vector<std::string>{"1,2,s"}));
  EXPECT_EQ(profile.filledByPlugin, 1);
}

TEST_F(FakeLoaderTest, ASizeOfZeroOrLessMeansNoSecondCall) {
  libraries.Add("lib", AllSix());
  for (const std::int32_t size : {0, -1}) {
    SCOPED_TRACE(size);
    calls = Calls();
    calls.firmwareSize = size;
    calls.idCount = -3;
    DeviceProfile profile;
    // A firmware size of 0 or -1 is no failure: the binding succeeds with no lines. Only
    // "firmware" appears once in the log; the IDs are still asked twice, even with a count of -3.
    ASSERT_EQ(Bind(run, profile, "lib"), UPD_err_none);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"hid", "i2c", "info", "ids", "ids", "firmware", "instructions",
                                                   "instructions"}));
    EXPECT_TRUE(profile.firmwareLines.empty());
    EXPECT_TRUE(profile.compatibleFirmwareIds.empty());
  }
}

TEST_F(FakeLoaderTest, AMissingExportStopsTheLookupsAndUnloads) {
  auto symbols = AllSix();
  symbols.erase("quilldll_fnGetFirmware");
  libraries.Add("lib", symbols);
  DeviceProfile profile;
  EXPECT_EQ(Bind(run, profile, "lib"), UPD_err_library_function_missing);
  // Lookup and call alternate, so the exports before the missing one have already run. The last
  // lookup is the missing name itself, which shows that the sixth export is not even looked for.
  EXPECT_EQ(calls.log, (std::vector<std::string>{"hid", "i2c", "info", "ids", "ids"}));
  EXPECT_EQ(libraries.lookups.back(), "quilldll_fnGetFirmware");
  EXPECT_EQ(libraries.openCount, 0);
  // The mark stays 0 on failure, so a caller can tell this profile, which may be partly filled,
  // from a complete one.
  EXPECT_EQ(profile.filledByPlugin, 0);
}

#ifndef _WIN32
// What the listing shows to be no regular file, a FIFO, fails as a file
// that cannot be loaded, without reaching the loader, and the next file is
// taken.
TEST_F(FakeLoaderTest, AFifoMatchingThePatternFailsAsAFileThatCannotBeLoaded) {
  ASSERT_EQ(mkfifo(fake.files().PathOf(PluginFileName("a")).c_str(), 0600), 0);
  fake.workFolder().WriteFile(PluginFileName("b"), "");
  testplugins::SortedListing sorted(fake.files());
  fake.UseFiles(sorted);
  // The FIFO is registered with a full set of exports, so it would bind if its path reached the
  // loader. That matters because opening a FIFO for reading can block until a writer appears.
  libraries.Add(fake.files().PathOf(PluginFileName("a")), AllSix());
  libraries.Add(fake.files().PathOf(PluginFileName("b")), AllSix());
  const PluginSearchOutcome found = Search(run);
  ASSERT_TRUE(found.bound);
  EXPECT_EQ(libraries.loadAttempts, (std::vector<std::string>{fake.files().PathOf(PluginFileName("b"))}));
  EXPECT_EQ(out.str(), "\tERROR - Could not open dll\n\tERROR - Invalid Firmware File\n");
  EXPECT_EQ(found.failure, UPD_err_cannot_open_library);
  EXPECT_EQ(run.packageProfile.pluginFile, PluginFileName("b"));
}
#endif

// A firmware text too large for the memory at hand fails the binding with
// the code of a buffer that cannot be had, whether the buffer itself or the
// lines made of it are what does not fit; the program goes on.
TEST_F(FakeLoaderTest, ATextLargerThanTheMemoryAtHandFailsTheBinding) {
  if (!testsupport::kMemoryLimitSupported) GTEST_SKIP() << "needs Linux address-space limits, without the sanitizer";
  libraries.Add("lib", AllSix());
  // Against the limit of 64 MiB, the first size asks for almost 2 GiB and fails at once. The
  // second, 40 MiB, fits once, but the line made from it would bring the total to 80 MiB.
  const std::int32_t sizes[] = {0x7FFFFFFF, 40 << 20};  // no room for the buffer; room for the buffer only
  for (const std::int32_t size : sizes) {
    SCOPED_TRACE(size);
    calls = Calls();
    calls.firmwareSize = size;
    calls.fillFirmware = true;
    // The lambda reports through its exit status, one number for each way to go wrong: 1 for a
    // binding that succeeded, 2 for the wrong code, 3 for lines left in the profile or a library
    // still loaded.
    const std::optional<int> status = testsupport::ExitStatusWithMemoryLimit(64u << 20, [&] {
      DeviceProfile profile;
      const ResultCode failure = Bind(run, profile, "lib");
      if (failure == UPD_err_none) return 1;
      if (failure != UPD_err_library_function_missing) return 2;
      if (!profile.firmwareLines.empty() || libraries.openCount != 0) return 3;
      return 0;
    });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << "-1: the failed allocation ended the process";
  }
}

// A file the loader refuses to trust is passed over as if it were not
// there: nothing on standard output, no code, no run-log entry, and the
// search goes on with the next file. Standard error names it, says why and
// how to make it trusted.
TEST_F(FakeLoaderTest, AFileTheLoaderDoesNotTrustIsPassedOverAsIfItWereNotThere) {
  const std::string a = PluginFileName("a");
  // For an untrusted file and for a link, advice is added after the loader's reason. The
  // kCannotVerify message ends with the reason itself, which already carries its remedy.
  const struct {
    const char* label;
    platform::LoadRefusal why;
    const char* reason;
    std::string errors;
  } refusals[] = {
      {"another user's", platform::LoadRefusal::kUntrusted, "it belongs to another user (uid 65534)",
       "not loading the plug-in " + a +
           ": it belongs to another user (uid 65534): only plug-ins of root or of the running user that no other "
           "user may write are loaded (chown root " +
           a + ", chmod go-w " + a + ")\n"},
      {"a link", platform::LoadRefusal::kNotRegularFile, "it is a symbolic link, which is not followed",
       "not loading the plug-in " + a +
           ": it is a symbolic link, which is not followed: only a regular file is loaded as a plug-in, never what a "
           "link points to\n"},
      {"no /proc", platform::LoadRefusal::kCannotVerify, "/proc/self/fd is not there: (mount /proc)",
       "not loading the plug-in " + a + ": /proc/self/fd is not there: (mount /proc)\n"},
  };
  const struct {
    const char* label;
    bool nextBinds;  // the next file binds; otherwise it cannot be loaded
    std::string console;
    ResultCode failure;
  } nexts[] = {
      {"then a file that binds", true, "", UPD_err_none},
      {"then a file that cannot be loaded", false, "\tERROR - Could not open dll\n\tERROR - Invalid Firmware File\n",
       UPD_err_cannot_open_library},
  };
  for (const auto& refusal : refusals) {
    for (const auto& next : nexts) {
      SCOPED_TRACE(std::string(refusal.label) + ", " + next.label);
      platform::FakeServices folder;
      testplugins::SortedListing files(folder.files());
      folder.UseFiles(files);
      platform::FakeLibraries loader;
      folder.UseLibraries(loader);
      std::ostringstream text;
      std::ostringstream errors;
      // Standard error has its own buffer, so the test can show that the refusal appears there and
      // leaves the console text as if the file were absent.
      Channels ch(text.rdbuf(), nullptr, errors.rdbuf());
      RunContext r(folder.services(), ch);
      r.settings.packageMode = true;
      r.settings.runLogEnabled = true;
      r.settings.runLogPath = folder.workFolder().PathOf("run.log");
      ASSERT_TRUE(folder.workFolder().WriteFile(a, ""));
      ASSERT_TRUE(folder.workFolder().WriteFile(PluginFileName("b"), ""));
      // The refused file also has a full set of exports, so it would bind if the refusal were
      // ignored.
      loader.Add(folder.files().PathOf(a), AllSix());
      loader.Refuse(folder.files().PathOf(a), refusal.why, refusal.reason);
      // Without this registration "b" exists in the folder but is unknown to the fake loader,
      // which makes it the file that cannot be loaded.
      if (next.nextBinds) loader.Add(folder.files().PathOf(PluginFileName("b")), AllSix());
      calls = Calls();

      const PluginSearchOutcome found = Search(r);

      EXPECT_EQ(found.bound, next.nextBinds);
      EXPECT_EQ(found.failure, next.failure);
      EXPECT_EQ(text.str(), next.console);
      EXPECT_EQ(errors.str(), refusal.errors);
      // Both paths are attempted: the refusal is the loader's own answer, unlike the FIFO, which
      // is turned away before the loader is asked.
      EXPECT_EQ(loader.loadAttempts,
                (std::vector<std::string>{folder.files().PathOf(a), folder.files().PathOf(PluginFileName("b"))}));
      EXPECT_EQ(r.packageProfile.pluginFile, next.nextBinds ? PluginFileName("b") : "");
      std::string log;
      const bool logged = folder.workFolder().ReadFile("run.log", &log);
      // When the next file binds there is no log at all. A failed first file would have left two
      // entries here, so this is what separates a file passed over from one that failed.
      EXPECT_EQ(logged, !next.nextBinds) << log;
      if (logged) {
        EXPECT_EQ(log, "[QUILL] ERROR: Cannot open library.\r\n");
      }
    }
  }
}

// A loader failure that is no refusal of trust stays what it always was.
TEST_F(FakeLoaderTest, ALibraryTheLoaderCannotLoadIsStillAFailedBinding) {
  libraries.Refuse("lib", platform::LoadRefusal::kCannotLoad, "invalid ELF header");
  DeviceProfile profile;
  PluginPassedOver passedOver;
  EXPECT_EQ(BindFirmwarePlugin(run.sys.libraries, RunLog(run.settings, run.sys.records, run.sys.clock),
                               run.out.console(), run.outcome.code, profile, "lib", &passedOver),
            UPD_err_cannot_open_library);
  // This field is how the search tells the two outcomes apart: kNone means an ordinary failure,
  // which is reported and sets the code, while a refusal of trust makes it move on silently.
  EXPECT_EQ(passedOver.why, platform::LoadRefusal::kNone);
  EXPECT_EQ(out.str(), "\tERROR - Could not open dll\n");
}

TEST_F(FakeLoaderTest, TheSearchLoadsEachFileByItsPathInTheWorkingFolderAndStopsAtTheFirstBound) {
  fake.workFolder().WriteFile(PluginFileName("a"), "");
  fake.workFolder().WriteFile(PluginFileName("b"), "");
  testplugins::SortedListing sorted(fake.files());
  fake.UseFiles(sorted);
  // The files on disk are empty; only their names matter to the listing, and the fake loader finds
  // the exports by full path. A search that passed the bare file name would not match.
  libraries.Add(fake.files().PathOf(PluginFileName("a")), AllSix());
  libraries.Add(fake.files().PathOf(PluginFileName("b")), AllSix());
  const PluginSearchOutcome found = Search(run);
  ASSERT_TRUE(found.bound);
  // "b" is not even attempted once "a" has bound, so a later plug-in gets no chance to run code
  // while loading.
  EXPECT_EQ(libraries.loadAttempts, (std::vector<std::string>{fake.files().PathOf(PluginFileName("a"))}));
  EXPECT_EQ(run.packageProfile.pluginFile, PluginFileName("a"));
}

}  // namespace
}  // namespace gleam
