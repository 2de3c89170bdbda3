/*
 * Checks how command-line arguments become TouchpadSimOptions and how those options combine with a
 * touchpad's saved state. The number syntax is tested alone first; then one long command line is
 * followed into the settings, a table of bad ones must fail with a reason, and the help and
 * version texts are compared with the parser. The last two tests turn to saved states:
 * command-line settings are merged into loaded ones, and a Touchpad is saved and reloaded to show
 * from which event its faults count. The tests share no state, so they can run in any order.
 */
#include "sim/touchpad_sim_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/fake/fake_clock.h"
#include "sim/touchpad.h"

namespace sim {
namespace {

TEST(OptionNumber, TakesDecimalAndHexadecimalOnly) {
  // `value` is compared only when `ok` is true; rows that must be refused carry 0 there as a
  // filler.
  struct Case {
    const char* text;
    std::uint64_t max;
    bool ok;
    std::uint64_t value;
  };
  // Rows sit on both sides of a limit: 65535 fits a max of 0xFFFF, 65536 does not. The last three
  // guard the 64-bit edge. 18446744073709551616 is 2^64 and would wrap to 0, and
  // 0x1FFFFFFFFFFFFFFFF would wrap to UINT64_MAX, which is within `max`, so overflow has to be
  // noticed while the digits are added up, not by comparing the final result.
  const Case cases[] = {
      {"0", 0xFFFF, true, 0},
      {"65535", 0xFFFF, true, 65535},
      {"0xFFFF", 0xFFFF, true, 0xFFFF},
      {"0Xfeed", 0xFFFF, true, 0xFEED},
      {"007", 0xFF, true, 7},
      {"0x0", 0xFF, true, 0},
      {"65536", 0xFFFF, false, 0},
      {"0x10000", 0xFFFF, false, 0},
      {"", 0xFFFF, false, 0},
      {"0x", 0xFFFF, false, 0},
      {"-1", 0xFFFF, false, 0},
      {"+1", 0xFFFF, false, 0},
      {" 1", 0xFFFF, false, 0},
      {"1 ", 0xFFFF, false, 0},
      {"12a", 0xFFFF, false, 0},
      {"0xG", 0xFFFF, false, 0},
      {"1e3", 0xFFFF, false, 0},
      {"0x1FFFFFFFFFFFFFFFF", UINT64_MAX, false, 0},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    // Starts at a number no row expects, so a call that returns true without storing a result
    // fails the comparison below.
    std::uint64_t value = 12345;
    EXPECT_EQ(ParseOptionNumber(c.text, c.max, &value), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

bool Parse(const std::vector<std::string>& args, TouchpadSimOptions* options, std::string* error) {
  return ParseTouchpadSimOptions(args, options, error);
}

// --replay cannot join this command line, because it is refused beside --state, --flash-out and
// --log; it has its own test below, as do --help and --version.
TEST(TouchpadSimOptions, EveryOptionReachesTheSettings) {
  TouchpadSimOptions o;
  std::string error;
  // Values come in both forms the parser takes, as the next argument (--vendor-id 0x1234) and
  // after an equals sign (--product-id=0xE001), and in both number bases. Repeating
  // --command-error adds an entry instead of replacing the first.
  ASSERT_TRUE(Parse({"/mnt/x",
                     "--i2c",
                     "--vendor-id",
                     "0x1234",
                     "--product-id=0xE001",
                     "--bootloader-vendor-id",
                     "0x4321",
                     "--bootloader-product-id",
                     "53441",
                     "--bootloader-keeps-ids",
                     "--serial-number",
                     "0xDEADBEEF",
                     "--start-in-bootloader",
                     "--bootloader-version",
                     "3",
                     "--factory-table-size",
                     "0xFFFFFFFF",
                     "--feedconfig1",
                     "0x80",
                     "--dual-layout",
                     "--force-flag",
                     "--invoke-delay-ms",
                     "never",
                     "--reset-delay-ms",
                     "250",
                     "--fail-set-feature",
                     "5",
                     "--fail-get-feature",
                     "7:3",
                     "--bad-checksum-answer",
                     "2",
                     "--wrong-address-answer",
                     "3",
                     "--wrong-length-answer",
                     "4:2",
                     "--command-error",
                     "validate:NV_err_chksum_mismatch",
                     "--command-error",
                     "0x05:9:2:3",
                     "--vanish-after",
                     "40",
                     "--ignore-invoke",
                     "--decoy-same-ids",
                     "--decoy-other-ids",
                     "0x1111:0x2222@7",
                     "--decoy-vendor-collection",
                     "0x3333:0x4444",
                     "--touchpad-node",
                     "11",
                     "--state",
                     "s.state",
                     "--flash-out",
                     "f.hex",
                     "--log",
                     "x.log",
                     "--verbose"},
                    &o, &error))
      << error;
  const TouchpadSettings& s = o.settings;
  EXPECT_EQ(o.mountDir, "/mnt/x");
  EXPECT_EQ(s.variant, Variant::kI2c);
  EXPECT_EQ(s.firmwareVendorId, 0x1234);
  EXPECT_EQ(s.firmwareProductId, 0xE001);
  EXPECT_EQ(s.bootloaderVendorId, 0x4321);
  // Given in decimal above: 53441 is 0xD0C1.
  EXPECT_EQ(s.bootloaderProductId, 0xD0C1);
  EXPECT_TRUE(s.bootloaderKeepsFirmwareIds);
  EXPECT_EQ(s.serialNumber, 0xDEADBEEFu);
  EXPECT_TRUE(s.startInBootloader);
  EXPECT_EQ(s.bootloaderVersion, 3);
  EXPECT_EQ(s.factoryTableSize, 0xFFFFFFFFu);
  ASSERT_TRUE(s.feedConfig1.has_value());
  EXPECT_EQ(*s.feedConfig1, 0x80);
  EXPECT_TRUE(s.dualLayout);
  EXPECT_TRUE(s.force);
  // The word `never` is stored as kNever in the same field that otherwise holds a number of
  // milliseconds.
  EXPECT_EQ(s.invokeDelayMs, kNever);
  EXPECT_EQ(s.resetDelayMs, 250u);
  EXPECT_EQ(s.faults.failSetFeature.first, 5u);
  // A fault given as a single number covers one event: `5` becomes first 5, count 1. After a colon
  // comes the count, so `7:3` below covers three gets: 7, 8 and 9.
  EXPECT_EQ(s.faults.failSetFeature.count, 1u);
  EXPECT_EQ(s.faults.failGetFeature.first, 7u);
  EXPECT_EQ(s.faults.failGetFeature.count, 3u);
  EXPECT_EQ(s.faults.badChecksumAnswer.first, 2u);
  EXPECT_EQ(s.faults.wrongAddressAnswer.first, 3u);
  EXPECT_EQ(s.faults.wrongLengthAnswer.first, 4u);
  EXPECT_EQ(s.faults.wrongLengthAnswer.count, 2u);
  ASSERT_EQ(s.faults.commandErrors.size(), 2u);
  // Commands and errors can be given by name or by number. The first entry uses names; the second,
  // `0x05:9:2:3`, is command 5, error 9, first 2 and count 3, which covers the second to the
  // fourth occurrence.
  EXPECT_EQ(s.faults.commandErrors[0].command, cmd::kValidate);
  EXPECT_EQ(s.faults.commandErrors[0].lastError, nv::kChksumMismatch);
  EXPECT_EQ(s.faults.commandErrors[0].occurrences.first, 0u);  // every time
  EXPECT_EQ(s.faults.commandErrors[1].command, cmd::kFormatRegion);
  EXPECT_EQ(s.faults.commandErrors[1].lastError, nv::kProtectionViolation);
  EXPECT_EQ(s.faults.commandErrors[1].occurrences.first, 2u);
  EXPECT_EQ(s.faults.commandErrors[1].occurrences.count, 3u);
  EXPECT_EQ(s.faults.vanishAfterExchange, 40u);
  EXPECT_TRUE(s.faults.ignoreInvoke);
  ASSERT_EQ(o.decoys.size(), 3u);
  EXPECT_EQ(o.decoys[0].kind, DecoyOption::Kind::kSameIds);
  // No node was asked for, so it stays -1; `0x1111:0x2222@7` below carries its node after the `@`.
  EXPECT_EQ(o.decoys[0].node, -1);
  EXPECT_EQ(o.decoys[1].kind, DecoyOption::Kind::kOtherIds);
  EXPECT_EQ(o.decoys[1].vendorId, 0x1111);
  EXPECT_EQ(o.decoys[1].productId, 0x2222);
  EXPECT_EQ(o.decoys[1].node, 7);
  EXPECT_EQ(o.decoys[2].kind, DecoyOption::Kind::kVendorCollection);
  EXPECT_EQ(o.touchpadNode, 11);
  EXPECT_EQ(o.statePath, "s.state");
  EXPECT_EQ(o.flashOutPath, "f.hex");
  EXPECT_EQ(o.logPath, "x.log");
  EXPECT_TRUE(o.verbose);
}

TEST(TouchpadSimOptions, DefaultsAreTheTouchpadsOwn) {
  TouchpadSimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"m"}, &o, &error)) << error;
  // Compares with a default-built TouchpadSettings instead of literals, so a changed default in
  // the device model needs no change here.
  const TouchpadSettings d;
  EXPECT_EQ(o.settings.variant, d.variant);
  EXPECT_EQ(o.settings.firmwareProductId, d.firmwareProductId);
  EXPECT_EQ(o.settings.invokeDelayMs, d.invokeDelayMs);
  EXPECT_FALSE(o.settings.feedConfig1.has_value());
  EXPECT_TRUE(o.decoys.empty());
  EXPECT_EQ(o.touchpadNode, -1);
  // A default must not count as given, or ApplyToLoadedTouchpad would overwrite the loaded
  // touchpad's own product ID with it.
  EXPECT_FALSE(o.given.firmwareProductId);
}

TEST(TouchpadSimOptions, RefusesMalformedCommandLines) {
  // The first two rows give no mount folder and two of them; the others add a defect after a valid
  // `m`. IDs stop at 0xFFFF, the bootloader version at 255 and the table size at 32 bits, while
  // fault positions and counts start at 1. Hexadecimal needs its 0x, two devices cannot claim the
  // same node, and --replay excludes the state, flash and log files.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a", "b"},
      {"m", "--bogus"},
      {"m", "-v"},
      {"m", "--vendor-id"},
      {"m", "--vendor-id", "0x10000"},
      {"m", "--vendor-id", "feed"},
      {"m", "--vendor-id="},
      {"m", "--usb=1"},
      {"m", "--bootloader-version", "256"},
      {"m", "--feedconfig1", "-1"},
      {"m", "--factory-table-size", "0x100000000"},
      {"m", "--invoke-delay-ms", "soon"},
      {"m", "--reset-delay-ms", "18446744073709551615"},  // reserved for "never"
      {"m", "--fail-set-feature", "0"},
      {"m", "--fail-get-feature", "3:0"},
      {"m", "--fail-get-feature", "3:"},
      {"m", "--bad-checksum-answer", "x"},
      {"m", "--command-error", "validate"},
      {"m", "--command-error", "bogus:1"},
      {"m", "--command-error", "validate:NV_err_bogus"},
      {"m", "--command-error", "1:2:3:4:5"},
      {"m", "--vanish-after", "0"},
      {"m", "--decoy-same-ids="},
      {"m", "--decoy-same-ids=x"},
      {"m", "--decoy-other-ids", "0x1234"},
      {"m", "--decoy-other-ids", "0x1234:0x5678@"},
      {"m", "--decoy-other-ids", "0x1234:0x5678@10000"},
      {"m", "--decoy-vendor-collection", ":1"},
      {"m", "--touchpad-node", "2", "--decoy-same-ids=2"},
      {"m", "--decoy-other-ids", "1:2@5", "--decoy-same-ids=5"},
      {"m", "--state", ""},
      {"m", "--replay", ""},
      {"m", "--replay", "c.txt", "--state", "s.state"},
      {"m", "--replay", "c.txt", "--flash-out", "f.hex"},
      {"m", "--replay", "c.txt", "--log", "x.log"},
  };
  for (const auto& args : cases) {
    // Fresh for every row, so a reason left by one row cannot satisfy the check for the next.
    TouchpadSimOptions o;
    std::string error;
    std::string joined;
    // The brackets make an empty argument visible in the failure message: `[m][--state][]`.
    for (const std::string& a : args) joined += "[" + a + "]";
    EXPECT_FALSE(Parse(args, &o, &error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

// The counterpart of the refused --replay rows above: choosing the node and --verbose stay allowed
// with a capture.
TEST(TouchpadSimOptions, ReplayTakesACaptureAndTheNodeOptions) {
  TouchpadSimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"m", "--replay", "c.txt", "--touchpad-node", "3", "--verbose"}, &o, &error)) << error;
  EXPECT_EQ(o.replayPath, "c.txt");
  EXPECT_EQ(o.touchpadNode, 3);
}

TEST(TouchpadSimOptions, HelpNeedsNoMountFolderAndNamesEveryOption) {
  TouchpadSimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--help"}, &o, &error)) << error;
  EXPECT_TRUE(o.help);
  const std::string help = TouchpadSimHelp();
  const std::vector<std::string> names = TouchpadSimOptionNames();
  // Without a lower limit, an empty list would let the loop below pass having checked nothing.
  EXPECT_GE(names.size(), 30u);
  for (const std::string& name : names) EXPECT_NE(help.find("--" + name), std::string::npos) << name;
}

TEST(TouchpadSimOptions, VersionNeedsNoMountFolderAndTakesNoValue) {
  TouchpadSimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--version"}, &o, &error)) << error;
  EXPECT_TRUE(o.version);
  EXPECT_FALSE(o.help);
  // Reuses `o` and `error` from the parse above. The next check compares the whole message, so a
  // change of its wording has to be made here too.
  EXPECT_FALSE(Parse({"--version=2"}, &o, &error));
  EXPECT_EQ(error, "option '--version' takes no value");
  // Adjacent string literals are joined at compile time, so GLEAM_VERSION_TEXT must expand to a
  // literal.
  EXPECT_EQ(TouchpadSimVersion(), "touchpad-sim " GLEAM_VERSION_TEXT "\n");
}

TEST(TouchpadSimOptions, LoadedTouchpadKeepsItsIdentityButTakesThisRunsFaults) {
  TouchpadSimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"m", "--product-id", "0xE0F0", "--vanish-after", "9", "--reset-delay-ms", "10"}, &o, &error));
  // Plays the settings read from a state file. Of the three identity and hardware values below,
  // only the product ID was also given on the command line, so it alone may change; the delay and
  // the fault window belong to the run and are replaced whether given or not.
  TouchpadSettings loaded;
  loaded.firmwareProductId = 0xE111;
  loaded.firmwareVendorId = 0x2222;
  loaded.factoryTableSize = 512;
  loaded.invokeDelayMs = 77;
  loaded.faults.failSetFeature = FaultWindow{3, 1};
  ApplyToLoadedTouchpad(o, &loaded);
  EXPECT_EQ(loaded.firmwareProductId, 0xE0F0);  // given
  EXPECT_EQ(loaded.firmwareVendorId, 0x2222);   // the touchpad's own
  EXPECT_EQ(loaded.factoryTableSize, 512u);
  EXPECT_EQ(loaded.resetDelayMs, 10u);                                // this run's
  EXPECT_EQ(loaded.invokeDelayMs, TouchpadSettings().invokeDelayMs);  // this run's default
  // The loaded window {3, 1} is gone: this run's faults replace the loaded ones as a whole, and it
  // gave none for set feature.
  EXPECT_EQ(loaded.faults.failSetFeature.first, 0u);
  EXPECT_EQ(loaded.faults.vanishAfterExchange, 9u);
}

