/*
 * Runs the compatibility decision in two ways: through the full check, with scripted keys or
 * message-box answers and the exact console text compared, and through the classifier alone.
 * Tables of cases start from a matching pair of profiles and change just the fields a rule looks
 * at. Expected text, key reads and box counts together show not only the answer but also whether
 * the user was asked at all.
 */
#include "gleam/driver/compatibility.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/driver/driver_run.h"
#include "gleam/image/hex_file.h"
#include "platform/fake/fake_services.h"
#include "reportlink/report_link.h"

namespace gleam {
namespace {

// Both sides of a comparison come from here, so vendor and product ID match until a case changes
// them. The I2C fields keep their zero defaults, which makes the package a USB one. The firmware
// ID mirrors the version, but the classifier does not read it.
DeviceProfile Profile(std::uint8_t major, std::uint8_t minor) {
  DeviceProfile p;
  p.vendorId = 0x1234;
  p.productId = 0xE000;
  p.versionMajor = major;
  p.versionMinor = minor;
  p.firmwareId = {major, minor};
  return p;
}

class CompatibilityTest : public ::testing::Test {
 protected:
  CompatibilityTest() : channels(&out), run(fake.services(), channels) {
    channels.ApplyNumberFormatting();
    fake.console.echoTo = &channels.console();  // keys show where a terminal shows them
  }

  bool Check(const DeviceProfile& device, const DeviceProfile& package, bool override) {
    return CheckFirmwareCompatibility(run, device, package, override);
  }

