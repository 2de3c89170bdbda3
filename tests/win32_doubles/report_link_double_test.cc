// ReportLink through its shipped Windows backend (the device-setup search, the
// detail record, CreateFileA with access 0, attributes, capabilities, feature
// reports) against the emulated touchpad behind the test doubles of hid.dll
// and setupapi.dll, in virtual time.
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "build_config.h"
#include "platform/fake/temp_folder.h"
#include "reportlink/link_clock.h"
#include "reportlink/report_link.h"
#include "sim/win32/touchpad_double.h"
#include "tests/win32_doubles/double_support.h"

namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;

// ReportLink's waits move the double's virtual clock on. A clock of the
// library's own interface, as a program using ReportLink.dll would give one.
class DoubleClock : public reportlink::LinkClock {
 public:
  void SleepMs(std::uint32_t ms) override {
    slept += ms;
    TouchpadDouble_AdvanceMs(ms);
  }
  std::uint64_t MonotonicMs() override { return slept; }
  reportlink::UtcTime NowUtc() override { return reportlink::UtcTime{2026, 3, 12, 10, 15, 30}; }
  std::uint64_t slept = 0;
};

using Report = std::array<std::uint8_t, 531>;

Report Command(std::uint8_t command) {
  Report report{};
  report[0] = 7;
  report[1] = command;
  return report;
}

class ReportLinkOnDoublesTest : public ::testing::Test {
 protected:
  // `options` of touchpad-sim; "VELTOR" stands for the Veltor vendor ID.
  void Start(std::string options) {
    char veltor[8];
    std::snprintf(veltor, sizeof veltor, "0x%04X", kVeltor);
    for (std::size_t at; (at = options.find("VELTOR")) != std::string::npos;) options.replace(at, 6, veltor);
    char error[512] = {};
    const std::string commandLine = "\"" + folder_.path() + "\" --virtual-clock " + options;
    ASSERT_TRUE(TouchpadDouble_Start(commandLine.c_str(), error, sizeof error)) << error;
  }
  void TearDown() override {
    char error[512] = {};
    EXPECT_TRUE(TouchpadDouble_Stop(error, sizeof error)) << error;
  }

  // The status block's sentinel as read through `link` (0 when the read fails).
  static std::uint16_t Sentinel(ReportLink& link) {
    Report report{};
    report[0] = 7;
    if (link.ReadFeatureReport(report.data(), static_cast<std::uint16_t>(report.size())) != 0) return 0;
    return static_cast<std::uint16_t>(report[1] << 8 | report[2]);
  }

  // Nothing of a search is left over: no interface set, no preparsed data.
  static void ExpectSearchReleased() {
    EXPECT_EQ(TouchpadDouble_Counter("sets-open"), 0);
    EXPECT_EQ(TouchpadDouble_Counter("preparsed-open"), 0);
  }

  platform::TempFolder folder_;
  DoubleClock clock_;
};

TEST_F(ReportLinkOnDoublesTest, FindsTheVendorCollectionAfterADecoyWithTheSameIdsAndClosesTheOthers) {
  // Node 0: the touchpad's IDs with only its mouse and touchpad collections
  // (usage page 0x0001 and 0x000D); node 1: the touchpad, whose vendor
  // collection is its third interface.
  Start("--decoy-same-ids");
  ReportLink link;
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  EXPECT_EQ(link.connected, 1);
  EXPECT_EQ(link.connectedVendorId, kVeltor);
  EXPECT_EQ(link.connectedProductId, 0xE000u);
  EXPECT_EQ(link.capabilities.usagePage, 0xFF01);
  EXPECT_EQ(link.capabilities.usage, 0x0002);
  EXPECT_EQ(link.capabilities.featureReportByteLength, 531);
  EXPECT_EQ(link.interfaceDetail, nullptr);
  // Four collections were opened and closed again; one handle stays.
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 1u);
  ExpectSearchReleased();
  EXPECT_EQ(Sentinel(link), 0xC35A);  // the running firmware answers

  // A second connect on a connected link changes nothing.
  const reportlink::Handle handle = link.deviceHandle;
  EXPECT_EQ(link.ConnectToDevice(kVeltor, 0xE000), -1);
  EXPECT_EQ(link.deviceHandle, handle);
  EXPECT_EQ(Sentinel(link), 0xC35A);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 1u);

  EXPECT_EQ(link.DisconnectFromDevice(), 0);
  EXPECT_EQ(link.DisconnectFromDevice(), 0);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 0u);
  EXPECT_EQ(link.capabilities, reportlink::Capabilities{});
  EXPECT_EQ(link.connectedVendorId, 0u);
  EXPECT_EQ(link.connectedProductId, 0u);
  // No refused call on the way.
  for (const char* check : {"refused:detail-size", "refused:interface-data-size", "refused:attributes-size",
                            "refused:feature-length", "refused:closed-handle", "refused:set-handle"}) {
    EXPECT_EQ(TouchpadDouble_Counter(check), 0) << check;
  }
}

