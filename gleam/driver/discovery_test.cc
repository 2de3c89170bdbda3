#include <gtest/gtest.h>

#include <string>

#include "build_config.h"
#include "gleam/driver/hex_prompt.h"
#include "gleam/image/info_block.h"
#include "reportlink/report_link.h"
#include "tests/support/phase_test_fixture.h"

namespace gleam {
namespace {

using testing::PhaseTest;

// The Veltor vendor ID as the prompts and verbose lines print it.
std::string Veltor() { return HexPromptText("", build::kVeltorVendorId, 4, ""); }

// --- Device identity ---------------------------------------------------------

struct IdentityCase {
  // The first two fields are the input and the rest the expected profile. The cases below fill the
  // struct by position, so reordering fields would silently swap values of compatible types.
  HidIdSet hid;
  I2cIdSet i2c;
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::uint8_t i2cAddress;
  std::uint16_t hidDescriptorAddress;
};

// Each case runs on its own freshly built run, so no identity carries over from one combination to
// the next.
class IdentityTest : public ::testing::TestWithParam<IdentityCase> {};

// idsFromPlugin keeps its default of false here, which makes the two ID sets in the settings the
// source of the identity.
TEST_P(IdentityTest, IdSetsFillTheDeviceProfile) {
  const IdentityCase& c = GetParam();
  // The services and channels are handed to the run by reference, so they are declared before it
  // and are destroyed after it.
  platform::FakeServices fake;
  std::stringbuf out;
  Channels channels(&out);
  DriverRun run(fake.services(), channels);
  run.settings.hidIdSet = c.hid;
  run.settings.i2cIdSet = c.i2c;
  // Deliberately wrong starting values: the bootloader checks at the end can pass only if the call
  // overwrites both of them.
  run.deviceProfile.bootloaderVendorId = 1;
  run.deviceProfile.bootloaderProductId = 2;
  run.packageProfile.vendorId = 0x1111;  // not used without plug-in IDs
  ChooseDeviceIdentity(run);
  const DeviceProfile& dev = run.deviceProfile;
  EXPECT_EQ(dev.vendorId, c.vendorId);
  EXPECT_EQ(dev.productId, c.productId);
  EXPECT_EQ(dev.i2cAddress, c.i2cAddress);
  EXPECT_EQ(dev.hidDescriptorAddress, c.hidDescriptorAddress);
  // The report ID, the USB transport mark and the bootloader IDs are the same for every
  // combination of sets, so they are fixed here and not part of the case.
  EXPECT_EQ(dev.reportId, 7);
  EXPECT_EQ(dev.i2cDevice, 0);
  EXPECT_EQ(dev.bootloaderVendorId, build::kVeltorVendorId);
  EXPECT_EQ(dev.bootloaderProductId, 0xD0C0);
}

// All four pairings of the two HID and two I2C sets. The mixed pairs show that the sets are
// applied independently: Kestan HID with Veltor I2C gives product 0x1205 but still address 0x2A
// and descriptor 0x0001.
INSTANTIATE_TEST_SUITE_P(
    Sets, IdentityTest,
    ::testing::Values(IdentityCase{HidIdSet::kVeltor, I2cIdSet::kVeltor, build::kVeltorVendorId, 0xE000, 0x2A, 0x0001},
                      IdentityCase{HidIdSet::kKestan, I2cIdSet::kDevoz, build::kKestanVendorId, 0x1205, 0x2C, 0x0020},
                      IdentityCase{HidIdSet::kVeltor, I2cIdSet::kDevoz, build::kVeltorVendorId, 0xE000, 0x2C, 0x0020},
                      IdentityCase{HidIdSet::kKestan, I2cIdSet::kVeltor, build::kKestanVendorId, 0x1205, 0x2A,
                                   0x0001}));

// Parameterized cases are registered under the prefixed suite name Sets/IdentityTest, so this
// plain test can use the same name without a fixture clash.
TEST(IdentityTest, PluginIdsAreCopiedFromThePackage) {
  platform::FakeServices fake;
  std::stringbuf out;
  Channels channels(&out);
  DriverRun run(fake.services(), channels);
  run.idsFromPlugin = true;
  // Every value differs from what the ID sets would give (report ID 9 against 7, address 0x33
  // against 0x2A or 0x2C), so a fallback to the sets would show up.
  DeviceProfile& pkg = run.packageProfile;
  pkg.vendorId = 0x1234;
  pkg.productId = 0x5678;
  pkg.i2cDevice = 1;
  pkg.reportId = 9;
  pkg.i2cAddress = 0x33;
  pkg.hidDescriptorAddress = 0x0044;
  pkg.versionMajor = 5;  // not part of the identity
  run.deviceProfile.bootloaderProductId = 1;
  ChooseDeviceIdentity(run);
  const DeviceProfile& dev = run.deviceProfile;
  EXPECT_EQ(dev.vendorId, 0x1234);
  EXPECT_EQ(dev.productId, 0x5678);
  EXPECT_EQ(dev.i2cDevice, 1);
  EXPECT_EQ(dev.reportId, 9);
  EXPECT_EQ(dev.i2cAddress, 0x33);
  EXPECT_EQ(dev.hidDescriptorAddress, 0x0044);
  EXPECT_EQ(dev.versionMajor, 0);
  // The bootloader's product ID does not come from the package: it is set to the fixed value in
  // this branch too, replacing the 1 stored above.
  EXPECT_EQ(dev.bootloaderProductId, 0xD0C0);
}

// --- Discovery on the emulated touchpad ----------------------------------------

class DiscoveryTest : public PhaseTest {};

TEST_F(DiscoveryTest, RunningFirmwareIsFoundAndChecked) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb));
  Discover();
  EXPECT_EQ(console(),
            "Connecting . Device found\n"
            "\nWARNING - Firmware ID is NOT in compatibilty list\n"
            "Device has Firmware version: 05.02\n"
            "Attempting to install Firmware version: 05.03\n");
  const std::string v = verbose();
  EXPECT_NE(v.find("\n\nUsing the following IDs -  I2CAdd: 0x2A\n"
                   "                          HIDDesc: 0x0001\n"
                   "                          ReportID: 0x07\n"),
            std::string::npos)
      << v;
  EXPECT_NE(v.find("\n  Access Address Offset: 0x1FFF3F34\n\n  Factory Comp Table Size: 0x000001E0\n"),
            std::string::npos)
      << v;
  EXPECT_FALSE(found.inBootloader);
  EXPECT_TRUE(found.pastBootloaderCheck);
  EXPECT_EQ(found.factory, FactorySource::kTouchpad);
  EXPECT_EQ(run->outcome.exitValue, 0);
  EXPECT_EQ(found.factoryTableSize, 480u);
  EXPECT_EQ(found.accessOffset.value, 0x1FFF3D54u + 480u);
  // The device profile now carries the touchpad's own identity and version.
  EXPECT_EQ(run->deviceProfile.i2cDevice, 0);
  EXPECT_EQ(run->deviceProfile.versionMinor, 0x02);
  ASSERT_NE(run->link, nullptr);
  EXPECT_EQ(run->link->connected, 1);
}

