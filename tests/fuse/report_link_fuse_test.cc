// ReportLink's hidraw backend against touchpad-sim over FUSE: real ioctls on
// real descriptors, the emulated touchpad in real time.
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.h"
#include "reportlink/report_link.h"
#include "sim/fletcher.h"
#include "sim/report_descriptor.h"
#include "sim/touchpad.h"
#include "tests/fuse/sim_process.h"

namespace {

using fusetest::OpenDescriptorCount;
using fusetest::TempFolder;
using fusetest::TouchpadSim;

// The size counts the report ID in byte 0. That bounds the memory helpers: a read answer needs 12
// + length + 2 bytes, so length can be at most 517, and a write needs 8 + n + 2, so n can be at
// most 521. Neither helper checks this.
constexpr std::uint16_t kLength = 531;
// Taken from the simulator's default settings, so the tests follow a change there; the two product
// IDs below are literals and would have to be changed by hand.
const std::uint16_t kVendor = sim::TouchpadSettings().firmwareVendorId;
constexpr std::uint16_t kFirmwareProduct = 0xE000;
constexpr std::uint16_t kBootloaderProduct = 0xD0C0;

using Report = std::array<std::uint8_t, kLength>;

// Pads to four digits, the form the simulator's ID options are given in: 0xE000 becomes "0xE000"
// and 0x12 becomes "0x0012".
std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Byte 0 carries the report ID and byte 1 the command code. The rest stays zero, so a command
// without parameters can be sent as it is.
Report Command(std::uint8_t code) {
  Report report{};
  report[0] = 7;
  report[1] = code;
  return report;
}

// Address in bytes 2 to 5 and length in bytes 6 and 7, both low byte first. Address 0xC2C0 with
// length 128 gives C0 C2 00 00, then 80 00. Unlike the write request, it carries no checksum.
Report ReadMemoryRequest(std::uint32_t address, std::uint16_t length) {
  Report report = Command(0x08);
  for (int i = 0; i < 4; ++i) report[2 + i] = static_cast<std::uint8_t>(address >> (8 * i));
  report[6] = static_cast<std::uint8_t>(length);
  report[7] = static_cast<std::uint8_t>(length >> 8);
  return report;
}

// Same header as the read request, then the data from byte 8 and a checksum right behind it, low
// byte first.
Report WriteMemoryRequest(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  Report report = Command(0x07);
  for (int i = 0; i < 4; ++i) report[2 + i] = static_cast<std::uint8_t>(address >> (8 * i));
  const std::size_t n = data.size();
  report[6] = static_cast<std::uint8_t>(n);
  report[7] = static_cast<std::uint8_t>(n >> 8);
  std::copy(data.begin(), data.end(), report.begin() + 8);
  // The sum leaves out the report ID and runs from the command code to the last data byte: 1 + 4 +
  // 2 + n bytes. For one data byte that is bytes 1 to 8, with the sum stored in bytes 9 and 10.
  const std::uint16_t sum = sim::Fletcher16(report.data() + 1, n + 7);
  report[8 + n] = static_cast<std::uint8_t>(sum);
  report[9 + n] = static_cast<std::uint8_t>(sum >> 8);
  return report;
}

// The casts come before the shifts because a byte promotes to signed int, and a top byte of 0x80
// or more shifted by 24 would not fit in it.
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads `length` bytes at `address` through the link and checks the memory
// answer as the flasher does: address, length and Fletcher-16.
::testing::AssertionResult ReadMemory(ReportLink& link, std::uint32_t address, std::uint16_t length,
                                      std::vector<std::uint8_t>* data) {
  // Two exchanges: a feature set that names the memory, then a feature get that fetches the
  // answer. `data` is assigned only after every check has passed, so a failure leaves it as it
  // was.
  Report request = ReadMemoryRequest(address, length);
  if (link.WriteFeatureReport(request.data(), kLength) != 0) {
    return ::testing::AssertionFailure() << "request not sent, errno " << errno;
  }
  Report answer{};
  // The first byte of the buffer tells hidraw which report to fetch, so it has to be set before
  // each get.
  answer[0] = 7;
  if (link.ReadFeatureReport(answer.data(), kLength) != 0) {
    return ::testing::AssertionFailure() << "answer not read, errno " << errno;
  }
  // The answer repeats address and length in bytes 6 to 11. Comparing them catches a status block
  // or the answer to an earlier request.
  if (Le32(&answer[6]) != address || (answer[10] | answer[11] << 8) != length) {
    return ::testing::AssertionFailure() << "answer for another address or length";
  }
  // Here the sum starts at the address, not at a command code: 4 + 2 + length bytes. For a 4-byte
  // read it covers bytes 6 to 15 and is compared with bytes 16 and 17.
  const std::uint16_t sum = sim::Fletcher16(&answer[6], length + 6u);
  const std::uint16_t got = static_cast<std::uint16_t>(answer[12 + length] | answer[13 + length] << 8);
  if (sum != got) return ::testing::AssertionFailure() << "checksum " << got << ", expected " << sum;
  data->assign(answer.begin() + 12, answer.begin() + 12 + length);
  return ::testing::AssertionSuccess();
}

// Each test starts the simulator itself, since the options differ, and then calls UseMount before
// the first ConnectToDevice. The variable is set for the whole process, so a value from an earlier
// test stays until it is replaced.
class ReportLinkOverFuse : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(work_.path().empty()) << "no temporary folder"; }
  // The system backend looks for hidraw nodes in the folder this names.
  void UseMount(const TouchpadSim& sim) { ASSERT_EQ(setenv("REPORTLINK_HIDRAW_DIR", sim.mountDir().c_str(), 1), 0); }

  // Declared before sim_, which is built from it. Members are destroyed in reverse order, so the
  // folder outlives the simulator object.
  TempFolder work_;
  TouchpadSim sim_{work_};
};

