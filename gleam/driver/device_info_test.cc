// The device profile filled from the emulated touchpad's information block.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "gleam/core/channels.h"
#include "gleam/core/device_profile.h"
#include "gleam/driver/device_info.h"
#include "gleam/image/info_block.h"
#include "platform/fake/fake_clock.h"
#include "reportlink/hid_backend.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_link.h"
#include "sim/touchpad.h"

namespace gleam {
namespace {

// ReportLink's view of one emulated touchpad that stays on the bus: one
// interface, feature reports passed straight to the device.
class OneTouchpadBackend : public reportlink::HidBackend {
 public:
  // Keeps a reference, so the touchpad must outlive the backend.
  explicit OneTouchpadBackend(sim::Touchpad& touchpad) : touchpad_(touchpad) {}
  std::vector<std::string> EnumerateInterfaces() override { return {"touchpad"}; }
  // Each open yields the same handle, and the other methods ignore it because there is just one
  // device to reach.
  reportlink::Handle Open(const std::string&) override { return 1; }
  bool GetAttributes(reportlink::Handle, reportlink::Attributes* a) override {
    a->vendorId = touchpad_.VendorId();
    a->productId = touchpad_.ProductId();
    return true;
  }
  bool GetCapabilities(reportlink::Handle, reportlink::Capabilities* c) override {
    c->usagePage = 0xFF01;
    c->usage = 0x0002;
    // Matches the 531-byte report that SetRam builds.
    c->featureReportByteLength = 531;
    return true;
  }
  // The emulator returns how many bytes it took; a count other than the full length is passed on
  // as a failed transfer.
  bool SetFeature(reportlink::Handle, const std::uint8_t* report, std::uint16_t length) override {
    return touchpad_.SetFeature(report, length) == length;
  }
  bool GetFeature(reportlink::Handle, std::uint8_t* report, std::uint16_t length) override {
    return touchpad_.GetFeature(report, length) == length;
  }
  // Handing back the same handle is harmless because Close releases nothing, so closing one copy
  // leaves the other usable.
  reportlink::Handle Duplicate(reportlink::Handle h) override { return h; }
  void Close(reportlink::Handle) override {}

 private:
  sim::Touchpad& touchpad_;
};

struct Rig {
  explicit Rig(sim::TouchpadSettings settings = sim::TouchpadSettings())
      : touchpad(clock, settings), backend(touchpad), channels(&buffer) {
    channels.ApplyNumberFormatting();
    link = std::make_unique<ReportLink>(backend, linkClock);
    connected = link->ConnectToDevice(touchpad.VendorId(), touchpad.ProductId()) == 0;
  }
  std::int32_t Fill(DeviceProfile& profile) { return FillProfileFromDevice(link.get(), clock, channels, profile); }
  // Sets bytes of the touchpad's RAM block through the memory command.
  void SetRam(std::uint8_t offset, const std::vector<std::uint8_t>& bytes) {
    std::uint8_t report[531] = {7, 0x07};
    const std::uint32_t address = kDeviceInfoBlockAddress + offset;
    for (int i = 0; i < 4; ++i) report[2 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    report[6] = static_cast<std::uint8_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) report[8 + i] = bytes[i];
    // Fletcher-16 over bytes 1..7+n, as the touchpad checks it.
    unsigned s1 = 0xFF, s2 = 0xFF;
    for (std::size_t i = 1; i < 8 + bytes.size(); ++i) {
      s1 = (s1 + report[i]) % 255;
      s2 = (s2 + s1) % 255;
    }
    report[8 + bytes.size()] = static_cast<std::uint8_t>(s1 == 0 ? 255 : s1);
    report[9 + bytes.size()] = static_cast<std::uint8_t>(s2 == 0 ? 255 : s2);
    ASSERT_EQ(touchpad.SetFeature(report, sizeof report), 531);
    ASSERT_EQ(touchpad.lastError(), sim::nv::kNone);
  }

