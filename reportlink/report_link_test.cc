// ReportLink's device search, reconnect and handle ownership on a scripted
// HID backend and the virtual clock.
#include "reportlink/report_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/last_error.h"
#include "reportlink/platform_link_clock.h"
#include "tests/support/scripted_backend.h"

namespace {

using reportlink::Attributes;
using reportlink::Capabilities;
using reportlink::Handle;
using reportlink::kInvalidHandle;

// Firmware and bootloader share the vendor ID and differ in the product ID, so a search that
// compared the vendor alone would take the wrong one.
constexpr std::uint16_t kVendor = 0xFEED;
constexpr std::uint16_t kFirmware = 0xE000;
constexpr std::uint16_t kBootloader = 0xD0C0;

// Sets just the fields these tests look at; page and usage decide whether ReportLink takes an
// interface, and the feature length shows whose capabilities it kept.
Capabilities Caps(std::uint16_t page, std::uint16_t usage, std::uint16_t feature = 0) {
  Capabilities c;
  c.usagePage = page;
  c.usage = usage;
  c.featureReportByteLength = feature;
  return c;
}
// 531 is also the size of the buffers the tests transfer: the report ID and 530 bytes of data.
const Capabilities kVendorCaps = Caps(0xFF01, 0x0002, 531);
const Capabilities kMouseCaps = Caps(0x0001, 0x0002);
const Capabilities kTouchpadCaps = Caps(0x000D, 0x0005, 2);

// The platform's last error for an open refused for lack of permission, and
// one for an open that failed otherwise (no such file).
#if defined(_WIN32)
constexpr std::uint32_t kAccessDenied = 5;  // ERROR_ACCESS_DENIED
// Any error that does not mean refused access will do here; it keeps a search from blaming
// permissions.
constexpr std::uint32_t kNotFound = 2;      // ERROR_FILE_NOT_FOUND
#else
constexpr std::uint32_t kAccessDenied = EACCES;
constexpr std::uint32_t kNotFound = ENOENT;
#endif

using FakeInterface = testsupport::ScriptedInterface;
using testsupport::ScriptedBackend;

class ReportLinkTest : public ::testing::Test {
 protected:
  // Checks every public field, because callers read them directly and a failed search or a
  // disconnect must leave none of them behind.
  void ExpectNotConnected(const ReportLink& l) {
    EXPECT_EQ(l.connected, 0);
    EXPECT_EQ(l.connectedVendorId, 0u);
    EXPECT_EQ(l.connectedProductId, 0u);
    EXPECT_EQ(l.deviceHandle, kInvalidHandle);
    EXPECT_EQ(l.interfaceDetail, nullptr);
    const Capabilities c = l.capabilities;
    EXPECT_EQ(c.usage, 0);
    EXPECT_EQ(c.usagePage, 0);
    EXPECT_EQ(c.inputReportByteLength, 0);
    EXPECT_EQ(c.outputReportByteLength, 0);
    EXPECT_EQ(c.featureReportByteLength, 0);
  }

  // Sends a full-length report with ID 7 in byte 0 and zeros after the second byte. It returns the
  // result instead of checking it, so tests can use it for links that must work and for links that
  // must not.
  std::int32_t Write(ReportLink& l) {
    std::uint8_t report[531] = {7, 0x42};
    return l.WriteFeatureReport(report, sizeof report);
  }