// The simulator's options together with the values they should produce; a change to `options`
// needs the matching change in the fields after it.
struct RawCase {
  const char* name;
  std::vector<std::string> options;
  std::uint32_t bus;
  std::uint16_t vendor;
  std::uint16_t product;
  std::uint8_t bootloaderVersion;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of its raw bytes.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class RawHidrawIoctls : public ReportLinkOverFuse, public ::testing::WithParamInterface<RawCase> {};

// Goes past ReportLink and issues the ioctls directly, so that a failure here points at the
// emulated node and not at the link's backend.
TEST_P(RawHidrawIoctls, AnswerLikeTheKernel) {
  const RawCase& c = GetParam();
  START_TOUCHPAD_SIM(sim_, c.options, "hidraw0");
  const int fd = ::open(sim_.NodePath("hidraw0").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);

  hidraw_devinfo info{};
  ASSERT_EQ(::ioctl(fd, HIDIOCGRAWINFO, &info), 0) << std::strerror(errno);
  EXPECT_EQ(info.bustype, c.bus);
  // Signed 16-bit fields, as the kernel declares them.
  EXPECT_EQ(info.vendor, static_cast<std::int16_t>(c.vendor));
  // Product 0xFFFE of the second case arrives as -2. Compared without the cast it would be 65534,
  // and the check would fail.
  EXPECT_EQ(info.product, static_cast<std::int16_t>(c.product));

  int size = 0;
  ASSERT_EQ(::ioctl(fd, HIDIOCGRDESCSIZE, &size), 0);
  const std::vector<std::uint8_t> expected = sim::TouchpadReportDescriptor(true).bytes;
  ASSERT_EQ(size, static_cast<int>(expected.size()));
  hidraw_report_descriptor descriptor{};
  // HIDIOCGRDESC reads from this field how many bytes the caller wants, so the size from the call
  // before has to be put in first.
  descriptor.size = static_cast<std::uint32_t>(size);
  ASSERT_EQ(::ioctl(fd, HIDIOCGRDESC, &descriptor), 0);
  EXPECT_EQ(descriptor.size, expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(descriptor.value, descriptor.value + size), expected);

  char name[64] = {};
  const int nameLength = ::ioctl(fd, HIDIOCGRAWNAME(sizeof name), name);
  // The returned length includes the terminating zero: a name of ten characters gives 11. The name
  // itself is left open.
  EXPECT_EQ(nameLength, static_cast<int>(std::strlen(name)) + 1);

  // A feature get answers with the byte count, the status block first.
  Report answer{};
  answer[0] = 7;
  ASSERT_EQ(::ioctl(fd, HIDIOCGFEATURE(kLength), answer.data()), kLength) << std::strerror(errno);
  EXPECT_EQ(answer[0], 7);
  EXPECT_EQ(answer[1], 0xC3);
  EXPECT_EQ(answer[2], 0x5A);
  EXPECT_EQ(answer[3], c.bootloaderVersion);
  // A shorter buffer gets the report cut to it, and says so in the count.
  std::array<std::uint8_t, 64> shortAnswer{};
  shortAnswer[0] = 7;
  EXPECT_EQ(::ioctl(fd, HIDIOCGFEATURE(64), shortAnswer.data()), 64);
  // Compares with the full answer read above, so nothing may change the touchpad's status between
  // the two gets.
  EXPECT_TRUE(std::equal(shortAnswer.begin(), shortAnswer.end(), answer.begin()));

  Report command = Command(0x08);
  EXPECT_EQ(::ioctl(fd, HIDIOCSFEATURE(kLength), command.data()), kLength);

  // Refusals: a report ID the device does not serve stalls (EPIPE), a
  // one-byte transfer is refused by hidraw itself, unknown requests are not
  // hidraw's.
  answer[0] = 3;
  // A successful call need not reset errno, so it is cleared before each refusal; otherwise the
  // value checked could come from an earlier call.
  errno = 0;
  EXPECT_EQ(::ioctl(fd, HIDIOCGFEATURE(kLength), answer.data()), -1);
  EXPECT_EQ(errno, EPIPE);
  errno = 0;
  EXPECT_EQ(::ioctl(fd, HIDIOCSFEATURE(1), command.data()), -1);
  EXPECT_EQ(errno, EINVAL);
  int unused = 0;
  errno = 0;
  // The request has hidraw's own type letter 'H', so it is the number that has to be rejected.
  EXPECT_EQ(::ioctl(fd, _IOR('H', 0x3F, int), &unused), -1);
  EXPECT_EQ(errno, ENOTTY);
  ::close(fd);
}

// The last argument turns the case name into the test's suffix, as in AnswerLikeTheKernel/Usb.
// GoogleTest needs these names unique and without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Variants, RawHidrawIoctls,
                         ::testing::Values(RawCase{"Usb", {}, 0x03, kVendor, kFirmwareProduct, 4},
                                           RawCase{"I2cWithHighIds",
                                                   {"--i2c", "--vendor-id", "0x8001", "--product-id", "0xFFFE",
                                                    "--bootloader-version=9"},
                                                   0x18,
                                                   0x8001,
                                                   0xFFFE,
                                                   9}),
                         [](const ::testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

TEST_F(ReportLinkOverFuse, ConnectsByIdsOnlyAndDisconnectsTwice) {
  START_TOUCHPAD_SIM(sim_, {}, "hidraw0");
  UseMount(sim_);
  // Counted after the simulator has started, so whatever its start leaves open in this process is
  // part of the baseline.
  const int descriptorsBefore = OpenDescriptorCount();

  ReportLink other;
  // One ID is wrong at a time, here the product and below the vendor, so a match on only one of
  // them would be noticed.
  EXPECT_EQ(other.ConnectToDevice(kVendor, kFirmwareProduct + 1), -1);
  EXPECT_EQ(other.connected, 0);
  EXPECT_EQ(other.ConnectToDevice(kVendor + 1, kFirmwareProduct), -1);
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore) << "a refused node stayed open";

  ReportLink link;
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmwareProduct), 0);
  EXPECT_NE(link.connected, 0);
  EXPECT_EQ(link.connectedVendorId, kVendor);
  EXPECT_EQ(link.connectedProductId, kFirmwareProduct);
  EXPECT_EQ(link.capabilities.usagePage, 0xFF01);
  EXPECT_EQ(link.capabilities.usage, 0x0002);
  EXPECT_EQ(link.capabilities.featureReportByteLength, kLength);
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore + 1);

  // Already connected: refused, and the connection keeps working.
  EXPECT_EQ(link.ConnectToDevice(kVendor, kFirmwareProduct), -1);
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore + 1);
  Report answer{};
  answer[0] = 7;
  EXPECT_EQ(link.ReadFeatureReport(answer.data(), kLength), 0);
  EXPECT_EQ(answer[1], 0xC3);

  EXPECT_EQ(link.DisconnectFromDevice(), 0);
  // A second disconnect also reports success, and the checks below expect every field back at its
  // empty value and the descriptor closed.
  EXPECT_EQ(link.DisconnectFromDevice(), 0);
  EXPECT_EQ(link.connected, 0);
  EXPECT_EQ(link.connectedVendorId, 0u);
  EXPECT_EQ(link.connectedProductId, 0u);
  EXPECT_EQ(link.capabilities, reportlink::Capabilities{});
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
  EXPECT_EQ(link.ReadFeatureReport(answer.data(), kLength), -1);
  EXPECT_EQ(link.WriteFeatureReport(answer.data(), kLength), -1);

  // Stopping touchpad-sim while a link is open still ends it cleanly.
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmwareProduct), 0);
  // The link was connected again just above and still holds its descriptor; the read after the
  // stop has to fail rather than hand back an old answer.
  EXPECT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  EXPECT_EQ(link.ReadFeatureReport(answer.data(), kLength), -1);
}