  platform::FakeClock clock;
  reportlink::PlatformLinkClock linkClock{clock};
  sim::Touchpad touchpad;
  OneTouchpadBackend backend;
  std::stringbuf buffer;
  Channels channels;
  std::unique_ptr<ReportLink> link;
  bool connected = false;
};

// A profile whose fields all differ from what filling would give.
DeviceProfile Prefilled() {
  DeviceProfile p;
  p.firmwareId = {0xEE, 0xEE};
  p.versionMajor = 0xEE;
  p.versionMinor = 0xEE;
  // Neither 0 nor 1, so a fill that skipped this field would show in both the USB and the I2C
  // test.
  p.i2cDevice = 7;
  p.vendorId = 0x1234;
  p.productId = 0x5678;
  p.i2cAddress = 0xEE;
  p.hidDescriptorAddress = 0xEEEE;
  p.infoI2cAddress = 0xEE;
  p.infoHidDescriptorAddress = 0xEEEE;
  p.bootloaderVendorId = 0x1111;
  p.bootloaderProductId = 0x2222;
  p.filledByPlugin = 1;
  p.filledFromImage = 1;
  p.filledFromDevice = 0;
  return p;
}

TEST(FillProfileFromDevice, UsbTouchpad) {
  Rig rig;
  ASSERT_TRUE(rig.connected);
  DeviceProfile p = Prefilled();
  EXPECT_EQ(rig.Fill(p), 0);
  EXPECT_EQ(p.firmwareId[0], 0x05);
  EXPECT_EQ(p.firmwareId[1], 0x02);
  EXPECT_EQ(p.versionMajor, 0x05);
  EXPECT_EQ(p.versionMinor, 0x02);
  EXPECT_EQ(p.i2cDevice, 0);
  EXPECT_EQ(p.i2cAddress, 0);
  EXPECT_EQ(p.infoI2cAddress, 0);
  EXPECT_EQ(p.hidDescriptorAddress, 0);
  EXPECT_EQ(p.infoHidDescriptorAddress, 0);
  // Prefilled set 0x1111 and 0x2222 here; filling replaces them through ResetBootloaderIds.
  EXPECT_EQ(p.bootloaderVendorId, build::kVeltorVendorId);
  EXPECT_EQ(p.bootloaderProductId, 0xD0C0);
  EXPECT_EQ(p.filledByPlugin, 0);
  EXPECT_EQ(p.filledFromImage, 0);
  EXPECT_EQ(p.filledFromDevice, 1);
  // The touchpad's block holds its USB IDs, but the profile keeps its own.
  EXPECT_EQ(p.vendorId, 0x1234);
  EXPECT_EQ(p.productId, 0x5678);
  // The first line comes from the fill and the rest from the read it makes. The exact match also
  // shows that success adds no closing message.
  EXPECT_EQ(rig.buffer.str(), "Getting Device Info from Image...\n\nReading Memory Addresses...\n");
  // The total runs from the Rig's construction, so it covers connecting as well as the read.
  EXPECT_EQ(rig.clock.totalSleptMs(), 100u);
}

TEST(FillProfileFromDevice, I2cTouchpad) {
  sim::TouchpadSettings s;
  s.variant = sim::Variant::kI2c;
  Rig rig(s);
  ASSERT_TRUE(rig.connected);
  DeviceProfile p = Prefilled();
  EXPECT_EQ(rig.Fill(p), 0);
  EXPECT_EQ(p.i2cDevice, 1);
  EXPECT_EQ(p.i2cAddress, sim::kDefaultI2cAddress);
  EXPECT_EQ(p.infoI2cAddress, sim::kDefaultI2cAddress);
  EXPECT_EQ(p.hidDescriptorAddress, sim::kDefaultHidDescriptorAddress);
  EXPECT_EQ(p.infoHidDescriptorAddress, sim::kDefaultHidDescriptorAddress);
}

TEST(FillProfileFromDevice, AnyI2cIdentityMakesAnI2cDevice) {
  struct Case {
    std::uint8_t i2c;
    std::uint16_t hid;
    std::uint8_t i2cDevice;
  };
  // The case 0x0100 has a zero low byte, so it would fail if that byte alone decided. 0xBEEF is
  // stored as EF BE and comes back intact only when decoded low byte first.
  for (const Case& c : std::vector<Case>{
           {0x00, 0x0000, 0}, {0x2C, 0x0000, 1}, {0x00, 0x0020, 1}, {0x00, 0x0100, 1}, {0x15, 0xBEEF, 1}}) {
    // A new Rig for each case keeps one case's RAM bytes out of the next.
    Rig rig;
    ASSERT_TRUE(rig.connected);
    // Other USB IDs in the block than the profile's.
    rig.SetRam(
        0x11, {c.i2c, static_cast<std::uint8_t>(c.hid), static_cast<std::uint8_t>(c.hid >> 8), 0x9A, 0x78, 0x56, 0x34});
    DeviceProfile p = Prefilled();
    ASSERT_EQ(rig.Fill(p), 0);
    // The cast makes a failure print the address as a number instead of a character.
    EXPECT_EQ(p.i2cDevice, c.i2cDevice) << int(c.i2c) << " " << c.hid;
    EXPECT_EQ(p.i2cAddress, c.i2c);
    EXPECT_EQ(p.infoI2cAddress, c.i2c);
    EXPECT_EQ(p.hidDescriptorAddress, c.hid);
    EXPECT_EQ(p.infoHidDescriptorAddress, c.hid);
    EXPECT_EQ(p.vendorId, 0x1234);
    EXPECT_EQ(p.productId, 0x5678);
  }
}

TEST(FillProfileFromDevice, UsesTheProfilesReportId) {
  Rig rig;
  ASSERT_TRUE(rig.connected);
  DeviceProfile p = Prefilled();
  p.reportId = 9;  // the touchpad serves report 7 only
  rig.channels.SetVerboseEnabled(false);
  // The link is connected, so -2 instead of -1 shows that the read was attempted with the
  // profile's ID and failed.
  EXPECT_EQ(rig.Fill(p), -2);
}

TEST(FillProfileFromDevice, AnUnreadableBlockLeavesTheProfileAsItWas) {
  sim::TouchpadSettings s;
  s.faults.badChecksumAnswer = {1, 10};
  Rig rig(s);
  ASSERT_TRUE(rig.connected);
  DeviceProfile p = Prefilled();
  EXPECT_EQ(rig.Fill(p), -2);
  // The failed read is told by the caller (the discovery tests).
  EXPECT_EQ(rig.buffer.str().find("ERROR - Cannot read memory location"), std::string::npos) << rig.buffer.str();
  const DeviceProfile before = Prefilled();
  // Prefilled differs from what a successful fill stores, so equality here rules out a partly
  // written profile.
  EXPECT_EQ(p.firmwareId, before.firmwareId);
  EXPECT_EQ(p.versionMajor, before.versionMajor);
  EXPECT_EQ(p.i2cDevice, before.i2cDevice);
  EXPECT_EQ(p.i2cAddress, before.i2cAddress);
  EXPECT_EQ(p.hidDescriptorAddress, before.hidDescriptorAddress);
  EXPECT_EQ(p.bootloaderVendorId, before.bootloaderVendorId);
  EXPECT_EQ(p.filledFromImage, before.filledFromImage);
  EXPECT_EQ(p.filledFromDevice, before.filledFromDevice);
}

TEST(FillProfileFromDevice, WithoutALinkDoesNothing) {
  Rig rig;
  // Fill now passes a null link, although the touchpad itself is still there.
  rig.link.reset();
  DeviceProfile p = Prefilled();
  EXPECT_EQ(rig.Fill(p), -1);
  // The link is checked before the first message is written, so even the opening line is absent.
  EXPECT_EQ(rig.buffer.str(), "");
  EXPECT_EQ(p.filledFromDevice, 0);
  // The emulator's own count confirms that nothing reached the touchpad, connecting included.
  EXPECT_EQ(rig.touchpad.counters().exchanges, 0u);
}

}  // namespace
}  // namespace gleam
