// The real ReportLink library on the emulated bus, through the in-process
// backend, in virtual time.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "build_config.h"
#include "platform/fake/fake_clock.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_descriptor.h"
#include "reportlink/report_link.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/sim_test_util.h"

namespace sim {
namespace {

using namespace sim::testing;

// The default touchpad settings must carry this same vendor ID, since the tests connect with it
// without setting one.
const std::uint16_t kVeltor = gleam::build::kVeltorVendorId;

// The bus and the link's clock share one fake clock, so the time the link spends waiting is the
// time in which an emulated device goes away and comes back. Tests create their links locally,
// which destroys them before the backend and the bus.
class ReportLinkOnSim : public ::testing::Test {
 protected:
  ReportLinkOnSim() : bus(clock), backend(bus) {}

  // The bus keeps ownership of the touchpad. The result is null when the node number is already
  // taken, so tests that choose nodes should check it.
  Touchpad* AddTouchpad(TouchpadSettings settings = TouchpadSettings(), int node = -1) {
    return bus.AddTouchpad(std::move(settings), node);
  }

  // A read-memory exchange through the link; the answer's last error, or -1.
  int ReadThrough(ReportLink& link, std::uint32_t address, std::uint16_t length, Report* answer = nullptr) {
    // The exchange takes two transfers: a set feature carrying the request, then a get feature
    // fetching the answer. A failure of either gives -1, which can't be confused with a status
    // from the device, as that is a single unsigned byte.
    Report request = ReadMemory(address, length);
    if (link.WriteFeatureReport(request.data(), kReportLength) != 0) return -1;
    Report a{};
    // The report ID in the first byte selects the report to get, so it must be set before the
    // read.
    a[0] = kReportId;
    if (link.ReadFeatureReport(a.data(), kReportLength) != 0) return -1;
    // Filled in whenever both transfers succeed, even if the status byte reports an error;
    // otherwise the caller's report is left untouched.
    if (answer) *answer = a;
    return a[4];
  }