TEST_F(ReportLinkOverFuse, SkipsDecoysInNumericNodeOrder) {
  // hidraw0: another vendor's mouse; hidraw2: the touchpad's IDs without the
  // vendor collection; hidraw3: the touchpad; hidraw10: the touchpad's IDs
  // with a vendor collection that refuses every report. Sorted by name,
  // hidraw10 would come before hidraw3 and be taken.
  START_TOUCHPAD_SIM(
      sim_,
      (std::vector<std::string>{"--decoy-other-ids", "0x1234:0x5678@0", "--decoy-same-ids=2", "--touchpad-node", "3",
                                "--decoy-vendor-collection", Hex(kVendor) + ":" + Hex(kFirmwareProduct) + "@10"}),
      "hidraw3");
  // Without this node the numeric order would go untested, because hidraw3 would also win a sort
  // by name.
  ASSERT_TRUE(sim_.NodePresent("hidraw10"));
  UseMount(sim_);
  const int descriptorsBefore = OpenDescriptorCount();
  ReportLink link;
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmwareProduct), 0);
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore + 1) << "a skipped node stayed open";
  std::vector<std::uint8_t> word;
  // The IDs cannot tell hidraw3 from hidraw10, so a successful connect proves little. Only the
  // touchpad answers a memory read.
  EXPECT_TRUE(ReadMemory(link, 0xFFFFFFFC, 4, &word));
}

