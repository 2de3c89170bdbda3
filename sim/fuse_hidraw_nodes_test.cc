/*
 * Tests HidrawNodes directly against a HidBus, with no file system mounted. The fixture puts a
 * touchpad at node 4 and a mouse decoy at node 1 and drives time with a fake clock. The tests
 * cover node names, the byte layout of the answers, the counts and errors of feature transfers,
 * and what happens to a descriptor when its device leaves and returns.
 */
#include "sim/fuse_hidraw_nodes.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.h"
#include "sim/hid_bus.h"
#include "sim/report_descriptor.h"

namespace sim {
namespace {

// `number` starts at -5, a value no case expects, so a parse that returned true without writing it
// would fail the comparison. Valid names are also turned back with NodeName, which shows that the
// two functions are inverses. The last case has 10 digits, one more than the parser takes.
TEST(HidrawNodeNames, OneNamePerNode) {
  struct Case {
    const char* name;
    int number;  // -1: not a node name
  };
  const Case cases[] = {{"hidraw0", 0},          {"hidraw7", 7},    {"hidraw10", 10}, {"hidraw9999", 9999},
                        {"hidraw", -1},          {"hidraw010", -1}, {"hidraw00", -1}, {"hidraw1x", -1},
                        {"hidraw-1", -1},        {"hidraw 1", -1},  {"Hidraw1", -1},  {"xhidraw1", -1},
                        {"hidraw1234567890", -1}};
  for (const Case& c : cases) {
    int number = -5;
    EXPECT_EQ(HidrawNodes::ParseNodeName(c.name, &number), c.number >= 0) << c.name;
    if (c.number >= 0) {
      EXPECT_EQ(number, c.number) << c.name;
      EXPECT_EQ(HidrawNodes::NodeName(number), c.name);
    }
  }
}

class HidrawNodesTest : public ::testing::Test {
 protected:
  // The devices are added in descending node order, yet the tests expect {1, 4}, so they also rely
  // on the bus sorting its entries. The delay of 500 ms is the time the last test advances the
  // clock by.
  HidrawNodesTest() : bus_(clock_), nodes_(bus_) {
    TouchpadSettings settings;
    settings.invokeDelayMs = 500;
    touchpad_ = bus_.AddTouchpad(settings, 4);
    bus_.AddDecoy(DecoySettings::OtherIds(0x8123, 0x9876, false), 1);
  }

  // Sends a get-feature request whose command number and input buffer agree on `length`. Byte 0
  // carries the report ID, so `length` must be at least 1.
  long Get(std::uint64_t descriptor, std::size_t length, std::vector<std::uint8_t>* out) {
    std::vector<std::uint8_t> in(length, 0);
    in[0] = kReportId;
    return nodes_.Ioctl(descriptor, HIDIOCGFEATURE(length), in.data(), in.size(), out);
  }

  // The order of these members matters: the bus is constructed from the clock and the nodes from
  // the bus, and members are initialised in the order they are declared.
  platform::FakeClock clock_;
  HidBus bus_;
  HidrawNodes nodes_;
  Touchpad* touchpad_ = nullptr;
};

TEST_F(HidrawNodesTest, IdentityAndDescriptorAsTheKernelLaysThemOut) {
  std::uint64_t fd = 0;
  ASSERT_EQ(nodes_.Open(1, &fd), 0);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(nodes_.Ioctl(fd, HIDIOCGRAWINFO, nullptr, 0, &out), 0);
  hidraw_devinfo info{};
  ASSERT_EQ(out.size(), sizeof info);
  std::memcpy(&info, out.data(), sizeof info);
  EXPECT_EQ(info.bustype, 3u);
  // The kernel's field is a signed 16-bit one, in which 0x8123 is negative. Without the cast back
  // to unsigned the comparison would fail although the bits are right.
  EXPECT_EQ(static_cast<std::uint16_t>(info.vendor), 0x8123);
  EXPECT_EQ(static_cast<std::uint16_t>(info.product), 0x9876);

  const std::vector<std::uint8_t> expected = PlainMouseReportDescriptor().bytes;
  ASSERT_EQ(nodes_.Ioctl(fd, HIDIOCGRDESCSIZE, nullptr, 0, &out), 0);
  int size = 0;
  ASSERT_EQ(out.size(), sizeof size);
  std::memcpy(&size, out.data(), sizeof size);
  EXPECT_EQ(size, static_cast<int>(expected.size()));
  ASSERT_EQ(nodes_.Ioctl(fd, HIDIOCGRDESC, nullptr, 0, &out), 0);
  // The 4 bytes in front of the descriptor are the 32-bit length field.
  ASSERT_EQ(out.size(), 4 + expected.size());
  std::uint32_t length = 0;
  std::memcpy(&length, out.data(), 4);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 4, out.end()), expected);