TEST_F(DiscoveryTest, BootloaderFoundAtTheFirstAttemptsSecondConnect) {
  sim::TouchpadSettings s;
  s.startInBootloader = true;
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  Discover();
  // No device-version line and no compatibility check: the package version only.
  EXPECT_EQ(console(),
            "Connecting . . Bootloader connected\n"
            " Bootloader connected\n");
  EXPECT_TRUE(found.inBootloader);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_EQ(found.factory, FactorySource::kNone);
  EXPECT_EQ(run->outcome.exitValue, 1);
  EXPECT_EQ(fake.clock.sleeps().front(), 1000u);
  EXPECT_EQ(fake.clock.sleeps()[1], 1000u);
  // Straight on to bootloader entry: no access offset read, no information block.
  EXPECT_EQ(verbose().find("Getting Access Offset Address..."), std::string::npos);
  EXPECT_EQ(Commands(sim::cmd::kReadMemory), 0u);
}

TEST_F(DiscoveryTest, BootloaderWithPersonalityFileGoesThroughTheFactorySteps) {
  sim::TouchpadSettings s;
  s.startInBootloader = true;
  ASSERT_TRUE(fake.workFolder().WriteFile("sf20250101_120000.mem", PersonalityFileContent(s)));
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  Discover();
  EXPECT_EQ(console(),
            "Connecting . . Bootloader connected\n"
            " Bootloader connected\n"
            "Attempting to install Firmware version: 05.03\n");
  EXPECT_NE(verbose().find("Found Personality File: sf20250101_120000.mem\n"), std::string::npos);
  EXPECT_EQ(found.factory, FactorySource::kSavedFile);
  EXPECT_EQ(found.factoryTableSize, 480u);
  EXPECT_EQ(found.accessOffset.value, 0u);
  EXPECT_EQ(found.personalityFileName, "sf20250101_120000.mem");
}