TEST_F(ReportLinkOverFuse, ReadMemoryRoundTripAndExchangeLog) {
  const std::string logPath = work_.PathOf("exchanges.log");
  START_TOUCHPAD_SIM(sim_, (std::vector<std::string>{"--factory-table-size", "500", "--log", logPath}), "hidraw0");
  UseMount(sim_);
  ReportLink link;
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmwareProduct), 0);

  std::vector<std::uint8_t> word;
  ASSERT_TRUE(ReadMemory(link, 0xFFFFFFFC, 4, &word));
  // The word moves with the table size option: 0x1FFF3D54 + 500 is 0x1FFF3F48.
  EXPECT_EQ(Le32(word.data()), 0x1FFF3D54u + 500u);

  std::vector<std::uint8_t> block;
  ASSERT_TRUE(ReadMemory(link, 0xC2C0, 128, &block));
  // The IDs lie at 0xC2D4 and 0xC2D6, low byte first, and must agree with those the link connected
  // by.
  EXPECT_EQ(block[0x14] | block[0x15] << 8, kVendor);
  EXPECT_EQ(block[0x16] | block[0x17] << 8, kFirmwareProduct);

  link.DisconnectFromDevice();
  // The log is read only after the simulator has ended, so that it is complete.
  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  EXPECT_EQ(sim_.StandardOutput(), "");
  EXPECT_EQ(sim_.StandardError(), "");
  // One line per feature report: two requests and two answers.
  const std::string log = fusetest::ReadFile(logPath);
  std::vector<std::string> lines;
  // A final newline adds no empty line, since `start` then equals the log's size; a last line
  // without one is still kept.
  for (std::size_t start = 0, end; start < log.size(); start = end + 1) {
    end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u) << log;
  EXPECT_NE(lines[0].find("read_memory"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("0xFFFFFFFC"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("0x0000C2C0"), std::string::npos) << lines[2];
}

TEST_F(ReportLinkOverFuse, NodeThatVanishesMidTransferFailsWithEnodev) {
  START_TOUCHPAD_SIM(sim_, (std::vector<std::string>{"--vanish-after", "3"}), "hidraw0");
  UseMount(sim_);
  ReportLink link;
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmwareProduct), 0);
  std::vector<std::uint8_t> word;
  ASSERT_TRUE(ReadMemory(link, 0xFFFFFFFC, 4, &word));  // exchanges 1 and 2
  Report request = ReadMemoryRequest(0xFFFFFFFC, 4);
  ASSERT_EQ(link.WriteFeatureReport(request.data(), kLength), 0);  // 3: the last one
  Report answer{};
  answer[0] = 7;
  errno = 0;
  // This would be the fourth exchange. The request before it still succeeded, so the node
  // disappears between a request and its answer.
  EXPECT_EQ(link.ReadFeatureReport(answer.data(), kLength), -1);
  EXPECT_EQ(errno, ENODEV);
  errno = 0;
  EXPECT_EQ(link.WriteFeatureReport(request.data(), kLength), -1);
  EXPECT_EQ(errno, ENODEV);
  // The link stays connected until it is told otherwise; the node is gone.
  EXPECT_NE(link.connected, 0);
  EXPECT_FALSE(sim_.NodePresent("hidraw0"));
  ReportLink again;
  EXPECT_EQ(again.ConnectToDevice(kVendor, kFirmwareProduct), -1);
}