  // The order of these members matters: channels writes into out, and run is built from fake and
  // channels, so each must be constructed before its user and destroyed after it.
  platform::FakeServices fake;
  std::stringbuf out;
  Channels channels;
  DriverRun run;
};

// The expected warnings start with a line feed because the check prints an empty line first; the
// question brings its own leading one.
constexpr char kQuestion[] = "\nDo you wish to continue (y/n)? ";
constexpr char kOlder[] = "\nWARNING - Attempting to load an older version of Firmware\n";
constexpr char kSame[] = "\nWARNING - Firmware version is the same\n";
constexpr char kNotInList[] = "\nWARNING - Firmware ID is NOT in compatibilty list\n";

TEST_F(CompatibilityTest, RulesInOrder) {
  // One row: setUp alters the two profiles, keys is the scripted input, and keyReads counts read
  // attempts, including one that finds the end of input.
  struct Case {
    const char* what;
    std::function<void(DeviceProfile&, DeviceProfile&)> setUp;
    bool override;
    std::string keys;
    bool expected;
    std::string console;
    int keyReads;
  };
  const auto versions = [](std::uint8_t dMajor, std::uint8_t dMinor, std::uint8_t pMajor, std::uint8_t pMinor,
                           std::vector<std::uint16_t> list) {
    // Captured by copy, because the returned function is called after the parameters of versions
    // are gone.
    return [=](DeviceProfile& d, DeviceProfile& p) {
      d.versionMajor = dMajor;
      d.versionMinor = dMinor;
      p.versionMajor = pMajor;
      p.versionMinor = pMinor;
      p.compatibleFirmwareIds = list;
    };
  };
  const std::string q = kQuestion;
  // Rows that must refuse silently expect empty text and 0 reads even with "y" waiting in the
  // script. Minor 3 is not matched by list entry 0x0103, which a comparison of low bytes alone
  // would accept. Device minor 0x80 against 0x05 must count as older; read as signed bytes it
  // would be -128 and look newer in the package. After an "n" two line feeds follow: one after the
  // key, one for the refusal.
  const Case cases[] = {
      {"product ID differs, even with override", [](DeviceProfile& d, DeviceProfile&) { d.productId = 0xE001; }, true,
       "y", false, "", 0},
      {"vendor ID differs", [](DeviceProfile&, DeviceProfile& p) { p.vendorId = 0; }, false, "y", false, "", 0},
      {"I2C fields ignored for a USB package",
       [&](DeviceProfile& d, DeviceProfile& p) {
         // The I2C fields set below contradict each other on purpose; with i2cDevice left at 0
         // none of them is compared, and minor 3 passes through the list.
         versions(5, 3, 5, 7, {0x0003})(d, p);
         d.i2cAddress = 0x2A;
         d.infoI2cAddress = 0x10;
         d.hidDescriptorAddress = 0x20;
         p.hidDescriptorAddress = 0x01;
       },
       false, "", true, "Compatibility verified\n\n", 0},
      {"I2C package: device address differs from its information block",
       [&](DeviceProfile& d, DeviceProfile& p) {
         versions(5, 3, 5, 7, {0x0003})(d, p);
         p.i2cDevice = 1;
         p.i2cAddress = d.i2cAddress = 0x2A;
         // The touchpad answers at 0x2A but its information block records 0x2B, so the package is
         // refused although its own address matches and the minor is listed.
         d.infoI2cAddress = 0x2B;
         p.hidDescriptorAddress = d.hidDescriptorAddress = d.infoHidDescriptorAddress = 0x20;
       },
       true, "", false, "", 0},
      {"I2C package: HID descriptor differs from the package's",
       [&](DeviceProfile& d, DeviceProfile& p) {
         versions(5, 3, 5, 7, {0x0003})(d, p);
         p.i2cDevice = 1;
         p.i2cAddress = d.i2cAddress = d.infoI2cAddress = 0x2A;
         d.hidDescriptorAddress = d.infoHidDescriptorAddress = 0x20;
         // Here the device agrees with itself at 0x20 and only the package differs, which covers
         // the other half of the descriptor condition.
         p.hidDescriptorAddress = 0x21;
       },
       true, "", false, "", 0},
      {"I2C package: everything matches",
       [&](DeviceProfile& d, DeviceProfile& p) {
         versions(5, 3, 5, 7, {0x0003})(d, p);
         p.i2cDevice = 1;
         p.i2cAddress = d.i2cAddress = d.infoI2cAddress = 0x2A;
         // All three sources agree on both addresses, so the check moves on to the version and
         // finds minor 3 in the list.
         p.hidDescriptorAddress = d.hidDescriptorAddress = d.infoHidDescriptorAddress = 0x20;
       },
       false, "", true, "Compatibility verified\n\n", 0},
      {"first version number differs, whatever the list", versions(4, 3, 5, 7, {0x0003}), true, "y", false, "", 0},
      {"listed minor widened, not matched against a wider entry", versions(5, 3, 5, 7, {0x0103}), false, "y", true,
       std::string(kNotInList) + q + "y\n", 1},
      {"older, answered y", versions(5, 7, 5, 3, {}), false, "y", true, std::string(kOlder) + q + "y\n", 1},
      {"older compared unsigned", versions(5, 0x80, 5, 0x05, {}), false, "n", false, std::string(kOlder) + q + "n\n\n",
       1},
      {"same, answered n", versions(5, 3, 5, 3, {0x0002}), false, "n", false, std::string(kSame) + q + "n\n\n", 1},
      {"not in list, answered Y", versions(5, 2, 5, 7, {0x0003}), false, "Y", true, std::string(kNotInList) + q + "Y\n",
       1},
      {"N counts as n", versions(5, 7, 5, 3, {}), false, "N", false, std::string(kOlder) + q + "N\n\n", 1},
      {"other keys ask again", versions(5, 7, 5, 3, {}), false, "q\ry", true,
       std::string(kOlder) + q + "q\n" + q + "\r\n" + q + "y\n", 3},
      {"end of input counts as n", versions(5, 7, 5, 3, {}), false, "", false, std::string(kOlder) + q + "\n\n", 1},
      {"other key, then end of input", versions(5, 7, 5, 3, {}), false, "x", false,
       std::string(kOlder) + q + "x\n" + q + "\n\n", 2},
      {"override: no question", versions(5, 7, 5, 3, {}), true, "n", true, kOlder, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own fakes and output, so read counts and text start from nothing.
    platform::FakeServices local;
    std::stringbuf text;
    Channels ch(&text);
    ch.ApplyNumberFormatting();
    // Echoed keys land in the same buffer as the prompts, which is why the expected text contains
    // the typed characters.
    local.console.echoTo = &ch.console();
    local.console.SetScript(c.keys);
    DriverRun r(local.services(), ch);
    // The starting pair is device 5.3 and package 5.7 with an empty list; without changes it would
    // end in the not-in-list warning.
    DeviceProfile device = Profile(5, 3);
    DeviceProfile package = Profile(5, 7);
    c.setUp(device, package);
    const DeviceProfile deviceBefore = device;
    EXPECT_EQ(CheckFirmwareCompatibility(r, device, package, c.override), c.expected);
    EXPECT_EQ(text.str(), c.console);
    EXPECT_EQ(local.console.keyReads(), c.keyReads);
    // The answer is a single key: no line input and, outside package mode, no message box may be
    // used.
    EXPECT_EQ(local.console.lineReads(), 0);
    EXPECT_TRUE(local.dialogs.messageBoxes.empty());
    EXPECT_EQ(device.productId, deviceBefore.productId);
  }
}

TEST_F(CompatibilityTest, AClosedInputNeverLoops) {
  // Every read finds the end of input: the question is asked once.
  EXPECT_FALSE(Check(Profile(5, 7), Profile(5, 3), false));
  // No script was set, so the first read already finds the end of input; that counts as "n" and
  // the loop ends after one read.
  EXPECT_EQ(fake.console.keyReads(), 1);
  EXPECT_EQ(fake.console.eofReads(), 1);
}

TEST_F(CompatibilityTest, PackageModeAsksInAMessageBox) {
  struct Case {
    const char* what;
    bool silent;
    bool override;
    std::vector<platform::MessageBoxAnswer> answers;
    bool expected;
    std::size_t boxes;
    std::string console;
  };
  using A = platform::MessageBoxAnswer;
  // A box that fails to appear must refuse just like a "no". The silent row has a "yes" ready that
  // must stay unused. Override is tested before the mode, so it passes even in a silent run and
  // leaves only the warning, without the extra line feed of a refusal.
  const Case cases[] = {
      {"yes", false, false, {A::kYes}, true, 1, kOlder},
      {"no", false, false, {A::kNo}, false, 1, std::string(kOlder) + "\n"},
      {"box could not be shown", false, false, {A::kFailed}, false, 1, std::string(kOlder) + "\n"},
      {"silent refuses without a box", true, false, {A::kYes}, false, 0, std::string(kOlder) + "\n"},
      {"override goes on without a box", true, true, {}, true, 0, kOlder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FakeServices local;
    for (A a : c.answers) local.dialogs.answers.push_back(a);
    std::stringbuf text;
    Channels ch(&text);
    DriverRun r(local.services(), ch);
    r.settings.packageMode = true;
    r.settings.silent = c.silent;
    // Device 5.7 against package 5.3 gives the older-version verdict in each row, so only mode,
    // silence, override and answer vary.
    EXPECT_EQ(CheckFirmwareCompatibility(r, Profile(5, 7), Profile(5, 3), c.override), c.expected);
    EXPECT_EQ(text.str(), c.console);
    // An assertion that stops the test, since the code below indexes the first box.
    ASSERT_EQ(local.dialogs.messageBoxes.size(), c.boxes);
    if (c.boxes == 1) {
      const platform::RecordedMessageBox& box = local.dialogs.messageBoxes[0];
      EXPECT_EQ(box.text, "The FW Version is the same or an older version. \r\n\tDo you want to continue?");
      EXPECT_EQ(box.caption, "FW Downgrade");
      EXPECT_EQ(box.buttons, platform::MessageBoxButtons::kYesNo);
    }
    // Package mode must not fall back to the console question.
    EXPECT_EQ(local.console.keyReads(), 0);
  }
}

// An unfilled profile has vendor ID 0, which differs from 0x1234, so the first rule refuses.
// Override and the waiting "y" change nothing, and the empty output shows that no question was
// asked.
TEST_F(CompatibilityTest, AnUnfilledPackageNeverPasses) {
  fake.console.SetScript("y");
  DeviceProfile package;  // neither a plug-in nor an image filled it
  EXPECT_FALSE(Check(Profile(5, 3), package, true));
  EXPECT_EQ(out.str(), "");
}

// The classifier the check and gleam-inspect share: the first rule that
// decides, in the check's order.
TEST(ClassifyCompatibility, TheFirstDecidingRule) {
  using V = CompatibilityVerdict;
  struct Case {
    const char* name;
    std::function<void(DeviceProfile&, DeviceProfile&)> change;
    V verdict;
  };
  // The first rows also break later rules, such as major version 9 beside a wrong vendor ID, so
  // they fail if the order of the rules changes. In the I2C row the descriptor addresses are equal
  // at 0, leaving the address 0x2A against 0 to decide. For the versions, device minor 8 is older
  // than nothing in the package's 7, 7 is the same, and the unchanged 3 is not in the list.
  const Case cases[] = {
      {"vendor before everything",
       [](DeviceProfile& d, DeviceProfile&) { d.vendorId = 1, d.productId = 2, d.versionMajor = 9; },
       V::kVendorIdDiffers},
      {"product", [](DeviceProfile& d, DeviceProfile&) { d.productId = 2, d.versionMajor = 9; }, V::kProductIdDiffers},
      {"I2C identity of an I2C package",
       [](DeviceProfile& d, DeviceProfile& p) { p.i2cDevice = 1, p.i2cAddress = 0x2A, d.versionMajor = 9; },
       V::kI2cIdentityDiffers},
      {"I2C identity ignored for a USB package", [](DeviceProfile& d, DeviceProfile&) { d.i2cAddress = 0x2A; },
       V::kNotInList},
      {"major version", [](DeviceProfile& d, DeviceProfile&) { d.versionMajor = 4; }, V::kMajorVersionDiffers},
      {"listed",
       [](DeviceProfile&, DeviceProfile& p) {
         // Entry 0x0003 matches the device's minor 3, though it stands second and the package
         // itself carries minor 7.
         p.compatibleFirmwareIds = {0x0001, 0x0003};
       },
       V::kListed},
      {"older", [](DeviceProfile& d, DeviceProfile&) { d.versionMinor = 0x08; }, V::kOlderVersion},
      {"same", [](DeviceProfile& d, DeviceProfile&) { d.versionMinor = 0x07; }, V::kSameVersion},
      {"not in the list", [](DeviceProfile&, DeviceProfile&) {}, V::kNotInList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh profiles for each row keep one row's changes from reaching the next.
    DeviceProfile device = Profile(5, 3);
    DeviceProfile package = Profile(5, 7);
    c.change(device, package);
    EXPECT_EQ(ClassifyCompatibility(device, package), c.verdict);
  }
}

}  // namespace
}  // namespace gleam