TEST_F(DiscoveryTest, NoTouchpadInTwentyAttempts) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb), /*present=*/false);
  EXPECT_FALSE(DiscoverAsLoop());
  std::string expected = "Connecting .";
  for (int i = 0; i < 20; ++i) expected += " . .";
  expected += "\nERROR unable to connect to device - device not present in Device Manager\n";
  EXPECT_EQ(console(), expected);
  EXPECT_EQ(fake.clock.totalSleptMs(), 40000u);
  EXPECT_EQ(fake.clock.sleeps().size(), 40u);
  const std::string v = verbose();
  // Attempt numbers and the count follow the vendor ID's hexadecimal base.
  EXPECT_NE(v.find(" Attempt: A\n"), std::string::npos) << v;
  EXPECT_NE(v.find(" Attempt: 13\n"), std::string::npos) << v;
  EXPECT_NE(v.find(" - Initial connect could not find Device or Bootloader after 14 attempts\n"), std::string::npos)
      << v;
  EXPECT_EQ(run->outcome.code, UPD_err_cannot_connect);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_FALSE(found.pastBootloaderCheck);
}

TEST_F(DiscoveryTest, ConnectLoopVerboseLines) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb), /*present=*/false);
  EXPECT_FALSE(DiscoverAsLoop());
  const std::string v = verbose();
  EXPECT_TRUE(
      v.starts_with("\nConnecting to the device...\n"
                    "\n\nUsing the following IDs -  Vendor: 0x" +
                    Veltor() +
                    " Attempt: 0\n"
                    "                          Product: 0xE000\n"
                    "\n  Looking for Bootloader\n"
                    "     Trying the following Bootloader IDs -  Vendor: 0x" +
                    Veltor() +
                    "\n"
                    "                                            Product: 0xD0C0\n"
                    "\n\nUsing the following IDs -  Vendor: 0x" +
                    Veltor() + " Attempt: 1\n"))
      << v;
}

TEST_F(DiscoveryTest, OutdatedBootloaderIsPreparedInOnePass) {
  sim::TouchpadSettings s;
  s.bootloaderVersion = 1;  // below the USB minimum of 2
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  EXPECT_FALSE(DiscoverAsLoop());
  EXPECT_EQ(console(),
            "Connecting . Device found\n"
            "\nOutdated Bootloader Version\n"
            "\nYour device has been prepared to receive the Bootloader update.\n"
            "\nUpdate the Bootloader with Tamarack.exe then run this Firmware update again.\n");
  EXPECT_EQ(verbose().find("Set Attempt"), std::string::npos);
  EXPECT_EQ(Commands(sim::cmd::kReadMemory), 4u);
  EXPECT_EQ(Commands(sim::cmd::kWriteMemory), 3u);
  const auto& ram = touchpad->ram();
  EXPECT_EQ(ram[0x11], 0x2C);
  EXPECT_EQ(ram[0x12], 0x20);
  EXPECT_EQ(ram[0x13], 0x00);
  EXPECT_EQ(ram[0x1F], 0x01);
  EXPECT_EQ(run->outcome.code, UPD_err_cannot_connect);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_FALSE(found.pastBootloaderCheck);
}