struct OrderCase {
  const char* name;
  const char* options;
  // Whether the link reached the touchpad (its firmware answers) or the decoy
  // listed before it, which refuses every report.
  bool touchpadAnswers;
};

class DiscoveryOrderTest : public ReportLinkOnDoublesTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DiscoveryOrderTest, TheFirstVendorCollectionWithTheIdsInTheSystemsOrderIsTaken) {
  Start(GetParam().options);
  ReportLink link;
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  EXPECT_EQ(link.capabilities.usagePage, 0xFF01);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 1u);
  Report report = Command(0x08);
  report[0] = 7;
  const std::int32_t read = link.ReadFeatureReport(report.data(), static_cast<std::uint16_t>(report.size()));
  if (GetParam().touchpadAnswers) {
    EXPECT_EQ(read, 0);
    EXPECT_EQ(report[1], 0xC3);
  } else {
    // The decoy stalls the request; the link stays connected.
    EXPECT_EQ(read, -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(link.connected, 1);
  }
  ExpectSearchReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Doubles, DiscoveryOrderTest,
    ::testing::Values(
        OrderCase{"DecoyWithVendorCollectionFirst", "--decoy-vendor-collection VELTOR:0xE000@0", false},
        OrderCase{"DecoyWithVendorCollectionAfter", "--touchpad-node 0 --decoy-vendor-collection VELTOR:0xE000@1",
                  true},
        OrderCase{"SameIdsWithoutVendorCollectionFirst", "--decoy-same-ids=0 --decoy-other-ids 0x1234:0x5678", true},
        OrderCase{"OtherIdsWithVendorCollectionFirst", "--decoy-vendor-collection 0x1234:0x5678@0", true}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(ReportLinkOnDoublesTest, IdsWithoutAVendorCollectionOrWithoutADeviceFindNothing) {
  // Plain mice carry 0x1234:0x5678 and the Veltor touchpad's usual IDs; the
  // touchpad itself has product ID 0x1205, and a decoy with its IDs but only
  // its mouse and touchpad collections comes first.
  Start("--product-id 0x1205 --decoy-other-ids 0x1234:0x5678 --decoy-other-ids VELTOR:0xE000 --decoy-same-ids");
  ReportLink link(reportlink::SystemHidBackend(), clock_);
  for (const auto& [vendor, product] : {std::pair<std::uint16_t, std::uint16_t>{0x1234, 0x5678},
                                        {kVeltor, 0xE000},
                                        {kVeltor, 0xE001},
                                        {0xFFFF, 0xFFFE}}) {
    EXPECT_EQ(link.ConnectToDevice(vendor, product), -1) << std::hex << vendor << ":" << product;
    EXPECT_EQ(link.connected, 0);
    EXPECT_EQ(link.deviceHandle, reportlink::kInvalidHandle);
    EXPECT_EQ(link.interfaceDetail, nullptr);
    EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 0u);
    ExpectSearchReleased();
  }
  Report report = Command(0x08);
  EXPECT_EQ(link.ReadFeatureReport(report.data(), static_cast<std::uint16_t>(report.size())), -1);
  EXPECT_EQ(link.WriteFeatureReport(report.data(), static_cast<std::uint16_t>(report.size())), -1);
  EXPECT_EQ(link.Reconnect(), 0);
  EXPECT_EQ(clock_.slept, 0u);

  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0x1205), 0);
  EXPECT_EQ(Sentinel(link), 0xC35A);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 1u);
}