TEST_F(ReportLinkOverFuse, InvokeLeavesTheBusAndReconnectFindsTheBootloader) {
  START_TOUCHPAD_SIM(sim_, (std::vector<std::string>{"--invoke-delay-ms", "800"}), "hidraw0");
  UseMount(sim_);
  ReportLink link;
  ASSERT_EQ(link.ConnectToDevice(kVendor, kFirmwareProduct), 0);
  Report invoke = Command(0x06);
  ASSERT_EQ(link.WriteFeatureReport(invoke.data(), kLength), 0);
  // Checked straight after the write; the 800 ms delay leaves time for this and for the failing
  // read below before the node returns.
  EXPECT_FALSE(sim_.NodePresent("hidraw0")) << "the node stayed while the touchpad re-enumerates";
  Report answer{};
  answer[0] = 7;
  errno = 0;
  EXPECT_EQ(link.ReadFeatureReport(answer.data(), kLength), -1);
  EXPECT_EQ(errno, ENODEV);

  // Back as the bootloader: the old descriptor still belongs to the device
  // that left.
  ASSERT_TRUE(sim_.WaitForNode("hidraw0", true));
  errno = 0;
  EXPECT_EQ(link.ReadFeatureReport(answer.data(), kLength), -1);
  EXPECT_EQ(errno, ENODEV);

  ASSERT_EQ(link.Reconnect(kVendor, kBootloaderProduct), 0);
  EXPECT_EQ(link.connectedProductId, kBootloaderProduct);
  answer[0] = 7;
  ASSERT_EQ(link.ReadFeatureReport(answer.data(), kLength), 0);
  // The firmware's status begins with C3 5A; the bootloader's has the two bytes swapped.
  EXPECT_EQ(answer[1], 0x5A);
  EXPECT_EQ(answer[2], 0xC3);
}