  platform::FakeClock clock;
  reportlink::PlatformLinkClock linkClock{clock};
  HidBus bus;
  InProcessHidBackend backend;
};

TEST_F(ReportLinkOnSim, ConnectsToTheVendorCollectionAndTransfers) {
  Touchpad* touchpad = AddTouchpad();
  ReportLink link(backend, linkClock);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  EXPECT_EQ(link.connected, 1);
  EXPECT_EQ(link.connectedVendorId, kVeltor);
  EXPECT_EQ(link.connectedProductId, 0xE000u);
  // The vendor collection is the last of three on this interface, so these values show that the
  // link looked beyond the mouse and the touchpad collections.
  EXPECT_EQ(link.capabilities.usagePage, 0xFF01);
  EXPECT_EQ(link.capabilities.usage, 0x0002);
  // 530 payload bytes plus one for the report ID.
  EXPECT_EQ(link.capabilities.featureReportByteLength, 531);
  EXPECT_EQ(link.interfaceDetail, nullptr);
  Report answer{};
  ASSERT_EQ(ReadThrough(link, kAccessOffsetAddress, 4, &answer), nv::kNone);
  EXPECT_EQ(answer[1], 0xC3);
  // The data that was read starts at byte 12 of the answer, low byte first. The expected value is
  // 0x1FFF3D54 + 0x1E0 = 0x1FFF3F34.
  EXPECT_EQ(Le32(&answer[12]), 0x1FFF3D54u + 480);
  EXPECT_EQ(touchpad->counters().commandsSeen(cmd::kReadMemory), 1u);
  EXPECT_EQ(backend.openHandles(), 1u);
}

TEST_F(ReportLinkOnSim, NotFound) {
  ReportLink link(backend, linkClock);
  EXPECT_EQ(link.ConnectToDevice(kVeltor, 0xE000), -1) << "empty bus";
  AddTouchpad();
  EXPECT_EQ(link.ConnectToDevice(kVeltor, 0xE001), -1);
  EXPECT_EQ(link.ConnectToDevice(0x1234, 0xE000), -1);
  EXPECT_EQ(link.connected, 0);
  EXPECT_EQ(link.deviceHandle, reportlink::kInvalidHandle);
  EXPECT_EQ(backend.openHandles(), 0u);
  // Reading a candidate's IDs requires opening it, so a search that finds nothing must have closed
  // everything it opened.
  EXPECT_EQ(backend.opens(), backend.closes());
}

TEST_F(ReportLinkOnSim, DecoysAreSkippedAndClosed) {
  DecoyDevice* sameIds = bus.AddDecoy(DecoySettings::SameIdsWithoutVendorCollection(kVeltor, 0xE000), 2);
  DecoyDevice* otherVendor = bus.AddDecoy(DecoySettings::OtherIds(0x1234, 0xE000, true), 3);
  DecoyDevice* mouse = bus.AddDecoy(DecoySettings::OtherIds(0x046D, 0xC077, false), 4);
  Touchpad* touchpad = AddTouchpad(TouchpadSettings(), 10);
  ASSERT_NE(touchpad, nullptr);
  ReportLink link(backend, linkClock);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  EXPECT_EQ(backend.NodeOf(link.deviceHandle), 10);
  // Nodes 2, 3 and 4 are opened and rejected before node 10 matches: four opens, three closes, one
  // handle left.
  EXPECT_EQ(backend.opens(), 4u);
  EXPECT_EQ(backend.closes(), 3u);
  EXPECT_EQ(backend.openHandles(), 1u);
  // The search must decide from IDs and collections alone and send no feature request to a device
  // that isn't the one wanted.
  EXPECT_EQ(sameIds->featureRequests() + otherVendor->featureRequests() + mouse->featureRequests(), 0u);
  EXPECT_EQ(ReadThrough(link, kInfoBlockAddress, 2), nv::kNone);
  EXPECT_EQ(touchpad->counters().commandsSeen(cmd::kReadMemory), 1u);
}

TEST_F(ReportLinkOnSim, SameIdsWithoutTheVendorCollectionAreNeverTaken) {
  bus.AddDecoy(DecoySettings::SameIdsWithoutVendorCollection(kVeltor, 0xE000));
  ReportLink link(backend, linkClock);
  EXPECT_EQ(link.ConnectToDevice(kVeltor, 0xE000), -1);
  // The IDs match, so the device has to be opened to see its collections; it is then closed again,
  // and the search ends with nothing.
  EXPECT_EQ(backend.opens(), 1u);
  EXPECT_EQ(backend.openHandles(), 0u);
}

TEST_F(ReportLinkOnSim, NodesAreSearchedInNumericOrder) {
  TouchpadSettings second;
  second.serialNumber = 2;
  // Node 10 is added first, and as text hidraw10 would also sort before hidraw2. Only a numeric
  // order makes the link take node 2.
  Touchpad* later = AddTouchpad(TouchpadSettings(), 10);
  Touchpad* earlier = AddTouchpad(second, 2);
  ReportLink link(backend, linkClock);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  EXPECT_EQ(backend.NodeOf(link.deviceHandle), 2);
  ReadThrough(link, kInfoBlockAddress, 2);
  // The one set feature is the request sent by ReadThrough, which shows which of the two devices
  // answered.
  EXPECT_EQ(earlier->counters().setFeatures, 1u);
  EXPECT_EQ(later->counters().setFeatures, 0u);
}

TEST_F(ReportLinkOnSim, AlreadyConnectedKeepsTheConnection) {
  AddTouchpad();
  ReportLink link(backend, linkClock);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  reportlink::Handle handle = link.deviceHandle;
  EXPECT_EQ(link.ConnectToDevice(kVeltor, 0xE000), -1);
  // Other IDs make no difference: while connected, every connect is refused and the current handle
  // stays in use. Changing devices takes a disconnect or Reconnect.
  EXPECT_EQ(link.ConnectToDevice(kVeltor, 0xD0C0), -1);
  EXPECT_EQ(link.deviceHandle, handle);
  EXPECT_EQ(backend.openHandles(), 1u);
  EXPECT_EQ(ReadThrough(link, kInfoBlockAddress, 2), nv::kNone);
}

TEST_F(ReportLinkOnSim, ReconnectsUnderTheBootloaderIdsAfterInvoke) {
  TouchpadSettings settings;
  // Chosen to fall between the first two reconnect attempts, so that exactly one fails before the
  // device is back.
  settings.invokeDelayMs = 1500;
  Touchpad* touchpad = AddTouchpad(settings);
  ReportLink link(backend, linkClock);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  Report invoke = Command(cmd::kInvokeBootloader);
  ASSERT_EQ(link.WriteFeatureReport(invoke.data(), kReportLength), 0);
  // The old handle is dead now.
  Report a{};
  a[0] = kReportId;
  // Successful calls don't reset errno, so it is cleared first to be sure the value comes from
  // this read.
  errno = 0;
  EXPECT_EQ(link.ReadFeatureReport(a.data(), kReportLength), -1);
  EXPECT_EQ(errno, ENODEV);

  // Forgets earlier waits, so the total below belongs to Reconnect alone.
  clock.ClearSleeps();
  ASSERT_EQ(link.Reconnect(kVeltor, 0xD0C0), 0);
  // 100 ms, then attempt 1 after 1000 ms (1100: still away), attempt 2 at 2100.
  EXPECT_EQ(clock.totalSleptMs(), 2100u);
  EXPECT_EQ(link.connectedProductId, 0xD0C0u);
  EXPECT_EQ(touchpad->mode(), Mode::kBootloader);
  ASSERT_EQ(ReadThrough(link, kInfoBlockAddress, 2, &a), nv::kNone);
  // The first two bytes after the report ID tell who answered: 5A C3 from the bootloader, while an
  // answer from the firmware has C3 in the first of them.
  EXPECT_EQ(a[1], 0x5A);
  EXPECT_EQ(a[2], 0xC3);
  EXPECT_EQ(backend.openHandles(), 1u);

  // And back to the firmware after a reset, under its own IDs.
  Report reset = Command(cmd::kReset);
  ASSERT_EQ(link.WriteFeatureReport(reset.data(), kReportLength), 0);
  ASSERT_EQ(link.Reconnect(kVeltor, 0xE000), 0);
  EXPECT_EQ(touchpad->mode(), Mode::kFirmware);
  EXPECT_EQ(ReadThrough(link, kInfoBlockAddress, 2, &a), nv::kNone);
  EXPECT_EQ(a[1], 0xC3);
}

TEST_F(ReportLinkOnSim, TwentyFailedReconnectAttemptsInVirtualTime) {
  TouchpadSettings settings;
  // The device never returns after the invoke, which makes Reconnect use up all its attempts.
  settings.invokeDelayMs = kNever;
  AddTouchpad(settings);
  ReportLink link(backend, linkClock);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  Report invoke = Command(cmd::kInvokeBootloader);
  ASSERT_EQ(link.WriteFeatureReport(invoke.data(), kReportLength), 0);
  clock.ClearSleeps();
  // The first connect has already enumerated the bus, so only the difference is counted.
  std::uint64_t before = backend.enumerations();
  EXPECT_EQ(link.Reconnect(kVeltor, 0xD0C0), -1);
  // One wait of 100 ms and then 1000 ms before each of 20 attempts: 100 + 20 * 1000 = 20100 ms in
  // 21 sleeps, with one enumeration per attempt.
  EXPECT_EQ(clock.totalSleptMs(), 20100u);
  EXPECT_EQ(clock.sleeps().size(), 21u);
  EXPECT_EQ(backend.enumerations() - before, 20u);
  EXPECT_EQ(link.connected, 0);
  EXPECT_EQ(backend.openHandles(), 0u);
}

TEST_F(ReportLinkOnSim, DisconnectTwiceAndTransfersOnAClosedLink) {
  Touchpad* touchpad = AddTouchpad();
  ReportLink link(backend, linkClock);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  EXPECT_EQ(link.DisconnectFromDevice(), 0);
  // Disconnecting again still reports success but closes nothing, as the single close below shows.
  EXPECT_EQ(link.DisconnectFromDevice(), 0);
  EXPECT_EQ(backend.closes(), 1u);
  EXPECT_EQ(backend.openHandles(), 0u);
  EXPECT_EQ(link.connectedVendorId, 0u);
  EXPECT_EQ(link.capabilities.featureReportByteLength, 0);
  Report r = ReadMemory(kInfoBlockAddress, 2);
  // The link refuses the transfer itself. Had it passed the closed handle on, the backend would
  // have counted a bad handle use.
  EXPECT_EQ(link.WriteFeatureReport(r.data(), kReportLength), -1);
  EXPECT_EQ(link.ReadFeatureReport(r.data(), kReportLength), -1);
  EXPECT_EQ(touchpad->counters().exchanges, 0u) << "nothing reached the device";
  EXPECT_EQ(backend.badHandleUses(), 0u);
}

TEST_F(ReportLinkOnSim, AssignmentGivesTwoIndependentHandles) {
  AddTouchpad();
  auto first = std::make_unique<ReportLink>(backend, linkClock);
  ASSERT_EQ(first->ConnectToDevice(kVeltor, 0xE000), 0);
  {
    ReportLink second(backend, linkClock);
    // Assignment opens a second handle to the same device instead of sharing the first. Each link
    // closes its own, so the two can end in either order.
    second = *first;
    EXPECT_NE(second.deviceHandle, first->deviceHandle);
    EXPECT_EQ(second.connected, 1);
    EXPECT_EQ(second.connectedProductId, 0xE000u);
    EXPECT_EQ(backend.openHandles(), 2u);
    first->DisconnectFromDevice();
    EXPECT_EQ(ReadThrough(second, kInfoBlockAddress, 2), nv::kNone) << "the copy keeps its own handle";
    // Destroys a link that is already disconnected; its handle must not be closed a second time.
    first.reset();
  }
  EXPECT_EQ(backend.openHandles(), 0u);
  EXPECT_EQ(backend.badHandleUses(), 0u) << "no handle was closed twice";
}

TEST_F(ReportLinkOnSim, VanishedDeviceFailsItsOpenHandleWithEnodev) {
  TouchpadSettings settings;
  // A read through the link counts as two exchanges, a set and a get. The first ReadThrough
  // therefore completes, and the write after it is the first transfer to fail.
  settings.faults.vanishAfterExchange = 2;
  AddTouchpad(settings);
  ReportLink link(backend, linkClock);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  EXPECT_EQ(ReadThrough(link, kInfoBlockAddress, 2), nv::kNone);
  errno = 0;
  Report r = ReadMemory(kInfoBlockAddress, 2);
  EXPECT_EQ(link.WriteFeatureReport(r.data(), kReportLength), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(link.connected, 1) << "a failing transfer leaves the link connected";
  EXPECT_TRUE(backend.EnumerateInterfaces().empty());
}

TEST_F(ReportLinkOnSim, InjectedTransferFailureSetsEio) {
  TouchpadSettings settings;
  // Only the first get feature fails; the second one below succeeds on the same handle, with no
  // reconnect in between.
  settings.faults.failGetFeature = {1, 1};
  AddTouchpad(settings);
  ReportLink link(backend, linkClock);
  ASSERT_EQ(link.ConnectToDevice(kVeltor, 0xE000), 0);
  Report a{};
  a[0] = kReportId;
  errno = 0;
  EXPECT_EQ(link.ReadFeatureReport(a.data(), kReportLength), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(link.ReadFeatureReport(a.data(), kReportLength), 0);
  // A report of another ID is refused like a real device refuses it.
  a[0] = 3;
  // Clears the EIO of the earlier failure, which would otherwise still be there if this read set
  // nothing.
  errno = 0;
  EXPECT_EQ(link.ReadFeatureReport(a.data(), kReportLength), -1);
  EXPECT_EQ(errno, EPIPE);
}

// ---------------------------------------------------------------------------
// The backend itself.

TEST(InProcessHidBackend, EnumeratesPresentNodesWithTheirIdentity) {
  platform::FakeClock clock;
  HidBus bus(clock);
  InProcessHidBackend backend(bus);
  bus.AddDecoy(DecoySettings::OtherIds(0x046D, 0xC077, false), 7);
  TouchpadSettings settings;
  settings.variant = Variant::kI2c;
  settings.invokeDelayMs = 300;
  Touchpad* touchpad = bus.AddTouchpad(settings);  // node 8
  EXPECT_EQ(bus.AddTouchpad(TouchpadSettings(), 7), nullptr) << "node numbers are unique";
  EXPECT_EQ(backend.EnumerateInterfaces(), (std::vector<std::string>{"sim:hidraw7", "sim:hidraw8"}));
  reportlink::Handle h = backend.Open("sim:hidraw8");
  ASSERT_NE(h, reportlink::kInvalidHandle);
  reportlink::Attributes attributes;
  ASSERT_TRUE(backend.GetAttributes(h, &attributes));
  EXPECT_EQ(attributes.vendorId, kVeltor);
  EXPECT_EQ(attributes.productId, 0xE000);
  EXPECT_EQ(touchpad->Bus(), BusType::kI2c);

  // Sent to the model directly, past the backend, so the handle h plays no part in the mode
  // change.
  touchpad->SetFeature(Command(cmd::kInvokeBootloader).data(), kReportLength);
  // The node is gone as soon as the command is taken and returns, under the same name, once the
  // 300 ms have passed.
  EXPECT_EQ(backend.EnumerateInterfaces(), (std::vector<std::string>{"sim:hidraw7"}));
  EXPECT_EQ(backend.Open("sim:hidraw8"), reportlink::kInvalidHandle);
  clock.AdvanceMs(300);
  EXPECT_EQ(backend.EnumerateInterfaces(), (std::vector<std::string>{"sim:hidraw7", "sim:hidraw8"}));
  // The handle of the firmware instance stays dead; a new one sees the bootloader.
  EXPECT_FALSE(backend.GetAttributes(h, &attributes));
  reportlink::Handle h2 = backend.Open("sim:hidraw8");
  ASSERT_TRUE(backend.GetAttributes(h2, &attributes));
  EXPECT_EQ(attributes.productId, 0xD0C0);
  // Closing a handle whose device instance is gone is still a proper close. Only the second close
  // of h2 counts as a bad use.
  backend.Close(h);
  backend.Close(h2);
  backend.Close(h2);
  EXPECT_EQ(backend.badHandleUses(), 1u);
  EXPECT_EQ(backend.Open("sim:hidraw99"), reportlink::kInvalidHandle);
  // Node 8 exists, but the backend accepts only names with its own sim: prefix.
  EXPECT_EQ(backend.Open("/dev/hidraw8"), reportlink::kInvalidHandle);
}

// The collection lengths in the descriptor builder are written by hand next to the bytes. Parsing
// those bytes with the link library's own parser keeps the two in step, so a change to one must be
// matched in the other.
TEST(InProcessHidBackend, DescriptorsParseToTheModelsCollections) {
  std::vector<DescriptorWithCollections> descriptors = {TouchpadReportDescriptor(true), TouchpadReportDescriptor(false),
                                                        PlainMouseReportDescriptor()};
  for (const DescriptorWithCollections& d : descriptors) {
    reportlink::ReportDescriptorSummary summary = reportlink::ParseReportDescriptor(d.bytes.data(), d.bytes.size());
    EXPECT_TRUE(summary.wellFormed);
    // Stops here on a mismatch, because the loop indexes both lists together.
    ASSERT_EQ(summary.collections.size(), d.collections.size());
    for (std::size_t i = 0; i < d.collections.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(summary.collections[i].usagePage, d.collections[i].usagePage);
      EXPECT_EQ(summary.collections[i].usage, d.collections[i].usage);
      // Lengths include the ID byte. The touchpad's input report has 9 bytes of fields and so
      // counts 10; the plain mouse has 3 and counts 4 even without report IDs.
      EXPECT_EQ(summary.collections[i].inputReportByteLength, d.collections[i].inputReportByteLength);
      EXPECT_EQ(summary.collections[i].outputReportByteLength, d.collections[i].outputReportByteLength);
      EXPECT_EQ(summary.collections[i].featureReportByteLength, d.collections[i].featureReportByteLength);
    }
  }
  // The vendor collection comes after the mouse and the touchpad.
  DescriptorWithCollections full = TouchpadReportDescriptor(true);
  ASSERT_EQ(full.collections.size(), 3u);
  EXPECT_EQ(full.collections[0].usagePage, 0x0001);
  EXPECT_EQ(full.collections[1].usagePage, 0x000D);
  EXPECT_EQ(full.collections[2].usagePage, 0xFF01);
  EXPECT_EQ(full.collections[2].featureReportByteLength, 531);
}

}  // namespace
}  // namespace sim
