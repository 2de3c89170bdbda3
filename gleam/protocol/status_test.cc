/*
 * Pins the status and last-error queries down to their exact text, results, sleeps and read
 * counts. ScriptedRig serves fixed status bytes after a chosen number of failing reads, which
 * suits byte-level cases; SimRig connects to an emulated touchpad with modes, injected faults and
 * a reaction to commands. Both capture the output and record the sleeps, so the retry loop can be
 * checked attempt by attempt. Output and counts accumulate in a rig, which is why table-driven
 * tests build a new one for each case.
 */
#include "gleam/protocol/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "sim/platform_error.h"
#include "tests/support/protocol_test_rig.h"

namespace gleam {
namespace {

using testing::ScriptedRig;
using testing::SimRig;

// The names are spelled out here rather than taken from the table, so that a swapped or missing
// entry fails the test.
TEST(DeviceErrorName, NamesTheThirteenCodesAndNothingElse) {
  EXPECT_STREQ(DeviceErrorName(0), "NV_err_none");
  EXPECT_STREQ(DeviceErrorName(1), "NV_err_not_initialized");
  EXPECT_STREQ(DeviceErrorName(2), "NV_err_sector_out_of_range");
  EXPECT_STREQ(DeviceErrorName(3), "NV_err_offset_out_of_range");
  EXPECT_STREQ(DeviceErrorName(4), "NV_err_null_ptr");
  EXPECT_STREQ(DeviceErrorName(5), "NV_err_timeout");
  EXPECT_STREQ(DeviceErrorName(6), "NV_err_unknown");
  EXPECT_STREQ(DeviceErrorName(7), "NV_err_no_recent_image");
  EXPECT_STREQ(DeviceErrorName(8), "NV_err_access_violation");
  EXPECT_STREQ(DeviceErrorName(9), "NV_err_protection_violation");
  EXPECT_STREQ(DeviceErrorName(10), "NV_err_misaligned_address");
  EXPECT_STREQ(DeviceErrorName(11), "NV_err_cmd_unknown");
  EXPECT_STREQ(DeviceErrorName(12), "NV_err_chksum_mismatch");
  // 13 is the first code past the table, 255 the largest a status byte can hold, and 0xFFFFFFFF
  // the largest the parameter can hold.
  for (std::uint32_t code : {13u, 200u, 255u, 0xFFFFFFFFu}) {
    const std::string name = DeviceErrorName(code);
    EXPECT_EQ(name, "unknown error code") << code;
    EXPECT_EQ(name.find("NV_err_"), std::string::npos);
  }
}

// The verbose print of one answer, from "Getting Bootloader status" on.
std::string StatusPrint(const std::vector<std::string>& lines) {
  // The two dots have different sources: the first ends the heading, the second is the mark of a
  // single read attempt. The helper therefore fits only answers that arrive on the first read.
  std::string s = "\nGetting Bootloader status. . Done\nStatus...\n";
  for (const std::string& line : lines) s += line + "\n";
  return s;
}

// Each case feeds the five status bytes in order: two for the sentinel, then version, last error
// and flags. The whole print is compared, so a change in spacing, padding or spelling shows up,
// including the spelling "Aquired".
TEST(BL_GetStatus, PrintsTheStatusBlock) {
  struct Case {
    std::string name;
    std::uint8_t bytes[5];
    std::int32_t result;
    std::vector<std::string> print;
  };
  // The flag bytes are chosen to separate the bits. 0x22 sets bits 1 and 5, giving active image
  // "None" and force; 0xC4 sets bit 2 for "None" again, plus bits 6 and 7, which no line of the
  // print reports. Error 0x0D is 13, the first code without a name, and the bytes 0x12, 0x34
  // printing as 1234 show that the first byte is the high one.
  const std::vector<Case> cases = {
      {"bootloader, flags 0x19",
       {0x5A, 0xC3, 0x02, 0x00, 0x19},
       1,
       {"Sentinel: 5AC3 (Valid - Aquired via Bootloader Access)", "Version: 0x02", "LastError: 0x00(NV_err_none)",
        "Flags: 0x19", "  Image Layout: Dual", "  Active Image: 0", "  Busy: True", "  Image Valid: True",
        "  Force: False"}},
      {"running firmware, flags 0x19",
       {0xC3, 0x5A, 0x02, 0x00, 0x19},
       0,
       {"Sentinel: C35A (Valid - Aquired via Image Access)", "Version: 0x02", "LastError: 0x00(NV_err_none)",
        "Flags: 0x19", "  Image Layout: Dual", "  Active Image: 0", "  Busy: True", "  Image Valid: True",
        "  Force: False"}},
      {"all zeros",
       {0x00, 0x00, 0x00, 0x00, 0x00},
       0,
       {"Sentinel: 0000 (INVALID SENTINEL VALUE)", "Version: 0x00", "LastError: 0x00(NV_err_none)", "Flags: 0x00",
        "  Image Layout: Single", "  Active Image: 0", "  Busy: False", "  Image Valid: False", "  Force: False"}},
      {"checksum mismatch, active image bit 1, force",
       {0x5A, 0xC3, 0x0A, 0x0C, 0x22},
       1,
       {"Sentinel: 5AC3 (Valid - Aquired via Bootloader Access)", "Version: 0x0A",
        "LastError: 0x0C(NV_err_chksum_mismatch)", "Flags: 0x22", "  Image Layout: Single", "  Active Image: None",
        "  Busy: False", "  Image Valid: False", "  Force: True"}},
      {"code above the table, active image bit 2",
       {0x12, 0x34, 0xFF, 0x0D, 0xC4},
       0,
       {"Sentinel: 1234 (INVALID SENTINEL VALUE)", "Version: 0xFF", "LastError: 0x0D(unknown error code)",
        "Flags: 0xC4", "  Image Layout: Single", "  Active Image: None", "  Busy: False", "  Image Valid: False",
        "  Force: False"}},
  };
  for (const Case& c : cases) {
    ScriptedRig rig;
    rig.SetStatus(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], c.bytes[4]);
    // No status byte can give -7, so the check below proves that the version was stored, even for
    // an invalid sentinel.
    std::int32_t version = -7;
    EXPECT_EQ(BL_GetStatus(rig.dev, &version), c.result) << c.name;
    EXPECT_EQ(version, c.bytes[2]) << c.name;
    EXPECT_EQ(rig.out.Text(), StatusPrint(c.print)) << c.name;
    EXPECT_TRUE(rig.backend.written.empty()) << c.name << ": a status query writes nothing";
    // One entry of 10 ms means one attempt: the wait happens even when the first read succeeds.
    EXPECT_EQ(rig.clock.sleeps(), std::vector<std::uint32_t>{10}) << c.name;
  }
}

// The default rig answers as running firmware and the second one as bootloader, so the same query
// must return 0 and then 1. Only parts of the text are checked, since the exact print is covered
// by the scripted cases.
TEST(BL_GetStatus, ReadsTheEmulatedTouchpadInBothModes) {
  SimRig firmware;
  ASSERT_TRUE(firmware.connected);
  std::int32_t version = 0;
  EXPECT_EQ(BL_GetStatus(firmware.dev, &version), 0);
  EXPECT_EQ(version, sim::kDefaultBootloaderVersion);
  EXPECT_NE(firmware.out.Text().find("Sentinel: C35A (Valid - Aquired via Image Access)\n"), std::string::npos);

  sim::TouchpadSettings settings = SimRig::InBootloader();
  settings.bootloaderVersion = 2;
  settings.dualLayout = true;
  SimRig bootloader(settings);
  ASSERT_TRUE(bootloader.connected);
  EXPECT_EQ(BL_GetStatus(bootloader.dev, &version), 1);
  EXPECT_EQ(version, 2);
  const std::string text = bootloader.out.Text();
  EXPECT_NE(text.find("Sentinel: 5AC3 (Valid - Aquired via Bootloader Access)\nVersion: 0x02\n"), std::string::npos);
  EXPECT_NE(text.find("  Image Layout: Dual\n"), std::string::npos);
}

// The verbose channel ends up with the console's flags, precision, width and
// fill, whatever it had before.
TEST(BL_GetStatus, VerboseTakesTheConsolesNumberFormatting) {
  ScriptedRig rig;
  rig.SetStatus(0x5A, 0xC3, 0x04, 0x00, 0x10);
  std::ostream& console = rig.out.channels.console();
  std::ostream& verbose = rig.out.channels.verbose();
  // Console and verbose get different bases, signs and fills, so a value that was merely left
  // alone cannot pass for one that was copied. The width of 9 stays pending because nothing is
  // printed to the console before the query reads it.
  console << std::dec << std::showpos << std::setprecision(3) << std::setfill('*');
  console.width(9);
  verbose << std::oct << std::noshowpos << std::setfill('#');
  const std::ios::fmtflags consoleFlags = console.flags();

  std::int32_t version = 0;
  // Besides being the result under test, success is a precondition here: the formatting is taken
  // over only after a good read, and the failing paths return before it.
  ASSERT_EQ(BL_GetStatus(rig.dev, &version), 1);
  EXPECT_EQ(verbose.flags(), consoleFlags);
  EXPECT_EQ(verbose.precision(), 3);
  EXPECT_EQ(verbose.width(), 9);
  EXPECT_EQ(verbose.fill(), '*');
  EXPECT_EQ(console.flags(), consoleFlags);
}

TEST(BL_GetStatus, EveryReadFailing) {
  SimRig rig;
  ASSERT_TRUE(rig.connected);
  // The fault has to outlast the loop; the count of 100 reads below confirms that no attempt got
  // through.
  rig.touchpad->settings().faults.failGetFeature = {1, 1000};
  // Shows that the failure message does not choose a base itself: the error number comes out in
  // the hexadecimal set here.
  rig.out.channels.verbose() << std::hex;
  std::int32_t version = 55;
  EXPECT_EQ(BL_GetStatus(rig.dev, &version), -1);
  // A failed query must leave the caller's old version in place.
  EXPECT_EQ(version, 55);
  EXPECT_EQ(rig.touchpad->counters().getFeatures, 100u);
  EXPECT_EQ(rig.clock.totalSleptMs(), 1000u);

  // The last error of the failed read, in the verbose channel's base.
  sim::SetPlatformError(EIO);
  // The expected number comes from the same platform call the loop uses, so the test need not know
  // which value the platform gives for EIO.
  std::ostringstream value;
  value << std::hex << std::uppercase << platform::LastErrorValue();
  std::string dots;
  for (int i = 0; i < 100; ++i) dots += ". ";
  EXPECT_EQ(rig.out.Text(), "\nGetting Bootloader status. " + dots +
                                "Unable to Get Bootloader Status\n\n"
                                "\nBootloader status: ReportLink1.ReadFeatureReport Error: " +
                                value.str() + "\n");
}

TEST(BL_GetStatus, SucceedsOnTheLastOfTheHundredAttempts) {
  ScriptedRig rig;
  rig.SetStatus(0x5A, 0xC3, 0x03, 0x00, 0x00);
  // With 99 failures the read at attempt index 99 is the hundredth and last, so a loop one attempt
  // shorter would return -1.
  rig.backend.failingReads = 99;
  std::int32_t version = 0;
  EXPECT_EQ(BL_GetStatus(rig.dev, &version), 1);
  EXPECT_EQ(version, 3);
  EXPECT_EQ(rig.backend.reads, 100);
  std::string dots;
  for (int i = 0; i < 100; ++i) dots += ". ";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check; the printed fields after it are left out.
  EXPECT_EQ(rig.out.Text().rfind("\nGetting Bootloader status. " + dots + "Done\nStatus...\n", 0), 0u);
}

TEST(BL_GetStatus, WithoutALinkDoesNothing) {
  ScriptedRig rig;
  rig.dev.link = nullptr;
  std::int32_t version = 9;
  // The same missing link gives -2 from one query and -1 from the other, so callers cannot share
  // one check. Both return before any print, sleep or read.
  EXPECT_EQ(BL_GetStatus(rig.dev, &version), -2);
  EXPECT_EQ(version, 9);
  EXPECT_EQ(BL_GetLastError(rig.dev), -1);
  EXPECT_EQ(rig.out.Text(), "");
  EXPECT_EQ(rig.backend.reads, 0);
  EXPECT_TRUE(rig.clock.sleeps().empty());
}

TEST(BL_GetLastError, ReturnsTheCodeOfAValidAnswer) {
  struct Case {
    std::uint8_t s1, s2, code;
    std::int32_t result;
  };
  // Both valid sentinels are accepted. 0xFF must come back as 255 rather than -1, which would read
  // as a failed query. The pair 0x5A, 0x5A takes a byte from each valid sentinel and is still
  // refused, whatever its error code.
  for (const Case& c : std::vector<Case>{{0x5A, 0xC3, 0x00, 0},
                                         {0x5A, 0xC3, 0x0C, 12},
                                         {0xC3, 0x5A, 0x0B, 11},
                                         {0xC3, 0x5A, 0xFF, 255},
                                         {0x00, 0x00, 0x00, -2},
                                         {0x5A, 0x5A, 0x03, -2}}) {
    ScriptedRig rig;
    rig.SetStatus(c.s1, c.s2, 4, c.code, 0);
    EXPECT_EQ(BL_GetLastError(rig.dev), c.result) << int(c.s1) << " " << int(c.s2) << " " << int(c.code);
    EXPECT_EQ(rig.out.Text(), ". Done\n");
    EXPECT_TRUE(rig.backend.written.empty());
  }
}

TEST(BL_GetLastError, SeesTheEmulatedFirmwareRefuseAnUnknownCommand) {
  SimRig rig;
  ASSERT_TRUE(rig.connected);
  // Establishes that no error is pending, so the code seen after the write can only come from that
  // write. The query itself sends nothing and therefore cannot disturb the device's last error.
  EXPECT_EQ(BL_GetLastError(rig.dev), 0);
  FeatureReport flush{};
  EncodeFlush(flush, 7);
  ASSERT_EQ(rig.link.WriteFeatureReport(flush.data(), 531), 0);
  EXPECT_EQ(BL_GetLastError(rig.dev), sim::nv::kCmdUnknown);
}

TEST(BL_GetLastError, EveryReadFailing) {
  SimRig rig;
  ASSERT_TRUE(rig.connected);
  rig.touchpad->settings().faults.failGetFeature = {1, 1000};
  rig.out.channels.verbose() << std::hex;  // attempt numbers are decimal all the same
  EXPECT_EQ(BL_GetLastError(rig.dev), -1);
  EXPECT_GE(rig.clock.totalSleptMs(), 1000u);
  EXPECT_EQ(rig.clock.sleeps().size(), 100u);
  std::string expected;
  // Numbering starts at 0 and no line feed follows a number, so the next dot, or the final message
  // after 99, is joined directly to it.
  for (int i = 0; i < 100; ++i) expected += ". \nBL_GetLastError attempt #" + std::to_string(i);
  expected +=
      "Unable to GetLastError from Bootloader\n\n\n  ReportLink1.ReadFeatureReport Error\n\n  BL_GetLastError \n";
  EXPECT_EQ(rig.out.Text(), expected);
}

TEST(BL_GetLastError, RecoversAfterFailedReads) {
  ScriptedRig rig;
  rig.SetStatus(0x5A, 0xC3, 4, 0x05, 0);
  rig.backend.failingReads = 2;
  EXPECT_EQ(BL_GetLastError(rig.dev), 5);
  EXPECT_EQ(rig.out.Text(), ". \nBL_GetLastError attempt #0. \nBL_GetLastError attempt #1. Done\n");
  // Two failures and one success make three waits of 10 ms.
  EXPECT_EQ(rig.clock.totalSleptMs(), 30u);
}

}  // namespace
}  // namespace gleam