TEST_F(ReportLinkOverFuse, StateAndFlashWrittenOnStopAndLoadedByTheNextStart) {
  const std::string state = work_.PathOf("touchpad.state");
  const std::string flash = work_.PathOf("flash.hex");
  START_TOUCHPAD_SIM(sim_, (std::vector<std::string>{"--product-id", "0xE123", "--state", state, "--flash-out", flash}),
                     "hidraw0");
  EXPECT_FALSE(fusetest::FileExists(state)) << "written before the end";
  UseMount(sim_);
  {
    ReportLink link;
    ASSERT_EQ(link.ConnectToDevice(kVendor, 0xE123), 0);
    Report write = WriteMemoryRequest(sim::kFeedConfig1Address, {0x5C});
    ASSERT_EQ(link.WriteFeatureReport(write.data(), kLength), 0);
    Report status{};
    status[0] = 7;
    ASSERT_EQ(link.ReadFeatureReport(status.data(), kLength), 0);
    // A sent report only shows that the transfer worked. Whether the touchpad accepted the write
    // is in the status read back afterwards.
    EXPECT_EQ(status[4], sim::nv::kNone) << "write memory refused";
  }
  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  ASSERT_TRUE(fusetest::FileExists(state));
  // The flash is still the factory's: what a new touchpad of these settings holds.
  platform::FakeClock clock;
  sim::TouchpadSettings settings;
  settings.firmwareProductId = 0xE123;
  sim::Touchpad fresh(clock, settings);
  // The 0x5C went to RAM, so it must not show up in the flash image.
  EXPECT_EQ(fusetest::ReadFile(flash), fresh.FlashAsIntelHex());

  // The same touchpad again: its IDs and its RAM come from the state.
  TouchpadSim second(work_, "mnt2");
  const std::string flash2 = work_.PathOf("flash2.hex");
  START_TOUCHPAD_SIM(second, (std::vector<std::string>{"--state", state, "--flash-out", flash2}), "hidraw0");
  // The variable still names the first simulator's folder, which no longer has a touchpad, so it
  // has to be pointed at "mnt2" before connecting.
  UseMount(second);
  {
    ReportLink link;
    ASSERT_EQ(link.ConnectToDevice(kVendor, 0xE123), 0);
    std::vector<std::uint8_t> byte;
    ASSERT_TRUE(ReadMemory(link, sim::kFeedConfig1Address, 1, &byte));
    EXPECT_EQ(byte[0], 0x5C);
  }
  ASSERT_EQ(second.Stop(), 0) << second.StandardError();
  // Written to a file of its own, so that the second run's image is compared with the first and
  // not with itself.
  EXPECT_EQ(fusetest::ReadFile(flash2), fusetest::ReadFile(flash));
}

TEST_F(ReportLinkOverFuse, UnreadableStateFileStopsTheStart) {
  const std::string state = work_.PathOf("broken.state");
  ASSERT_TRUE(fusetest::WriteFile(state, "not a state\n"));
  std::string message;
  // Start is called directly because a failed start is the expected result here; an unavailable
  // simulator still skips the test.
  const TouchpadSim::Outcome outcome = sim_.Start({"--state", state}, "hidraw0", &message);
  if (outcome == TouchpadSim::Outcome::kUnavailable) GTEST_SKIP() << message;
  EXPECT_EQ(outcome, TouchpadSim::Outcome::kFailed);
  // The exit status is 1, where a simulator that ran and was stopped gives 0.
  EXPECT_EQ(sim_.Stop(), 1);
  EXPECT_NE(sim_.StandardError().find("broken.state"), std::string::npos) << sim_.StandardError();
  EXPECT_EQ(fusetest::ReadFile(state), "not a state\n") << "a state that was not loaded was overwritten";
}

}  // namespace