TEST_F(DiscoveryTest, OutdatedBootloaderPassRepeatsOnlyAfterAFailedAccess) {
  sim::TouchpadSettings s;
  s.bootloaderVersion = 1;
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  // The first write of the first pass fails all ten of its attempts.
  int writes = 0;
  backend.onSet = [&](const std::uint8_t* r) {
    if (r[1] != sim::cmd::kWriteMemory) return testing::SteeredBackend::Action::kPass;
    return ++writes <= 10 ? testing::SteeredBackend::Action::kFail : testing::SteeredBackend::Action::kPass;
  };
  EXPECT_FALSE(DiscoverAsLoop());
  const std::string v = verbose();
  EXPECT_NE(v.find("Set Attempt 1\n"), std::string::npos);
  EXPECT_EQ(v.find("Set Attempt 2"), std::string::npos);
  EXPECT_EQ(Commands(sim::cmd::kReadMemory), 8u);
  EXPECT_EQ(Commands(sim::cmd::kWriteMemory), 5u);  // 2 in the failed pass, 3 in the good one
  EXPECT_EQ(touchpad->ram()[0x1F], 0x01);
  EXPECT_EQ(run->outcome.code, UPD_err_cannot_connect);
}

// Version 3 is enough for the USB minimum of 2, which is the one applied at that moment; the
// profile is marked as I2C later in the same discovery.
TEST_F(DiscoveryTest, I2cMinimumNeedsPluginIds) {
  // Without plug-in IDs the transport is USB until the I2C identity is
  // settled, so a version-3 bootloader passes.
  sim::TouchpadSettings s;
  s.variant = sim::Variant::kI2c;
  s.bootloaderVersion = 3;
  Start(s, sim::NewerSampleImage(sim::Variant::kI2c));
  Discover();
  EXPECT_EQ(run->deviceProfile.i2cDevice, 1);
}

TEST_F(DiscoveryTest, FactoryTableAbove950IsRefusedBeforeAnythingIsWritten) {
  sim::TouchpadSettings s;
  s.factoryTableSize = 951;
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  EXPECT_FALSE(DiscoverAsLoop());
  EXPECT_NE(verbose().find("Getting Access Offset Address...\nReading Memory Addresses...\n\nERROR - Factory table "
                           "size 0x000003B7 is out of range\n"),
            std::string::npos)
      << verbose();
  EXPECT_EQ(run->outcome.code, UPD_err_cannot_read_memory);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_EQ(Commands(sim::cmd::kWriteMemory), 0u);
  EXPECT_EQ(Commands(sim::cmd::kInvokeBootloader), 0u);
  // Only the offset was read; the end sequence will just disconnect.
  EXPECT_EQ(Commands(sim::cmd::kReadMemory), 1u);
  EndSequence();
  EXPECT_EQ(Commands(sim::cmd::kWriteMemory), 0u);
  EXPECT_EQ(Commands(sim::cmd::kReset), 0u);
}

TEST_F(DiscoveryTest, FactoryTableOf950IsAccepted) {
  sim::TouchpadSettings s;
  s.factoryTableSize = 950;
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  Discover();
  EXPECT_EQ(found.factoryTableSize, 950u);
}

// Vendor and product are asked before connecting, the three I2C values once the device is found.
// The script holds one empty line for each of the five prompts.
TEST_F(DiscoveryTest, PromptsKeepDefaultsOnEnter) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb));
  // The fixture's silent and force settings are both switched off, so that discovery asks its
  // questions.
  run->settings.silent = false;
  run->settings.forceMode = false;
  fake.console.SetScript("\n\n\n\n\n");
  Discover();
  EXPECT_EQ(console(), "\nEnter Vendor ID (hex, default:0x" + Veltor() +
                           "): Enter Product ID (hex, default:0xE000): "
                           "Connecting . Device found\n"
                           "\nEnter Image Compatible I2C Address (hex, default:0x2A): "
                           "Enter Image Compatible HID Descriptor Address (hex, default:0x0001): "
                           "Enter Image Compatible FW Update Report ID (hex, default:0x7): "
                           "\nWARNING - Firmware ID is NOT in compatibilty list\n"
                           "Device has Firmware version: 05.02\n"
                           "Attempting to install Firmware version: 05.03\n");
  EXPECT_EQ(verbose().find("I2CAdd"), std::string::npos);
  EXPECT_EQ(run->deviceProfile.vendorId, build::kVeltorVendorId);
}