  ScriptedBackend backend;
  platform::FakeClock clock;
  reportlink::PlatformLinkClock linkClock{clock};
  ReportLink link{backend, linkClock};
};

TEST_F(ReportLinkTest, NewLinkIsNotConnected) { ExpectNotConnected(link); }

TEST_F(ReportLinkTest, ConnectTakesFirstVendorCollectionWithTheIds) {
  // The first three interfaces each fail one check: this one has the right collection under
  // another vendor ID, the next two have the right IDs but another usage page.
  FakeInterface& other = backend.Add("other", 0x1234, kFirmware, kVendorCaps);
  FakeInterface& mouse = backend.Add("mouse", kVendor, kFirmware, kMouseCaps);
  FakeInterface& touchpad = backend.Add("touchpad", kVendor, kFirmware, kTouchpadCaps);
  FakeInterface& vendor = backend.Add("vendor", kVendor, kFirmware, kVendorCaps);
  FakeInterface& second = backend.Add("second", kVendor, kFirmware, kVendorCaps);

  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  EXPECT_EQ(link.connected, 1);
  EXPECT_EQ(link.connectedVendorId, kVendor);
  EXPECT_EQ(link.connectedProductId, kFirmware);
  EXPECT_EQ(link.capabilities.usagePage, 0xFF01);
  EXPECT_EQ(link.capabilities.usage, 0x0002);
  EXPECT_EQ(link.capabilities.featureReportByteLength, 531);
  // The detail record lives for one step of the search loop and is deleted before the loop ends,
  // on a match too.
  EXPECT_EQ(link.interfaceDetail, nullptr);
  EXPECT_TRUE(backend.IsOpen(link.deviceHandle));
  // Only the handle the link kept may be left open.
  EXPECT_EQ(backend.OpenHandles(), 1u);

  // Every collection looked at and not taken was closed again; the search
  // stopped at the first match.
  for (FakeInterface* d : {&other, &mouse, &touchpad}) {
    EXPECT_EQ(d->opened, 1) << d->path;
    EXPECT_EQ(d->closed, 1) << d->path;
  }
  EXPECT_EQ(vendor.opened, 1);
  EXPECT_EQ(vendor.closed, 0);
  // The loop breaks on the match, so an equally good interface behind it is not even opened.
  EXPECT_EQ(second.opened, 0);
  EXPECT_EQ(Write(link), 0);
  EXPECT_EQ(backend.LastWritten().size(), 531u);
}

TEST_F(ReportLinkTest, NoMatchingCollectionLeavesTheLinkNotConnected) {
  struct Case {
    const char* name;
    std::function<void(ScriptedBackend&)> script;
  };
  const Case cases[] = {
      {"no device at all", [](ScriptedBackend&) {}},
      {"other IDs only",
       [](ScriptedBackend& b) {
         b.Add("a", kVendor, 0x1111, kVendorCaps);
         b.Add("b", 0x1111, kFirmware, kVendorCaps);
       }},
      {"decoy with the IDs but no vendor collection",
       [](ScriptedBackend& b) {
         b.Add("mouse", kVendor, kFirmware, kMouseCaps);
         b.Add("touchpad", kVendor, kFirmware, kTouchpadCaps);
         b.Add("vendor page, other usage", kVendor, kFirmware, Caps(0xFF01, 0x0001, 531));
         b.Add("other page, usage 2", kVendor, kFirmware, Caps(0xFF00, 0x0002, 531));
       }},
      {"unreadable attributes",
       [](ScriptedBackend& b) { b.Add("x", kVendor, kFirmware, kVendorCaps).attributesReadable = false; }},
      {"unreadable capabilities",
       [](ScriptedBackend& b) { b.Add("x", kVendor, kFirmware, kVendorCaps).capsReadable = false; }},
      {"cannot be opened", [](ScriptedBackend& b) { b.Add("x", kVendor, kFirmware, kVendorCaps).opens = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBackend b;
    c.script(b);
    ReportLink l(b, linkClock);
    EXPECT_EQ(l.ConnectToDevice(kVendor, kFirmware), -1);
    ExpectNotConnected(l);
    EXPECT_EQ(b.OpenHandles(), 0u);
    for (const auto& d : b.devices) EXPECT_EQ(d->opened, d->closed) << d->path;
    EXPECT_EQ(b.badCloses, 0);
    // A failed search can be repeated at once.
    b.Add("late", kVendor, kFirmware, kVendorCaps);
    EXPECT_EQ(l.ConnectToDevice(kVendor, kFirmware), 0);
  }
}

// The three bad interfaces fail at successive steps: the open, reading the attributes, reading the
// capabilities. Their IDs and collection would match, so only the failing step can rule them out.
TEST_F(ReportLinkTest, SkippedInterfacesDoNotStopTheSearch) {
  backend.Add("gone", kVendor, kFirmware, kVendorCaps).opens = false;
  backend.Add("mute", kVendor, kFirmware, kVendorCaps).attributesReadable = false;
  backend.Add("broken", kVendor, kFirmware, kVendorCaps).capsReadable = false;
  FakeInterface& good = backend.Add("good", kVendor, kFirmware, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  EXPECT_EQ(good.opened, 1);
  // The second and third bad interface did open, so a single open handle means that the search
  // closed them again.
  EXPECT_EQ(backend.OpenHandles(), 1u);
}

TEST_F(ReportLinkTest, AFailedSearchNamesTheFirstInterfaceOnlyWhenEveryOneRefusedAccess) {
  struct Case {
    const char* name;
    std::function<void(ScriptedBackend&)> script;
    std::string named;
  };
  const auto refused = [](ScriptedBackend& b, const char* path, std::uint32_t error) {
    FakeInterface& d = b.Add(path, kVendor, kFirmware, kVendorCaps);
    d.opens = false;
    d.openError = error;
  };
  const Case cases[] = {
      {"every interface refuses access",
       [&](ScriptedBackend& b) {
         refused(b, "first", kAccessDenied);
         refused(b, "second", kAccessDenied);
       },
       "first"},
      {"one of them opens (another device)",
       [&](ScriptedBackend& b) {
         refused(b, "first", kAccessDenied);
         b.Add("mouse", 0x1111, 0x2222, kMouseCaps);
       },
       ""},
      {"one of them fails for another reason",
       [&](ScriptedBackend& b) {
         refused(b, "first", kAccessDenied);
         refused(b, "gone", kNotFound);
       },
       ""},
      {"no interfaces", [](ScriptedBackend&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBackend b;
    c.script(b);
    ReportLink l(b, linkClock);
    EXPECT_EQ(l.AccessDeniedPath(), "");  // nothing searched yet
    for (int search = 0; search < 2; ++search) {
      platform::SetLastErrorValue(0);
      EXPECT_EQ(l.ConnectToDevice(kVendor, kFirmware), -1);
      ExpectNotConnected(l);
      EXPECT_EQ(l.AccessDeniedPath(), c.named);
      // The last error stays the last open's.
      if (!c.named.empty()) {
        EXPECT_EQ(platform::LastErrorValue(), kAccessDenied);
      }
    }
    EXPECT_EQ(ReportLink(l).AccessDeniedPath(), "");  // a copy has not searched
    // Access granted: the next search connects and names nothing.
    for (const auto& d : b.devices) d->opens = true;
    b.Add("vendor", kVendor, kFirmware, kVendorCaps);
    EXPECT_EQ(l.ConnectToDevice(kVendor, kFirmware), 0);
    EXPECT_EQ(l.AccessDeniedPath(), "");
  }
}

// Reconnect keeps no reason of its own: each attempt is a ConnectToDevice, and the path left at
// the end is the one from the last of them.
TEST_F(ReportLinkTest, AReconnectThatFailsForAccessNamesTheInterface) {
  FakeInterface& device = backend.Add("node", kVendor, kFirmware, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  // The device comes back under a node the user may not open.
  device.opens = false;
  // Set after the first connect, so the link has a handle to give up before the refusals start.
  device.openError = kAccessDenied;
  EXPECT_EQ(link.Reconnect(), -1);
  EXPECT_EQ(link.AccessDeniedPath(), "node");
}

TEST_F(ReportLinkTest, ConnectOnAConnectedLinkChangesNothing) {
  backend.Add("vendor", kVendor, kFirmware, kVendorCaps);
  FakeInterface& boot = backend.Add("boot", kVendor, kBootloader, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  const Handle handle = link.deviceHandle;
  // Stays the same below, because a connected link is turned away before the interfaces are
  // listed.
  const int enumerations = backend.enumerations;

  EXPECT_EQ(link.ConnectToDevice(kVendor, kBootloader), -1);
  // Asking for the IDs the link already has is refused as well; -1 here does not mean that the
  // link is down.
  EXPECT_EQ(link.ConnectToDevice(kVendor, kFirmware), -1);
  EXPECT_EQ(backend.enumerations, enumerations);
  EXPECT_EQ(boot.opened, 0);
  EXPECT_EQ(link.deviceHandle, handle);
  EXPECT_EQ(link.connectedProductId, kFirmware);
  // The refused calls must leave the old handle open and usable.
  EXPECT_EQ(Write(link), 0);
}

TEST_F(ReportLinkTest, DisconnectClosesOnceAndClearsTheState) {
  FakeInterface& vendor = backend.Add("vendor", kVendor, kFirmware, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  EXPECT_EQ(link.DisconnectFromDevice(), 0);
  ExpectNotConnected(link);
  EXPECT_EQ(link.DisconnectFromDevice(), 0);
  ExpectNotConnected(link);
  EXPECT_EQ(vendor.closed, 1);
  EXPECT_EQ(backend.badCloses, 0);

  ReportLink never(backend, linkClock);
  EXPECT_EQ(never.DisconnectFromDevice(), 0);
  EXPECT_EQ(never.DisconnectFromDevice(), 0);
  EXPECT_EQ(backend.badCloses, 0);

  // The same object connects again.
  EXPECT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  EXPECT_EQ(Write(link), 0);
}

// Tries the three ways of being without a connection: before the first connect, after a disconnect
// and after a failed search.
TEST_F(ReportLinkTest, TransfersOnALinkThatIsNotConnectedNeverReachTheBackend) {
  backend.Add("vendor", kVendor, kFirmware, kVendorCaps);
  std::uint8_t report[531] = {7};
  EXPECT_EQ(link.WriteFeatureReport(report, sizeof report), -1);
  EXPECT_EQ(link.ReadFeatureReport(report, sizeof report), -1);

  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  ASSERT_EQ(link.DisconnectFromDevice(), 0);
  EXPECT_EQ(link.WriteFeatureReport(report, sizeof report), -1);
  EXPECT_EQ(link.ReadFeatureReport(report, sizeof report), -1);

  // This search does open the interface and closes it again over the product ID, so a handle left
  // in the link would show up in the transfers that follow.
  EXPECT_EQ(link.ConnectToDevice(kVendor, 0x9999), -1);
  EXPECT_EQ(link.WriteFeatureReport(report, sizeof report), -1);
  EXPECT_EQ(link.ReadFeatureReport(report, sizeof report), -1);
  // Checked once at the end for all six calls: the link must refuse by itself and not rely on the
  // backend to do it.
  EXPECT_EQ(backend.transfers, 0);
}

TEST_F(ReportLinkTest, TransfersPassTheBufferAndAFailureKeepsTheLinkConnected) {
  backend.Add("vendor", kVendor, kFirmware, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  std::uint8_t report[531] = {7, 1, 2, 3};
  ASSERT_EQ(link.WriteFeatureReport(report, sizeof report), 0);
  // Compares as many bytes as the backend received; that the full length arrives is checked in the
  // first connect test.
  EXPECT_TRUE(std::equal(backend.LastWritten().begin(), backend.LastWritten().end(), report));
  ASSERT_EQ(link.ReadFeatureReport(report, sizeof report), 0);
  EXPECT_EQ(report[0], 7);
  // The last byte must be the low byte of the link's handle, which shows that the read used this
  // handle and filled the buffer to its end.
  EXPECT_EQ(report[530], static_cast<std::uint8_t>(link.deviceHandle));

  backend.failTransfers = true;
  EXPECT_EQ(link.WriteFeatureReport(report, sizeof report), -1);
  EXPECT_EQ(link.ReadFeatureReport(report, sizeof report), -1);
  // A failed transfer returns -1 and changes no state. Whether to retry, reconnect or give up is
  // left to the caller.
  EXPECT_EQ(link.connected, 1);
  EXPECT_TRUE(backend.IsOpen(link.deviceHandle));
}

TEST_F(ReportLinkTest, ReconnectOnALinkThatIsNotConnectedDoesNothing) {
  backend.Add("vendor", kVendor, kFirmware, kVendorCaps);
  // Returns 0 although the link is not connected afterwards, so a caller cannot take 0 from
  // Reconnect as proof of a connection.
  EXPECT_EQ(link.Reconnect(), 0);
  EXPECT_EQ(link.Reconnect(kVendor, kFirmware), 0);
  ExpectNotConnected(link);
  // Neither the settle time nor a search may be spent when there is nothing to reconnect.
  EXPECT_EQ(clock.totalSleptMs(), 0u);
  EXPECT_EQ(backend.enumerations, 0);
}

TEST_F(ReportLinkTest, ReconnectFollowsTheDeviceToOtherIds) {
  FakeInterface& firmware = backend.Add("fw", kVendor, kFirmware, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  const Handle old = link.deviceHandle;
  // The touchpad restarts into its bootloader and is back on the bus for the
  // third search.
  backend.beforeEnumerate = [&] {
    firmware.opens = false;  // gone from the bus
    // The first connect was search 1, so search 3 is the second attempt of Reconnect.
    if (backend.enumerations == 3) backend.Add("boot", kVendor, kBootloader, kVendorCaps);
  };
  ASSERT_EQ(link.Reconnect(kVendor, kBootloader), 0);
  EXPECT_EQ(link.connectedVendorId, kVendor);
  EXPECT_EQ(link.connectedProductId, kBootloader);
  EXPECT_FALSE(backend.IsOpen(old));
  // The old handle is released before the searches begin, whether or not the device comes back.
  EXPECT_EQ(firmware.closed, 1);
  EXPECT_EQ(backend.devices.back()->opened, 1);
  // 100 ms to settle, 1000 ms before the attempt that finds nothing and 1000 ms before the one
  // that succeeds; after a success there is no further wait.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{100, 1000, 1000}));
  EXPECT_EQ(Write(link), 0);
}

TEST_F(ReportLinkTest, ReconnectWithoutIdsUsesTheLinksOwn) {
  // Listed first and a firmware-update collection too, so a reconnect that lost the product ID
  // could end up here.
  backend.Add("boot", kVendor, kBootloader, kVendorCaps);
  FakeInterface& firmware = backend.Add("fw", kVendor, kFirmware, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  ASSERT_EQ(link.Reconnect(), 0);
  EXPECT_EQ(link.connectedProductId, kFirmware);
  // Opened by the connect and by the reconnect, closed once by the disconnect between them. The
  // IDs are read before that disconnect sets them to 0.
  EXPECT_EQ(firmware.opened, 2);
  EXPECT_EQ(firmware.closed, 1);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{100, 1000}));
}

TEST_F(ReportLinkTest, TwentyFailedAttemptsTakeTwentyPointOneSecondsAndLeaveTheLinkNotConnected) {
  backend.Add("fw", kVendor, kFirmware, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  // Leaves out the search of the first connect, so that the count below is that of the attempts.
  backend.enumerations = 0;
  // Each search happens after its wait.
  std::vector<std::uint64_t> searchTimes;
  // Records the virtual time of each search, which shows the order of wait and search and not just
  // their number.
  backend.beforeEnumerate = [&] { searchTimes.push_back(clock.MonotonicMs()); };
  backend.devices.front()->vendorId = 0x1111;  // never comes back as asked

  EXPECT_EQ(link.Reconnect(kVendor, kBootloader), -1);
  ExpectNotConnected(link);
  EXPECT_EQ(backend.OpenHandles(), 0u);
  EXPECT_EQ(backend.enumerations, 20);
  // 20100 ms in all. The 21 sleeps are the settle time and one wait per attempt, with none after
  // the last failure.
  EXPECT_EQ(clock.totalSleptMs(), 100u + 20u * 1000u);
  ASSERT_EQ(clock.sleeps().size(), 21u);
  EXPECT_EQ(clock.sleeps().front(), 100u);
  std::vector<std::uint64_t> expected;
  // The first search comes at 100 + 1000 = 1100 ms and the twentieth at 20100 ms. The virtual
  // clock is still at 0 when Reconnect starts, since connecting does not sleep.
  for (std::uint64_t i = 1; i <= 20; ++i) expected.push_back(100 + i * 1000);
  EXPECT_EQ(searchTimes, expected);
}

TEST_F(ReportLinkTest, AssignmentGivesEachLinkItsOwnHandle) {
  FakeInterface& vendor = backend.Add("vendor", kVendor, kFirmware, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  {
    ReportLink copy(backend, linkClock);
    copy = link;
    EXPECT_EQ(copy.connected, 1);
    EXPECT_EQ(copy.connectedVendorId, kVendor);
    EXPECT_EQ(copy.connectedProductId, kFirmware);
    EXPECT_EQ(copy.capabilities.featureReportByteLength, 531);
    EXPECT_EQ(copy.interfaceDetail, nullptr);
    EXPECT_NE(copy.deviceHandle, link.deviceHandle);
    EXPECT_TRUE(backend.IsOpen(copy.deviceHandle));
    EXPECT_EQ(Write(copy), 0);

    // Closing the original leaves the copy working.
    EXPECT_EQ(link.DisconnectFromDevice(), 0);
    EXPECT_EQ(Write(copy), 0);
  }
  // Each handle closed exactly once, by its own object.
  EXPECT_EQ(vendor.opened, 2);
  EXPECT_EQ(vendor.closed, 2);
  EXPECT_EQ(backend.badCloses, 0);
  EXPECT_EQ(backend.OpenHandles(), 0u);
}

TEST_F(ReportLinkTest, CopyConstructionAndSelfAssignment) {
  FakeInterface& vendor = backend.Add("vendor", kVendor, kFirmware, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  const Handle handle = link.deviceHandle;
  // Assigning through a reference avoids the warning some compilers give for a plain
  // self-assignment.
  ReportLink& self = link;
  link = self;
  // Assignment starts by disconnecting the target, so without the check for the same object the
  // link would close the handle it is about to duplicate.
  EXPECT_EQ(link.deviceHandle, handle);
  EXPECT_EQ(Write(link), 0);
  {
    ReportLink copy(link);
    EXPECT_NE(copy.deviceHandle, handle);
    EXPECT_EQ(Write(copy), 0);
  }
  EXPECT_EQ(Write(link), 0);
  // The one close is that of the copy leaving its scope; the link itself is still connected.
  EXPECT_EQ(vendor.closed, 1);
  EXPECT_EQ(backend.badCloses, 0);
}

TEST_F(ReportLinkTest, AssignmentOverAConnectedLinkClosesItsOldHandle) {
  FakeInterface& boot = backend.Add("boot", kVendor, kBootloader, kVendorCaps);
  FakeInterface& fw = backend.Add("fw", kVendor, kFirmware, kVendorCaps);
  ReportLink other(backend, linkClock);
  ASSERT_EQ(other.ConnectToDevice(kVendor, kBootloader), 0);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  ASSERT_EQ(boot.opened, 2);  // once taken, once looked at and closed
  ASSERT_EQ(boot.closed, 1);
  other = link;
  EXPECT_EQ(boot.closed, 2);
  EXPECT_EQ(backend.badCloses, 0);
  EXPECT_EQ(other.connectedProductId, kFirmware);
  EXPECT_EQ(fw.opened, 2);
  EXPECT_EQ(Write(other), 0);

  // Assigning a link that is not connected disconnects the target.
  ReportLink idle(backend, linkClock);
  other = idle;
  ExpectNotConnected(other);
  EXPECT_EQ(fw.closed, 1);
  EXPECT_EQ(backend.OpenHandles(), 1u);
  EXPECT_EQ(Write(link), 0);
}

TEST_F(ReportLinkTest, AssignmentWhenTheHandleCannotBeDuplicatedLeavesTheCopyNotConnected) {
  backend.Add("vendor", kVendor, kFirmware, kVendorCaps);
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmware), 0);
  backend.failDuplicate = true;
  ReportLink copy(backend, linkClock);
  copy = link;
  ExpectNotConnected(copy);
  EXPECT_EQ(Write(copy), -1);
  EXPECT_EQ(Write(link), 0);
}

TEST_F(ReportLinkTest, DestroyingAConnectedLinkClosesItsHandle) {
  FakeInterface& vendor = backend.Add("vendor", kVendor, kFirmware, kVendorCaps);
  {
    ReportLink scoped(backend, linkClock);
    ASSERT_EQ(scoped.ConnectToDevice(kVendor, kFirmware), 0);
  }
  EXPECT_EQ(vendor.closed, 1);
  EXPECT_EQ(backend.OpenHandles(), 0u);
}

}  // namespace