  // The decoy refuses feature reports like a device without report ID 7.
  EXPECT_EQ(Get(fd, kReportLength, &out), -EPIPE);
  // Has the hidraw type letter 'H' but a command number that Ioctl does not serve.
  EXPECT_EQ(nodes_.Ioctl(fd, _IOR('H', 0x3F, int), nullptr, 0, &out), -ENOTTY);
  nodes_.Release(fd);
  // The released descriptor is no longer in the map, hence -EBADF and not the -ENODEV of a device
  // that left.
  EXPECT_EQ(nodes_.Ioctl(fd, HIDIOCGRAWINFO, nullptr, 0, &out), -EBADF);
  EXPECT_EQ(nodes_.openDescriptors(), 0u);
}

TEST_F(HidrawNodesTest, FeatureTransfersReturnByteCounts) {
  std::uint64_t fd = 0;
  ASSERT_EQ(nodes_.Open(4, &fd), 0);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(Get(fd, kReportLength, &out), static_cast<long>(kReportLength));
  ASSERT_EQ(out.size(), kReportLength);
  EXPECT_EQ(out[1], 0xC3);
  EXPECT_EQ(out[2], 0x5A);
  EXPECT_EQ(Get(fd, 100, &out), 100);
  EXPECT_EQ(out.size(), 100u);
  // One byte would hold only the report ID; the shortest feature transfer is 2 bytes.
  EXPECT_EQ(Get(fd, 1, &out), -EINVAL);

  std::vector<std::uint8_t> command(kReportLength, 0);
  command[0] = kReportId;
  command[1] = cmd::kReadMemory;
  EXPECT_EQ(nodes_.Ioctl(fd, HIDIOCSFEATURE(kReportLength), command.data(), command.size(), &out),
            static_cast<long>(kReportLength));
  // A set longer than the report is cut to it: a short count.
  std::vector<std::uint8_t> longer(600, 0);
  longer[0] = kReportId;
  longer[1] = cmd::kReadMemory;
  EXPECT_EQ(nodes_.Ioctl(fd, HIDIOCSFEATURE(600), longer.data(), longer.size(), &out),
            static_cast<long>(kReportLength));
  // The caller's bytes must all be there.
  EXPECT_EQ(nodes_.Ioctl(fd, HIDIOCSFEATURE(kReportLength), command.data(), 10, &out), -EFAULT);
}

// Follows node 4 through three stages: gone after the bootloader command, back after the delay,
// and opened anew. The descriptor `before` has to fail in the last two stages as well, since it
// belongs to the instance that left.
TEST_F(HidrawNodesTest, DescriptorOfALeftInstanceFailsWithEnodevAfterTheReturn) {
  std::uint64_t before = 0;
  ASSERT_EQ(nodes_.Open(4, &before), 0);
  std::vector<std::uint8_t> invoke(kReportLength, 0);
  invoke[0] = kReportId;
  invoke[1] = cmd::kInvokeBootloader;
  std::vector<std::uint8_t> out;
  ASSERT_EQ(nodes_.Ioctl(before, HIDIOCSFEATURE(kReportLength), invoke.data(), invoke.size(), &out),
            static_cast<long>(kReportLength));

  // The clock has not moved yet: the node leaves as soon as the command is accepted, and the delay
  // only governs its return.
  EXPECT_EQ(nodes_.PresentNodes(), std::vector<int>{1});
  EXPECT_FALSE(nodes_.IsPresent(4));
  std::uint64_t during = 0;
  EXPECT_EQ(nodes_.Open(4, &during), -ENOENT);
  EXPECT_EQ(Get(before, kReportLength, &out), -ENODEV);
  EXPECT_EQ(nodes_.Ioctl(before, HIDIOCGRAWINFO, nullptr, 0, &out), -ENODEV);

  clock_.AdvanceMs(500);
  EXPECT_EQ(nodes_.PresentNodes(), (std::vector<int>{1, 4}));
  // Node 4 is present again, so this -ENODEV can only come from the comparison of instances.
  EXPECT_EQ(Get(before, kReportLength, &out), -ENODEV);
  std::uint64_t after = 0;
  ASSERT_EQ(nodes_.Open(4, &after), 0);
  ASSERT_EQ(Get(after, kReportLength, &out), static_cast<long>(kReportLength));
  // The touchpad's first answer in the feature test has these two bytes the other way round, 0xC3
  // then 0x5A, which tells the two modes apart.
  EXPECT_EQ(out[1], 0x5A);  // the bootloader answers
  EXPECT_EQ(out[2], 0xC3);
}

}  // namespace
}  // namespace sim