TEST_F(ReportLinkOnDoublesTest, ReconnectsAfterTheTouchpadReEnumeratesAsBootloaderAndBack) {
  Start("--invoke-delay-ms 1500 --reset-delay-ms 1500");
  ReportLink link(reportlink::SystemHidBackend(), clock_);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  Report invoke = Command(0x06);
  ASSERT_EQ(link.WriteFeatureReport(invoke.data(), static_cast<std::uint16_t>(invoke.size())), 0);

  // The collection has left the bus: the open handle now fails, and the link
  // stays connected until the caller moves it.
  Report status = Command(0);
  EXPECT_EQ(link.ReadFeatureReport(status.data(), static_cast<std::uint16_t>(status.size())), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(link.connected, 1);

  // 100 ms, then one failed attempt at 1100 ms, found at 2100 ms under the
  // bootloader's IDs.
  ASSERT_EQ(link.Reconnect(kVeltor, 0xD0C0), 0);
  EXPECT_EQ(clock_.slept, 2100u);
  EXPECT_EQ(link.connectedProductId, 0xD0C0u);
  EXPECT_EQ(Sentinel(link), 0x5AC3);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 1u);

  // Reset: the factory image is still valid, so the firmware comes back.
  Report reset = Command(0x03);
  ASSERT_EQ(link.WriteFeatureReport(reset.data(), static_cast<std::uint16_t>(reset.size())), 0);
  ASSERT_EQ(link.Reconnect(kVeltor, 0xE000), 0);
  EXPECT_EQ(Sentinel(link), 0xC35A);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 1u);
  // The bootloader's device files went with it.
  for (const std::string& name : doubles::FilesIn(folder_.path(), "hid#*")) {
    EXPECT_EQ(name.find("pid_D0C0"), std::string::npos) << name;
  }
  ExpectSearchReleased();
}

TEST_F(ReportLinkOnDoublesTest, AVanishedTouchpadFailsTransfersAndEveryReconnectAttempt) {
  Start("--vanish-after 2");
  ReportLink link(reportlink::SystemHidBackend(), clock_);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  EXPECT_EQ(Sentinel(link), 0xC35A);
  EXPECT_EQ(Sentinel(link), 0xC35A);  // the second exchange; then it is gone
  Report status = Command(0);
  EXPECT_EQ(link.ReadFeatureReport(status.data(), static_cast<std::uint16_t>(status.size())), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(link.WriteFeatureReport(status.data(), static_cast<std::uint16_t>(status.size())), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(link.connected, 1);

  EXPECT_EQ(link.Reconnect(), -1);
  EXPECT_EQ(clock_.slept, 100u + 20u * 1000u);
  EXPECT_EQ(link.connected, 0);
  EXPECT_EQ(link.deviceHandle, reportlink::kInvalidHandle);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 0u);
  // Its device files are gone as well, now that no handle holds them.
  EXPECT_TRUE(doubles::FilesIn(folder_.path(), "hid#*").empty());
  ExpectSearchReleased();
}

TEST_F(ReportLinkOnDoublesTest, ACopyHasAHandleOfItsOwn) {
  Start("");
  ReportLink link;
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  ReportLink copy(link);
  ReportLink assigned;
  assigned = link;
  for (ReportLink* l : {&copy, &assigned}) {
    EXPECT_EQ(l->connected, 1);
    EXPECT_NE(l->deviceHandle, link.deviceHandle);
    EXPECT_EQ(l->capabilities, link.capabilities);
    EXPECT_EQ(l->connectedProductId, 0xE000u);
    EXPECT_EQ(Sentinel(*l), 0xC35A);
  }
  EXPECT_NE(copy.deviceHandle, assigned.deviceHandle);

  // Disconnecting the original closes its handle only.
  const HANDLE original = reinterpret_cast<HANDLE>(link.deviceHandle);
  EXPECT_EQ(link.DisconnectFromDevice(), 0);
  std::uint8_t report[531] = {7};
  EXPECT_FALSE(HidD_GetFeature(original, report, sizeof report));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(TouchpadDouble_Counter("refused:closed-handle"), 1);
  EXPECT_EQ(Sentinel(copy), 0xC35A);
  EXPECT_EQ(Sentinel(assigned), 0xC35A);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 1u);

  EXPECT_EQ(copy.DisconnectFromDevice(), 0);
  EXPECT_EQ(Sentinel(assigned), 0xC35A);
  EXPECT_EQ(assigned.DisconnectFromDevice(), 0);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 0u);

  // A copy of a link that is not connected is not connected either.
  ReportLink idle;
  ReportLink idleCopy(idle);
  EXPECT_EQ(idleCopy.connected, 0);
  EXPECT_EQ(idleCopy.deviceHandle, reportlink::kInvalidHandle);
}

}  // namespace