TEST(TouchpadSimOptions, FaultsCountFromTheStartOfEachRun) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  // Window {1, 1} fails the first get and no other, so a single call on a reloaded touchpad tells
  // whether it starts counting anew or carries on.
  settings.faults.failGetFeature = FaultWindow{1, 1};
  Touchpad first(clock, settings);
  std::uint8_t report[kReportLength] = {kReportId};
  EXPECT_LT(first.GetFeature(report, kReportLength), 0);  // the first get fails
  EXPECT_EQ(first.GetFeature(report, kReportLength), static_cast<long>(kReportLength));
  const std::string saved = first.SerializeState();

  // Loaded as saved, the fault has had its turn; loaded for a new run, the
  // run's first get is the first again.
  Touchpad continued(clock);
  // A null `error` is allowed when the reason is not wanted.
  ASSERT_TRUE(continued.DeserializeState(saved, nullptr));
  EXPECT_EQ(continued.GetFeature(report, kReportLength), static_cast<long>(kReportLength));
  Touchpad nextRun(clock);
  std::string why;
  ASSERT_TRUE(nextRun.DeserializeState(WithoutFaultProgress(saved), &why)) << why;
  EXPECT_LT(nextRun.GetFeature(report, kReportLength), 0);
  // Taking out the progress entries must cost nothing else: the flash still arrives whole.
  EXPECT_EQ(nextRun.flash(), first.flash());
}

}  // namespace
}  // namespace sim