TEST_F(DiscoveryTest, TypedProductIdIsUsed) {
  sim::TouchpadSettings s;
  s.firmwareProductId = 0x1205;
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  run->settings.silent = false;
  run->settings.forceMode = false;
  fake.console.SetScript("\n12 05\n1205\n");  // then end of input keeps the I2C defaults
  // The package is for 0xE000, so the check declines; discovery has found the touchpad by then.
  EXPECT_FALSE(DiscoverAsLoop());
  EXPECT_EQ(run->deviceProfile.productId, 0x1205);
  EXPECT_NE(console().find("Enter Product ID (hex, default:0xE000): \nInvalid entry. Try again\n"
                           "Enter Product ID (hex, default:0xE000): Connecting . Device found\n"),
            std::string::npos)
      << console();
  EXPECT_EQ(run->outcome.code, UPD_err_update_failed);
  EXPECT_FALSE(run->outcome.restartAdvised);
}

TEST_F(DiscoveryTest, StatusThatCannotBeReadEndsTheRun) {
  sim::TouchpadSettings s;
  // Every answer read after the connect fails: no status in 100 attempts.
  s.faults.failGetFeature = {1, 1000};
  Start(s, sim::NewerSampleImage(sim::Variant::kUsb));
  EXPECT_FALSE(DiscoverAsLoop());
  EXPECT_EQ(console(), "Connecting . Device found\n\nERROR connecting to Bootloader\n");
  EXPECT_EQ(run->outcome.code, UPD_err_cannot_connect);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_LT(run->outcome.exitValue, 0);  // the status query's result
  EXPECT_FALSE(found.pastBootloaderCheck);
  EXPECT_FALSE(found.inBootloader);
}

TEST_F(DiscoveryTest, InformationBlockReadFailureEndsTheRunBeforeTheCheck) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb));
  backend.onSet = [](const std::uint8_t* r) {
    return (r[1] == sim::cmd::kReadMemory && testing::ReportLe32(r + 2) == kDeviceInfoBlockAddress)
               ? testing::SteeredBackend::Action::kFail
               : testing::SteeredBackend::Action::kPass;
  };
  EXPECT_FALSE(DiscoverAsLoop());
  EXPECT_EQ(verbose().find("Checking Firmware Compatibility..."), std::string::npos) << verbose();
  const std::string ending = "\nERROR - Cannot read memory location\n";
  ASSERT_GE(verbose().size(), ending.size());
  EXPECT_EQ(verbose().substr(verbose().size() - ending.size()), ending) << verbose();
  EXPECT_EQ(console().find("Firmware version"), std::string::npos) << console();
  EXPECT_EQ(run->outcome.code, UPD_err_cannot_read_memory);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_TRUE(found.pastBootloaderCheck);
}

TEST_F(DiscoveryTest, InformationBlockReadFailureIsLoggedByThePackageBuild) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb));
  run->settings.packageMode = true;
  run->settings.runLogEnabled = true;
  run->settings.runLogPath = fake.workFolder().PathOf("run.log");
  backend.onSet = [](const std::uint8_t* r) {
    return (r[1] == sim::cmd::kReadMemory && testing::ReportLe32(r + 2) == kDeviceInfoBlockAddress)
               ? testing::SteeredBackend::Action::kFail
               : testing::SteeredBackend::Action::kPass;
  };
  EXPECT_FALSE(DiscoverAsLoop());
  EXPECT_EQ(run->outcome.code, UPD_err_cannot_read_memory);
  std::string log;
  ASSERT_TRUE(fake.workFolder().ReadFile("run.log", &log));
  EXPECT_EQ(log, "[QUILL] ERROR: Cannot read memory location.\r\n");
}

TEST_F(DiscoveryTest, AccessOffsetReadFailureEndsTheRun) {
  Start(sim::TouchpadSettings(), sim::NewerSampleImage(sim::Variant::kUsb));
  backend.onSet = [](const std::uint8_t* r) {
    return (r[1] == sim::cmd::kReadMemory && testing::ReportLe32(r + 2) == 0xFFFFFFFCu)
               ? testing::SteeredBackend::Action::kFail
               : testing::SteeredBackend::Action::kPass;
  };
  EXPECT_FALSE(DiscoverAsLoop());
  EXPECT_NE(verbose().find("Getting Access Offset Address...\nReading Memory Addresses...\n"), std::string::npos);
  EXPECT_NE(verbose().find("\nERROR - Cannot read memory location\n"), std::string::npos);
  EXPECT_EQ(run->outcome.code, UPD_err_cannot_read_memory);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_TRUE(found.pastBootloaderCheck);
}

}  // namespace
}  // namespace gleam
