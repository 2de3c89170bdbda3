/*
 * Drives a simulated touchpad through its 531-byte feature reports and checks the answers, flash
 * contents, RAM, counters and log that result. A test usually builds a fake clock and a touchpad
 * from a settings struct, sends a command with a set feature, and reads the device's status or
 * memory answer with a get feature. Time passes as the test advances the clock, so erase times and
 * absences from the bus are exact. Flashing has a fixed order that several tests break on purpose:
 * format image, format region, write data, flush, validate, reset. The image-valid mark ties the
 * tests together, because it decides whether a reset or power cycle comes back as firmware or as
 * bootloader.
 */
#include "sim/touchpad.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/fake/fake_clock.h"
#include "sim/fletcher.h"
#include "sim/sample_firmware.h"
#include "sim/sim_test_util.h"

namespace sim {
namespace {

using namespace sim::testing;

constexpr std::uint32_t kApp = 0x08004000;  // a free application address for test regions

// The factory image still counts as valid with these settings. A reset therefore boots the
// firmware unless the test first clears the mark, for example with a format image command.
TouchpadSettings BootloaderSettings() {
  TouchpadSettings settings;
  settings.startInBootloader = true;
  return settings;
}

// ---------------------------------------------------------------------------
// A table of command sequences: every step is sent with a set feature, then
// the answer is read; the table gives the last error each step must leave.

struct Step {
  Report report;
  std::uint8_t lastError;
};

// The starting mode also fixes the signature bytes expected after each step, so a case must not
// contain a command that changes the mode, such as invoke or reset.
struct CommandCase {
  const char* name;
  bool bootloader;
  std::vector<Step> steps;
  // Image-valid flag (bit 4) after the last step.
  bool imageValidAfter;
};

// 1040 bytes are exactly two write data commands of 520 bytes, the longest payload the bootloader
// accepts. The two halves let a case leave the second piece out.
std::vector<std::uint8_t> kData = Pattern(1040, 0x31);

std::vector<CommandCase> CommandCases() {
  std::vector<std::uint8_t> first(kData.begin(), kData.begin() + 520);
  std::vector<std::uint8_t> second(kData.begin() + 520, kData.end());
  // Index 1 is enough for an image of two regions: the good sequence below formats region 1 alone
  // and still validates. With a count of 3, region 2 is missing as well and validation ends in
  // kNoRecentImage.
  Report goodRegion = FormatRegion(1, kApp, kData);
  // The flag column follows from format image, which clears the mark at once. A case refused
  // before that command keeps true, and a case that got past it needs a successful validate. The
  // limits are crossed by small amounts: a write of 520 bytes at kApp + 1000 would end at offset
  // 1520 of a 1040-byte region, and a region of 520 bytes at 0x0800FF00 would end at 0x08010108,
  // past the last flash byte 0x0800FFFF. A region count of 0 stands for 256, which makes index 255
  // legal.
  return {
      {"read of the RAM block", false, {{ReadMemory(kInfoBlockAddress, 4), nv::kNone}}, true},
      {"read of 500 bytes of flash",
       false,
       {{ReadMemory(0x08004000 - (kAccessOffsetBase + 480), 500), nv::kNone}},
       true},
      {"read outside mapped memory", false, {{ReadMemory(0x00001000, 16), nv::kAccessViolation}}, true},
      {"read running past the RAM block",
       false,
       {{ReadMemory(kInfoBlockAddress + 120, 16), nv::kAccessViolation}},
       true},
      {"read longer than 500 bytes", false, {{ReadMemory(kInfoBlockAddress, 501), nv::kOffsetOutOfRange}}, true},
      {"write memory into RAM", false, {{WriteMemory(kFeedConfig1Address, {0x42}), nv::kNone}}, true},
      {"write memory with a bad checksum",
       false,
       {{WriteMemory(kFeedConfig1Address, {0x42}, false), nv::kChksumMismatch}},
       true},
      {"write memory into flash",
       false,
       {{WriteMemory(0x0800FC00 - (kAccessOffsetBase + 480), {1, 2}), nv::kProtectionViolation}},
       true},
      {"write memory into the access-offset word",
       false,
       {{WriteMemory(kAccessOffsetAddress, {1, 2, 3, 4}), nv::kProtectionViolation}},
       true},
      {"write memory outside mapped memory", false, {{WriteMemory(0x20000000, {1}), nv::kAccessViolation}}, true},
      {"bootloader command sent to the firmware", false, {{FormatImage(3), nv::kCmdUnknown}}, true},
      {"unknown command to the firmware", false, {{Command(0x09), nv::kCmdUnknown}}, true},
      {"unknown command to the bootloader", true, {{Command(0x2F), nv::kCmdUnknown}}, true},
      {"bootloader memory read", true, {{ReadMemory(kAccessOffsetAddress, 4), nv::kNone}}, true},
      {"format, write, flush, validate",
       true,
       {{FormatImage(2), nv::kNone},
        {goodRegion, nv::kNone},
        {WriteData(kApp, first), nv::kNone},
        {WriteData(kApp + 520, second), nv::kNone},
        {Command(cmd::kFlush), nv::kNone},
        {Validate(), nv::kNone}},
       true},
      {"validate without flush",
       true,
       {{FormatImage(2), nv::kNone},
        {goodRegion, nv::kNone},
        {WriteData(kApp, first), nv::kNone},
        {WriteData(kApp + 520, second), nv::kNone},
        {Validate(), nv::kChksumMismatch}},
       false},
      {"validate with a region not completely written",
       true,
       {{FormatImage(2), nv::kNone},
        {goodRegion, nv::kNone},
        {WriteData(kApp, first), nv::kNone},
        {Command(cmd::kFlush), nv::kNone},
        {Validate(), nv::kChksumMismatch}},
       false},
      {"write outside every formatted region",
       true,
       {{FormatImage(2), nv::kNone}, {goodRegion, nv::kNone}, {WriteData(kApp + 1040, first), nv::kOffsetOutOfRange}},
       false},
      {"write running past the end of its region",
       true,
       {{FormatImage(2), nv::kNone}, {goodRegion, nv::kNone}, {WriteData(kApp + 1000, first), nv::kOffsetOutOfRange}},
       false},
      {"write without any formatted region", true, {{WriteData(kApp, first), nv::kOffsetOutOfRange}}, true},
      {"write data longer than 520 bytes",
       true,
       {{FormatImage(2), nv::kNone},
        {goodRegion, nv::kNone},
        {WriteData(kApp, kData.data(), 521), nv::kOffsetOutOfRange}},
       false},
      {"format region in the bootloader area",
       true,
       {{FormatImage(2), nv::kNone}, {FormatRegion(0, 0x08000000, first), nv::kProtectionViolation}},
       false},
      {"format region reaching into the bootloader area",
       true,
       {{FormatImage(2), nv::kNone}, {FormatRegion(0, 0x08001700, first), nv::kProtectionViolation}},
       false},
      {"write data into the bootloader area",
       true,
       {{FormatImage(2), nv::kNone}, {WriteData(0x08000100, first), nv::kProtectionViolation}},
       false},
      {"format region beyond the end of flash",
       true,
       {{FormatImage(2), nv::kNone}, {FormatRegion(1, 0x0800FF00, first), nv::kSectorOutOfRange}},
       false},
      {"format region below flash",
       true,
       {{FormatImage(2), nv::kNone}, {FormatRegion(1, 0x07FFF000, first), nv::kSectorOutOfRange}},
       false},
      {"format region before format image", true, {{goodRegion, nv::kNotInitialized}}, true},
      {"validate before format image", true, {{Validate(), nv::kNotInitialized}}, true},
      {"validate without any region", true, {{FormatImage(1), nv::kNone}, {Validate(), nv::kNoRecentImage}}, false},
      {"validate with a wrong argument",
       true,
       {{FormatImage(2), nv::kNone}, {goodRegion, nv::kNone}, {Validate(0), nv::kCmdUnknown}},
       false},
      {"format region with an index beyond the image's region count",
       true,
       {{FormatImage(2), nv::kNone}, {FormatRegion(2, kApp, first), nv::kSectorOutOfRange}},
       false},
      {"format region with the last index of a 256-region image (count 0)",
       true,
       {{FormatImage(0), nv::kNone}, {FormatRegion(255, kApp, first), nv::kNone}},
       false},
      {"validate with fewer regions formatted than the image has",
       true,
       {{FormatImage(3), nv::kNone},
        {goodRegion, nv::kNone},
        {WriteData(kApp, first), nv::kNone},
        {WriteData(kApp + 520, second), nv::kNone},
        {Command(cmd::kFlush), nv::kNone},
        {Validate(), nv::kNoRecentImage}},
       false},
      {"a later good command clears the last error",
       true,
       {{Command(0x2F), nv::kCmdUnknown}, {ReadMemory(kInfoBlockAddress, 2), nv::kNone}},
       true},
  };
}

TEST(TouchpadCommandTable, EveryStepLeavesItsLastError) {
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    // A new clock and device for each case keep last errors, staged data and the valid mark from
    // leaking into the next one.
    platform::FakeClock clock;
    Touchpad touchpad(clock, c.bootloader ? BootloaderSettings() : TouchpadSettings());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      Exchange e = SendAndRead(touchpad, c.steps[i].report);
      // Both transfers must have moved the full 531 bytes before the answer's bytes mean anything,
      // hence ASSERT here and EXPECT below.
      ASSERT_EQ(e.setResult, 531);
      ASSERT_EQ(e.getResult, 531);
      EXPECT_EQ(e.answer[0], kReportId);
      // Bytes 1 and 2 are a signature whose order tells the mode: 5A C3 for the bootloader, C3 5A
      // for the firmware.
      EXPECT_EQ(e.answer[1], c.bootloader ? 0x5A : 0xC3);
      EXPECT_EQ(e.answer[2], c.bootloader ? 0xC3 : 0x5A);
      EXPECT_EQ(e.answer[3], kDefaultBootloaderVersion);
      EXPECT_EQ(e.answer[4], c.steps[i].lastError) << ErrorName(e.answer[4]);
      clock.AdvanceMs(1500);  // past any erase time
    }
    // A get without a new command reports the state left by the last step, after its erase time
    // has passed.
    Report status = ReadAnswer(touchpad);
    EXPECT_EQ((status[5] & 0x10) != 0, c.imageValidAfter);
  }
}

// ---------------------------------------------------------------------------
// Answers byte by byte.

TEST(TouchpadAnswers, StatusBlockOfBothModes) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  settings.bootloaderVersion = 2;
  settings.dualLayout = true;
  settings.force = true;
  Touchpad firmware(clock, settings);
  Report a = ReadAnswer(firmware);
  EXPECT_EQ(a[1], 0xC3);
  EXPECT_EQ(a[2], 0x5A);
  EXPECT_EQ(a[3], 2);  // the bootloader's version, also when the firmware answers
  EXPECT_EQ(a[4], nv::kNone);
  // The two settings account for bits 0x01 and 0x20, and the factory image's valid mark adds 0x10,
  // together 0x31. The busy bit 0x08 is clear because nothing is being erased.
  EXPECT_EQ(a[5], 0x01 | 0x10 | 0x20);
  for (std::size_t i = 6; i < a.size(); ++i) ASSERT_EQ(a[i], 0) << i;

  settings.startInBootloader = true;
  Touchpad bootloader(clock, settings);
  a = ReadAnswer(bootloader);
  EXPECT_EQ(a[1], 0x5A);
  EXPECT_EQ(a[2], 0xC3);
  EXPECT_EQ(a[3], 2);
}

// A memory answer holds the address in bytes 6 to 9, the length in 10 and 11, the data from 12 on,
// then a Fletcher-16 sum over all of these. With n = 128 the sum covers 134 bytes, 6 to 139, is
// stored in 140 and 141, and zeros follow from 142.
TEST(TouchpadAnswers, ReadMemoryAnswerLayoutAndChecksum) {
  platform::FakeClock clock;
  Touchpad touchpad(clock);
  const std::uint16_t n = 128;
  Exchange e = SendAndRead(touchpad, ReadMemory(kInfoBlockAddress, n));
  EXPECT_EQ(Le32(&e.answer[6]), kInfoBlockAddress);
  EXPECT_EQ(Le16(&e.answer[10]), n);
  // The RAM block is the flash copy of the USB information block.
  std::vector<std::uint8_t> block = touchpad.ReadFlash(kUsbInfoBlockImageAddress, n);
  EXPECT_EQ(std::vector<std::uint8_t>(e.answer.begin() + 12, e.answer.begin() + 12 + n), block);
  EXPECT_EQ(block[0], 0x05);
  EXPECT_EQ(block[1], 0x02);
  EXPECT_EQ(Le16(&e.answer[12 + n]), Fletcher16(&e.answer[6], n + 6));
  for (std::size_t i = 14 + n; i < e.answer.size(); ++i) ASSERT_EQ(e.answer[i], 0) << i;
  // Repeated gets keep the answer; the next command clears it.
  EXPECT_EQ(ReadAnswer(touchpad), e.answer);
  // The temporary report lives until the end of the full statement, so passing its data pointer is
  // valid here. The set is sent without a get so that the following read is the first one after
  // the command.
  touchpad.SetFeature(Command(0x2F).data(), kReportLength);
  Report after = ReadAnswer(touchpad);
  // A zero address shows that the old memory answer is gone, so a host that reads after a failed
  // command cannot take stale data for a fresh result.
  EXPECT_EQ(Le32(&after[6]), 0u);
  EXPECT_EQ(after[4], nv::kCmdUnknown);
}

// The word is a 32-bit sum that may wrap: a table size of 480 gives 0x1FFF3F34, 512 gives
// 0x1FFF3F54, and 0xFFFFFFF0 gives 0x1FFF3D44. Odd sizes must not make the read itself fail.
TEST(TouchpadAnswers, AccessOffsetWordFollowsTheFactoryTableSize) {
  for (std::uint32_t t : {480u, 512u, 0u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(t);
    platform::FakeClock clock;
    TouchpadSettings settings;
    settings.factoryTableSize = t;
    Touchpad touchpad(clock, settings);
    Exchange e = SendAndRead(touchpad, ReadMemory(kAccessOffsetAddress, 4));
    EXPECT_EQ(e.answer[4], nv::kNone);
    EXPECT_EQ(Le32(&e.answer[12]), 0x1FFF3D54u + t);
  }
}

TEST(TouchpadAnswers, FlashIsReachedThroughTheAccessOffset) {
  platform::FakeClock clock;
  Touchpad touchpad(clock);
  // The device adds this offset to the requested address modulo 2^32, so the test subtracts it
  // first. For flash address 0x0800FDE0 the request carries 0xE801BEAC, and adding 0x1FFF3F34
  // wraps back to 0x0800FDE0.
  std::uint32_t offset = 0x1FFF3D54 + 480;
  // Factory configuration: firmware ID 05.02 at 0x0800FDE0, access offset at +0x44.
  Exchange e = SendAndRead(touchpad, ReadMemory(0x0800FDE0 - offset, 2));
  EXPECT_EQ(e.answer[12], 0x05);
  EXPECT_EQ(e.answer[13], 0x02);
  e = SendAndRead(touchpad, ReadMemory(0x0800FE24 - offset, 4));
  EXPECT_EQ(Le32(&e.answer[12]), offset);
  // The last byte of flash, and one past it.
  e = SendAndRead(touchpad, ReadMemory(0x0800FFFF - offset, 1));
  EXPECT_EQ(e.answer[4], nv::kNone);
  // The first of the two bytes is still mapped, the second would be 0x08010000. One byte out of
  // range refuses the whole read.
  e = SendAndRead(touchpad, ReadMemory(0x0800FFFF - offset, 2));
  EXPECT_EQ(e.answer[4], nv::kAccessViolation);
}

TEST(TouchpadAnswers, RefusedReadCanNeverPassTheHostsChecks) {
  platform::FakeClock clock;
  Touchpad touchpad(clock);
  // 0xC2C0 - 1 lies one byte before the RAM block, so longer reads from there overlap mapped
  // memory and must be refused all the same.
  for (std::uint32_t address : {0x0u, 0x1000u, 0xC2C0u - 1, 0xFFFFFFFBu}) {
    // Length 0 belongs in the list: an empty read at an unmapped address is an error too, not a
    // trivial success.
    for (std::uint16_t n : {0, 1, 4, 500}) {
      Exchange e = SendAndRead(touchpad, ReadMemory(address, n));
      ASSERT_NE(e.answer[4], nv::kNone) << std::hex << address << " " << n;
      // The checksum field after the claimed length never matches.
      std::uint16_t claimed = Le16(&e.answer[10]);
      // This repeats the host's own check with whatever length the answer claims. A claimed length
      // of 0 compares the sum over bytes 6 to 11 with bytes 12 and 13, so an empty refusal must
      // fail it as well. The lookup stays within 531 bytes for claims up to 517.
      EXPECT_NE(Le16(&e.answer[12 + claimed]), Fletcher16(&e.answer[6], claimed + 6u));
    }
  }
}

TEST(TouchpadAnswers, WriteMemoryStoresOnlyWithAGoodChecksum) {
  platform::FakeClock clock;
  Touchpad touchpad(clock);
  std::uint8_t before = touchpad.ram()[4];
  // Flipping all bits guarantees a value different from the one in RAM. Otherwise a write that
  // wrongly went through could leave the byte looking unchanged.
  SendAndRead(touchpad, WriteMemory(kFeedConfig1Address, {static_cast<std::uint8_t>(before ^ 0xFF)}, false));
  EXPECT_EQ(touchpad.ram()[4], before);
  // The outdated-bootloader preparation writes: I2C address, HID descriptor address, byte 0x1F.
  SendAndRead(touchpad, WriteMemory(0xC2D1, {0x2C}));
  SendAndRead(touchpad, WriteMemory(0xC2D2, {0x20, 0x00}));
  // 0xC2DF is byte 0x1F of the block that starts at 0xC2C0, and the two writes before it went to
  // bytes 0x11 and 0x12.
  Exchange e = SendAndRead(touchpad, WriteMemory(0xC2DF, {0x01}));
  EXPECT_EQ(e.answer[4], nv::kNone);
  // Fifteen bytes from 0xC2D1 reach exactly to 0xC2DF, so one answer shows all three writes: the
  // first at index 12, the second at 13 and 14, the last at 12 + 14 = 26.
  e = SendAndRead(touchpad, ReadMemory(0xC2D1, 15));
  EXPECT_EQ(e.answer[12], 0x2C);
  EXPECT_EQ(e.answer[13], 0x20);
  EXPECT_EQ(e.answer[14], 0x00);
  EXPECT_EQ(e.answer[12 + 14], 0x01);
  // A zero-length write is one checksum over the seven command, address and length bytes.
  e = SendAndRead(touchpad, WriteMemory(kInfoBlockAddress, {}));
  EXPECT_EQ(e.answer[4], nv::kNone);
}

TEST(TouchpadReports, WrongReportIdAndShortReportsFailTheTransfer) {
  platform::FakeClock clock;
  Touchpad touchpad(clock);
  Report r = ReadMemory(kInfoBlockAddress, 4);
  r[0] = 6;
  // Clearing errno first proves that the EPIPE seen below was set by this call. The simulated
  // transfer reports a failure both as a negative return value and in errno.
  errno = 0;
  EXPECT_EQ(touchpad.SetFeature(r.data(), r.size()), -EPIPE);
  EXPECT_EQ(errno, EPIPE);
  Report get{};
  get[0] = 8;
  EXPECT_EQ(touchpad.GetFeature(get.data(), get.size()), -EPIPE);
  r[0] = kReportId;
  // One byte short of the report length is enough to fail the transfer, even with the right report
  // ID.
  EXPECT_EQ(touchpad.SetFeature(r.data(), 530), -EPIPE);
  // Failed sets are not counted as commands. The two refused sets, wrong ID and short length, show
  // up in the failure counter, and the refused get is not mixed into it.
  EXPECT_EQ(touchpad.counters().commandsSeen(cmd::kReadMemory), 0u);
  EXPECT_EQ(touchpad.counters().failedSetFeatures, 2u);
  // A longer set transfers the report's own length only.
  std::vector<std::uint8_t> longer(600, 0);
  std::copy(r.begin(), r.end(), longer.begin());
  // The result is 531 and not 600, so a caller must not expect the return value to equal the
  // length it passed.
  EXPECT_EQ(touchpad.SetFeature(longer.data(), longer.size()), 531);
  // A short get returns the report cut to the buffer.
  std::uint8_t small[4] = {kReportId, 0, 0, 0};
  EXPECT_EQ(touchpad.GetFeature(small, sizeof small), 4);
  EXPECT_EQ(small[1], 0xC3);
}

// ---------------------------------------------------------------------------
// The bootloader's work on flash.

TEST(TouchpadFlashing, FormatErasesFlushProgramsAndResetBootsTheNewImage) {
  // Follows a complete update as a host would run it, from running firmware through the bootloader
  // to the new firmware. Each phase relies on the one before, so the steps whose failure would
  // make later checks meaningless use ASSERT.
  platform::FakeClock clock;
  Touchpad touchpad(clock);
  // Into the bootloader.
  Exchange e = SendAndRead(touchpad, Command(cmd::kInvokeBootloader));
  // The touchpad leaves the bus as soon as it gets the command, so the get that follows in
  // SendAndRead finds no device and its answer is not examined.
  EXPECT_FALSE(touchpad.Present());
  clock.AdvanceMs(1500);
  ASSERT_EQ(touchpad.mode(), Mode::kBootloader);

  SampleImage image = NewerSampleImage(Variant::kUsb);
  Report format = FormatImage(static_cast<std::uint8_t>(image.regions.size()));
  // Bytes 4 to 7 of the command repeat bytes 4 to 7 of the image's first region, bytes 8 and 9
  // hold the HID descriptor address in little-endian order, and byte 10 the I2C address. The test
  // fills them in by hand over the helper's report and reads them back through formatImageInfo.
  for (int i = 0; i < 4; ++i) format[4 + i] = image.regions[0].data[4 + i];
  PutLe16(&format[8], 0x0001);
  format[10] = 0x2A;
  e = SendAndRead(touchpad, format);
  ASSERT_EQ(e.answer[4], nv::kNone);
  EXPECT_EQ(e.answer[5] & 0x10, 0);  // image no longer valid
  EXPECT_EQ(touchpad.formatImageInfo().regionCount, 3);
  EXPECT_EQ(touchpad.formatImageInfo().i2cAddress, 0x2A);
  EXPECT_EQ(touchpad.formatImageInfo().hidDescriptorAddress, 0x0001);
  EXPECT_EQ(touchpad.formatImageInfo().firstRegionBytes[0], image.regions[0].data[4]);

  // Index 0 is the bootloader's own region, which the device would refuse to format. The loop
  // starts at 1 and the test later checks that the old bootloader bytes are still there.
  for (std::size_t index = 1; index < image.regions.size(); ++index) {
    const ImageRegion& region = image.regions[index];
    e = SendAndRead(touchpad, FormatRegion(static_cast<std::uint8_t>(index), region.start, region.data));
    ASSERT_EQ(e.answer[4], nv::kNone);
    EXPECT_NE(e.answer[5] & 0x08, 0) << "busy while erasing";
    // The flash already reads as 0xFF while the busy bit is set: the erase changes the contents at
    // once, and the clock governs just the busy flag.
    EXPECT_EQ(touchpad.ReadFlash(region.start, region.data.size()),
              std::vector<std::uint8_t>(region.data.size(), 0xFF));
    // The pause is 20 ms for each started block of 1024 bytes, with one more when the size is an
    // exact multiple. A region of 1040 bytes gives (1 + 1) * 20 = 40 ms, one of 2048 bytes 60 ms.
    clock.AdvanceMs((region.data.size() / 1024 + 1) * 20);
    EXPECT_EQ(ReadAnswer(touchpad)[5] & 0x08, 0) << "erase done after the host's pause";
    for (std::size_t sent = 0; sent < region.data.size(); sent += 520) {
      // The last piece is shortened to what is left: 1300 bytes would go out as 520, 520 and 260.
      // A full-size last piece would run past the region and be refused.
      std::size_t n = std::min<std::size_t>(520, region.data.size() - sent);
      e = SendAndRead(touchpad, WriteData(region.start + static_cast<std::uint32_t>(sent), region.data.data() + sent,
                                          static_cast<std::uint32_t>(n)));
      ASSERT_EQ(e.answer[4], nv::kNone);
    }
  }
  // Staged only: flash is still erased.
  EXPECT_EQ(touchpad.ReadFlash(image.regions[1].start, 4), std::vector<std::uint8_t>(4, 0xFF));
  e = SendAndRead(touchpad, Command(cmd::kFlush));
  ASSERT_EQ(e.answer[4], nv::kNone);
  // A single flush after the loop programs what was staged, including region 1, which was written
  // before the later regions were formatted.
  EXPECT_EQ(touchpad.ReadFlash(image.regions[1].start, image.regions[1].data.size()), image.regions[1].data);
  e = SendAndRead(touchpad, Validate());
  ASSERT_EQ(e.answer[4], nv::kNone);
  // Without this mark the reset below would return to the bootloader instead of booting the new
  // image.
  EXPECT_NE(e.answer[5] & 0x10, 0);
  // The bootloader region of the image was never sent: the old one stays.
  SampleImage older = OlderSampleImage(Variant::kUsb);
  EXPECT_EQ(touchpad.ReadFlash(0x08000000, older.regions[0].data.size()), older.regions[0].data);

  // Sent without a get, because the touchpad is off the bus until the reset delay has passed.
  touchpad.SetFeature(Command(cmd::kReset).data(), kReportLength);
  EXPECT_EQ(touchpad.mode(), Mode::kAbsent);
  clock.AdvanceMs(1500);
  ASSERT_EQ(touchpad.mode(), Mode::kFirmware);
  e = SendAndRead(touchpad, ReadMemory(kInfoBlockAddress, 2));
  EXPECT_EQ(e.answer[12], 0x05);
  EXPECT_EQ(e.answer[13], 0x03);  // the new firmware's ID
}

// Flash programming can turn ones into zeros but not back. The first flush leaves 0xFF & 0xF0 =
// 0xF0, the second 0xF0 & 0x0F = 0x00, and just a new format region would restore the ones.
TEST(TouchpadFlashing, ProgrammingWithoutEraseOnlyClearsBits) {
  platform::FakeClock clock;
  Touchpad touchpad(clock, BootloaderSettings());
  std::vector<std::uint8_t> ones(4, 0xF0), other(4, 0x0F);
  SendAndRead(touchpad, FormatImage(2));
  // The region is formatted for the 0x0F bytes, so validation compares against those. It fails
  // because the flash ends up holding 0x00, although the last bytes written were the expected
  // ones.
  SendAndRead(touchpad, FormatRegion(1, kApp, other));
  SendAndRead(touchpad, WriteData(kApp, ones));
  SendAndRead(touchpad, Command(cmd::kFlush));
  SendAndRead(touchpad, WriteData(kApp, other));
  SendAndRead(touchpad, Command(cmd::kFlush));
  EXPECT_EQ(touchpad.ReadFlash(kApp, 4), std::vector<std::uint8_t>(4, 0x00));
  EXPECT_EQ(SendAndRead(touchpad, Validate()).answer[4], nv::kChksumMismatch);
}

TEST(TouchpadFlashing, UnflushedDataIsLostOnReset) {
  platform::FakeClock clock;
  TouchpadSettings settings = BootloaderSettings();
  settings.resetDelayMs = 100;
  Touchpad touchpad(clock, settings);
  std::vector<std::uint8_t> data = Pattern(64, 9);
  SendAndRead(touchpad, FormatImage(2));
  SendAndRead(touchpad, FormatRegion(1, kApp, data));
  SendAndRead(touchpad, WriteData(kApp, data));
  touchpad.SetFeature(Command(cmd::kReset).data(), kReportLength);
  clock.AdvanceMs(100);
  // The image was formatted and never validated: back as the bootloader, flash erased.
  ASSERT_EQ(touchpad.mode(), Mode::kBootloader);
  EXPECT_FALSE(touchpad.imageValid());
  EXPECT_EQ(touchpad.ReadFlash(kApp, 64), std::vector<std::uint8_t>(64, 0xFF));
  // The flush in the new bootloader session finds nothing to program. Had the staged bytes
  // survived the reset, they would land in flash now and the next check would fail.
  SendAndRead(touchpad, Command(cmd::kFlush));
  EXPECT_EQ(touchpad.ReadFlash(kApp, 64), std::vector<std::uint8_t>(64, 0xFF));
}

// A validated image stops counting as valid once its flash changes again:
// neither an erase nor programmed bytes may boot on the old verdict.
TEST(TouchpadFlashing, ChangingFlashAfterValidationClearsTheImageMark) {
  std::vector<std::uint8_t> data = Pattern(64, 5);
  // Zeros can be programmed over existing data without an erase, so this case changes flash
  // through write and flush alone.
  std::vector<std::uint8_t> zeros(2, 0x00);
  struct Case {
    const char* name;
    std::vector<Report> after;
  };
  for (const Case& c : {Case{"erase", {FormatRegion(1, kApp, data)}},
                        Case{"program", {WriteData(kApp, zeros), Command(cmd::kFlush)}}}) {
    SCOPED_TRACE(c.name);
    platform::FakeClock clock;
    TouchpadSettings settings = BootloaderSettings();
    settings.resetDelayMs = 100;
    Touchpad touchpad(clock, settings);
    SendAndRead(touchpad, FormatImage(2));
    SendAndRead(touchpad, FormatRegion(1, kApp, data));
    SendAndRead(touchpad, WriteData(kApp, data));
    SendAndRead(touchpad, Command(cmd::kFlush));
    ASSERT_EQ(SendAndRead(touchpad, Validate()).answer[4], nv::kNone);
    // The mark has to be set at this point, otherwise finding it cleared later would prove
    // nothing.
    ASSERT_TRUE(touchpad.imageValid());
    for (const Report& r : c.after) ASSERT_EQ(SendAndRead(touchpad, r).answer[4], nv::kNone);
    EXPECT_FALSE(touchpad.imageValid());
    EXPECT_EQ(ReadAnswer(touchpad)[5] & 0x10, 0);
    touchpad.SetFeature(Command(cmd::kReset).data(), kReportLength);
    clock.AdvanceMs(100);
    EXPECT_EQ(touchpad.mode(), Mode::kBootloader);
  }
}

// ---------------------------------------------------------------------------
// Leaving the bus and coming back, in virtual time.

TEST(TouchpadEnumeration, InvokeLeavesTheBusAndReturnsAsTheBootloaderAfterTheDelay) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  settings.invokeDelayMs = 2500;
  Touchpad touchpad(clock, settings);
  EXPECT_EQ(touchpad.VendorId(), gleam::build::kVeltorVendorId);
  EXPECT_EQ(touchpad.ProductId(), 0xE000);
  // The instance number changes when the device comes back, which lets a host tell a re-enumerated
  // touchpad from one that never left, even if the IDs stay the same.
  std::uint64_t instance = touchpad.Instance();
  touchpad.SetFeature(Command(cmd::kInvokeBootloader).data(), kReportLength);
  EXPECT_FALSE(touchpad.Present());
  Report get{};
  get[0] = kReportId;
  // A missing device gives ENODEV, while a present one that rejects the report gives EPIPE.
  EXPECT_EQ(touchpad.GetFeature(get.data(), get.size()), -ENODEV);
  // The clock stops one millisecond before the 2500 ms delay ends, then takes the last step, so
  // the return is pinned to the exact millisecond.
  clock.AdvanceMs(2499);
  EXPECT_FALSE(touchpad.Present());
  clock.AdvanceMs(1);
  ASSERT_TRUE(touchpad.Present());
  EXPECT_NE(touchpad.Instance(), instance);
  EXPECT_EQ(touchpad.VendorId(), gleam::build::kVeltorVendorId);
  EXPECT_EQ(touchpad.ProductId(), 0xD0C0);
  EXPECT_EQ(touchpad.Bus(), BusType::kUsb);
  Report a = ReadAnswer(touchpad);
  EXPECT_EQ(a[1], 0x5A);
  EXPECT_EQ(a[2], 0xC3);
  EXPECT_EQ(a[4], nv::kNone);
}

TEST(TouchpadEnumeration, ResetBootsTheFirmwareOnlyWithAValidImage) {
  for (bool valid : {true, false}) {
    SCOPED_TRACE(valid);
    platform::FakeClock clock;
    TouchpadSettings settings = BootloaderSettings();
    settings.variant = Variant::kI2c;
    settings.firmwareProductId = 0xE123;
    settings.resetDelayMs = 700;
    Touchpad touchpad(clock, settings);
    EXPECT_EQ(touchpad.Bus(), BusType::kI2c);
    // Format image alone is enough to lose the mark, even though no region was erased and the
    // factory firmware is still in flash.
    if (!valid) SendAndRead(touchpad, FormatImage(1));  // clears the valid mark
    touchpad.SetFeature(Command(cmd::kReset).data(), kReportLength);
    clock.AdvanceMs(699);
    EXPECT_EQ(touchpad.mode(), Mode::kAbsent);
    clock.AdvanceMs(1);
    EXPECT_EQ(touchpad.mode(), valid ? Mode::kFirmware : Mode::kBootloader);
    // The configured product ID belongs to the firmware. The bootloader shows 0xD0C0 whatever that
    // setting says, unless it is told to keep the firmware's IDs.
    EXPECT_EQ(touchpad.ProductId(), valid ? 0xE123 : 0xD0C0);
    if (valid) {
      // The I2C firmware's RAM block comes from 0x080019C0.
      Exchange e = SendAndRead(touchpad, ReadMemory(kInfoBlockAddress, 0x14));
      EXPECT_EQ(e.answer[12 + 0x11], 0x2A);
      EXPECT_EQ(Le16(&e.answer[12 + 0x12]), 0x0001);
    }
  }
}

TEST(TouchpadEnumeration, BootloaderMayKeepTheFirmwareIds) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  settings.bootloaderKeepsFirmwareIds = true;
  Touchpad touchpad(clock, settings);
  touchpad.SetFeature(Command(cmd::kInvokeBootloader).data(), kReportLength);
  clock.AdvanceMs(settings.invokeDelayMs);
  ASSERT_EQ(touchpad.mode(), Mode::kBootloader);
  // With equal product IDs a host cannot recognize the bootloader by enumeration. The signature
  // byte in the answer still tells the modes apart.
  EXPECT_EQ(touchpad.ProductId(), 0xE000);
  EXPECT_EQ(ReadAnswer(touchpad)[1], 0x5A);
}

TEST(TouchpadEnumeration, NeverReturningAndIgnoredInvoke) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  settings.invokeDelayMs = kNever;
  Touchpad gone(clock, settings);
  gone.SetFeature(Command(cmd::kInvokeBootloader).data(), kReportLength);
  // Ten million milliseconds are about 2.8 hours of virtual time, passed in one step. kNever is a
  // special value and not merely a long delay, as returnAtMs shows.
  clock.AdvanceMs(10'000'000);
  EXPECT_EQ(gone.mode(), Mode::kAbsent);
  EXPECT_EQ(gone.returnAtMs(), kNever);

  // Starting again from default settings drops the kNever delay, so the second device stays in
  // firmware because of the fault and for no other reason.
  settings = TouchpadSettings();
  settings.faults.ignoreInvoke = true;
  Touchpad stubborn(clock, settings);
  Exchange e = SendAndRead(stubborn, Command(cmd::kInvokeBootloader));
  EXPECT_EQ(e.getResult, 531);
  EXPECT_EQ(e.answer[1], 0xC3);
  // An ignored invoke leaves no error behind. The host notices it by the signature and by the
  // device not leaving the bus.
  EXPECT_EQ(e.answer[4], nv::kNone);
  clock.AdvanceMs(5000);
  EXPECT_EQ(stubborn.mode(), Mode::kFirmware);
}

TEST(TouchpadEnumeration, FirmwareBootCopiesTheBlockAndPowerOnAppliesFeedConfig1) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  settings.feedConfig1 = 0x77;
  settings.resetDelayMs = 10;
  Touchpad touchpad(clock, settings);
  // The configured value is applied to RAM at power-on and is not part of the flash image, which
  // is why the reset further down brings back the sample image's own value.
  EXPECT_EQ(touchpad.ram()[4], 0x77);
  touchpad.SetFeature(Command(cmd::kInvokeBootloader).data(), kReportLength);
  clock.AdvanceMs(settings.invokeDelayMs);
  // The bootloader keeps RAM as it was.
  EXPECT_EQ(touchpad.ram()[4], 0x77);
  touchpad.SetFeature(Command(cmd::kReset).data(), kReportLength);
  clock.AdvanceMs(10);
  ASSERT_EQ(touchpad.mode(), Mode::kFirmware);
  // A reboot rebuilds the block from flash: the image's FeedConfig1.
  EXPECT_EQ(touchpad.ram()[4], kSampleFeedConfig1);
  // One firmware boot is the power-on and the second follows the reset. The bootloader ran once,
  // in between.
  EXPECT_EQ(touchpad.counters().firmwareBoots, 2u);
  EXPECT_EQ(touchpad.counters().bootloaderStarts, 1u);
}

TEST(TouchpadEnumeration, PowerCycleBootsWhatTheImageMarkAllows) {
  platform::FakeClock clock;
  Touchpad touchpad(clock, BootloaderSettings());
  // The write changes RAM while the bootloader runs. The power cycle boots the firmware, which
  // rebuilds the block from flash, so 0x99 must be gone afterwards.
  SendAndRead(touchpad, WriteMemory(kFeedConfig1Address, {0x99}));
  touchpad.PowerCycle();
  ASSERT_EQ(touchpad.mode(), Mode::kFirmware) << "the factory image is valid";
  EXPECT_EQ(touchpad.ram()[4], kSampleFeedConfig1);
  touchpad.SetImageValid(false);
  // With an argument the device stays away for that many milliseconds. The call without one above
  // brings it back at once.
  touchpad.PowerCycle(250);
  EXPECT_EQ(touchpad.mode(), Mode::kAbsent);
  clock.AdvanceMs(250);
  EXPECT_EQ(touchpad.mode(), Mode::kBootloader);
}

// ---------------------------------------------------------------------------
// Fault injection.

TEST(TouchpadFaults, NthTransferFails) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  // A window is the number of the first failing transfer and how many fail: {2, 1} hits the second
  // set alone, {1, 2} the first two gets. Sets and gets are counted separately.
  settings.faults.failSetFeature = {2, 1};
  settings.faults.failGetFeature = {1, 2};
  Touchpad touchpad(clock, settings);
  Report r = WriteMemory(kFeedConfig1Address, {0x01});
  EXPECT_EQ(touchpad.SetFeature(r.data(), r.size()), 531);
  r = WriteMemory(kFeedConfig1Address, {0x02});
  EXPECT_EQ(touchpad.SetFeature(r.data(), r.size()), -EIO);
  EXPECT_EQ(touchpad.ram()[4], 0x01) << "a failed set never reaches the device";
  Report get{};
  get[0] = kReportId;
  EXPECT_EQ(touchpad.GetFeature(get.data(), get.size()), -EIO);
  EXPECT_EQ(touchpad.GetFeature(get.data(), get.size()), -EIO);
  EXPECT_EQ(touchpad.GetFeature(get.data(), get.size()), 531);
  EXPECT_EQ(touchpad.counters().failedSetFeatures, 1u);
  EXPECT_EQ(touchpad.counters().failedGetFeatures, 2u);
  // Two writes were sent, but the failed one did not reach the device and is not counted as a
  // command.
  EXPECT_EQ(touchpad.counters().commandsSeen(cmd::kWriteMemory), 1u);
}

TEST(TouchpadFaults, NthMemoryAnswerIsWrong) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop switch on a different fault in each pass, while the window
    // and the checks stay the same.
    FaultWindow Faults::*window;
  };
  for (Case c : {Case{"checksum", &Faults::badChecksumAnswer}, Case{"address", &Faults::wrongAddressAnswer},
                 Case{"length", &Faults::wrongLengthAnswer}}) {
    SCOPED_TRACE(c.name);
    platform::FakeClock clock;
    TouchpadSettings settings;
    // Starting at the second answer and lasting two, the window spoils answers 2 and 3. Answers 1
    // and 4 check that the fault begins and ends on time.
    settings.faults.*c.window = {2, 2};
    Touchpad touchpad(clock, settings);
    for (int answer = 1; answer <= 4; ++answer) {
      Exchange e = SendAndRead(touchpad, ReadMemory(kInfoBlockAddress, 8));
      // These are the host's three checks on an 8-byte read: address, length, and the checksum at
      // 12 + 8 = 20 over 8 + 6 = 14 bytes. Any one of the injected faults must make the
      // combination fail.
      bool good = Le32(&e.answer[6]) == kInfoBlockAddress && Le16(&e.answer[10]) == 8 &&
                  Le16(&e.answer[20]) == Fletcher16(&e.answer[6], 14);
      EXPECT_EQ(good, answer == 1 || answer == 4) << "answer " << answer;
    }
  }
}

TEST(TouchpadFaults, ChosenCommandLeavesChosenError) {
  platform::FakeClock clock;
  TouchpadSettings settings = BootloaderSettings();
  // The write window counts that command's own occurrences, so the format commands sent before do
  // not use it up. The validate entry, with 0 as its first number, hits both validations at the
  // end.
  settings.faults.commandErrors.push_back(CommandFault{cmd::kWriteData, nv::kTimeout, FaultWindow{3, 1}});
  settings.faults.commandErrors.push_back(CommandFault{cmd::kValidate, nv::kUnknown, FaultWindow{0, 1}});
  Touchpad touchpad(clock, settings);
  std::vector<std::uint8_t> data = Pattern(1560, 3);
  SendAndRead(touchpad, FormatImage(2));
  SendAndRead(touchpad, FormatRegion(1, kApp, data));
  std::vector<std::uint8_t> errors;
  // 1560 bytes make three full pieces at offsets 0, 520 and 1040, so the third write is the one
  // that fails.
  for (std::uint32_t at = 0; at < data.size(); at += 520) {
    errors.push_back(SendAndRead(touchpad, WriteData(kApp + at, data.data() + at, 520)).answer[4]);
  }
  EXPECT_EQ(errors, (std::vector<std::uint8_t>{nv::kNone, nv::kNone, nv::kTimeout}));
  SendAndRead(touchpad, Command(cmd::kFlush));
  EXPECT_EQ(touchpad.ReadFlash(kApp + 1040, 2), std::vector<std::uint8_t>(2, 0xFF))
      << "the failed piece was not staged";
  // With the third piece missing, a real validation would report a checksum mismatch. Getting
  // kUnknown shows that the injected error takes the place of the device's own verdict.
  EXPECT_EQ(SendAndRead(touchpad, Validate()).answer[4], nv::kUnknown);
  EXPECT_EQ(SendAndRead(touchpad, Validate()).answer[4], nv::kUnknown);
}

TEST(TouchpadFaults, VanishesForGoodAfterTheNthExchange) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  settings.faults.vanishAfterExchange = 3;
  Touchpad touchpad(clock, settings);
  Exchange e = SendAndRead(touchpad, ReadMemory(kInfoBlockAddress, 2));  // exchanges 1 and 2
  EXPECT_EQ(e.getResult, 531);
  Report r = ReadMemory(kInfoBlockAddress, 2);
  // The set that reaches the limit still succeeds, and the device disappears right after it. Each
  // set and each get counts as one exchange.
  EXPECT_EQ(touchpad.SetFeature(r.data(), r.size()), 531);  // exchange 3
  EXPECT_FALSE(touchpad.Present());
  // kGone differs from kAbsent in that no return is pending, so advancing the clock by 1000
  // seconds changes nothing.
  EXPECT_EQ(touchpad.mode(), Mode::kGone);
  EXPECT_EQ(touchpad.SetFeature(r.data(), r.size()), -ENODEV);
  clock.AdvanceMs(1'000'000);
  EXPECT_FALSE(touchpad.Present());
}

TEST(TouchpadCounters, CountEveryCommandThatReachedTheDevice) {
  platform::FakeClock clock;
  Touchpad touchpad(clock);
  for (int i = 0; i < 3; ++i) SendAndRead(touchpad, ReadMemory(kInfoBlockAddress, 1));
  SendAndRead(touchpad, WriteMemory(kFeedConfig1Address, {5}));
  const Counters& c = touchpad.counters();
  EXPECT_EQ(c.commandsSeen(cmd::kReadMemory), 3u);
  EXPECT_EQ(c.commandsSeen(cmd::kWriteMemory), 1u);
  // The get after the write returns a plain status, so it counts as a get but not as a memory
  // answer: four gets, three memory answers.
  EXPECT_EQ(c.memoryAnswers, 3u);
  EXPECT_EQ(c.setFeatures, 4u);
  EXPECT_EQ(c.getFeatures, 4u);
  // Sets and gets are added up here, 4 + 4.
  EXPECT_EQ(c.exchanges, 8u);
}

// Any report the host could send leaves the device answering, in range, with
// a defined last error (run under the sanitizers in the asan build).
TEST(TouchpadRobustness, ArbitraryReportsNeverBreakTheDevice) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  settings.invokeDelayMs = 5;
  settings.resetDelayMs = 5;
  Touchpad touchpad(clock, settings);
  // The fixed seed makes all 20000 rounds repeatable, so a failure can be reproduced by running
  // the test again.
  std::uint32_t state = 12345;
  auto next = [&]() {
    // A linear congruential generator modulo 2^32. Its low bits repeat after short periods, so the
    // result drops the lowest eight, which matters because callers take small remainders.
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  // Addresses on or next to the edges of flash and RAM, plus values whose sum with a length
  // overflows 32 bits, where a careless range check would go wrong.
  const std::uint32_t interesting[] = {0x08000000, 0x08001800, 0x0800FC00, 0x0800FFFF, 0x08010000,
                                       0xC2C0,     0xFFFFFFFC, 0xFFFFFFFF, 0,          0x7FFFFFFF};
  for (int i = 0; i < 20000; ++i) {
    Report r{};
    r[0] = kReportId;
    // Command bytes from 0 to 9 mix known and unknown commands, and the short delays let the
    // device move between firmware and bootloader during the run.
    r[1] = static_cast<std::uint8_t>(next() % 10);
    for (std::size_t k = 2; k < r.size(); ++k) r[k] = static_cast<std::uint8_t>(next());
    std::uint32_t address = interesting[next() % 10] + (next() % 3 == 0 ? next() % 2048 : 0);
    PutLe32(&r[2], address);
    // Commands do not all keep their address at the same byte, so it is written again at 3 or 4.
    // This overwrites part of the first copy and leaves a whole address at the later position.
    PutLe32(&r[3 + (next() % 2)], address);
    // In about half the rounds the four bytes at 6 hold a value below 1100, on both sides of the
    // 500-byte and 520-byte limits. Purely random lengths would be far too large nearly every
    // time.
    if (next() % 2) PutLe32(&r[6], next() % 1100);
    touchpad.SetFeature(r.data(), r.size());
    // Steps of 0 to 7 ms against delays of 5 ms mean that some rounds send to an absent device and
    // others find it just returned. Absent rounds have no answer to check.
    clock.AdvanceMs(next() % 8);
    if (!touchpad.Present()) continue;
    Report a = ReadAnswer(touchpad);
    ASSERT_TRUE(a[1] == 0x5A || a[1] == 0xC3);
    ASSERT_LE(a[4], nv::kChksumMismatch);
  }
  // Guards against a run that passes without exercising anything: at least one write data command
  // must have reached the device.
  EXPECT_GT(touchpad.counters().commandsSeen(cmd::kWriteData), 0u);
}

TEST(TouchpadLog, OneLinePerFeatureReport) {
  platform::FakeClock clock;
  Touchpad touchpad(clock);
  std::ostringstream log;
  touchpad.SetExchangeLog(&log);
  clock.AdvanceMs(42);
  SendAndRead(touchpad, ReadMemory(kInfoBlockAddress, 128));
  SendAndRead(touchpad, WriteMemory(kFeedConfig1Address, {1}, false));
  // The wrong report ID makes the set fail before any command is looked at, so its log line names
  // the failure and not the flush.
  Report bad = Command(cmd::kFlush);
  bad[0] = 3;
  touchpad.SetFeature(bad.data(), bad.size());
  std::vector<std::string> lines;
  std::istringstream in(log.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two exchanges with a set and a get each give four lines, and the refused set gives the fifth.
  // The count is asserted because the lines are indexed next.
  ASSERT_EQ(lines.size(), 5u) << log.str();
  EXPECT_EQ(lines[0], "42 ms  set  read_memory       (0x08) addr=0x0000C2C0 len=128 err=0x00 NV_err_none");
  EXPECT_EQ(lines[1],
            "42 ms  get  memory answer            addr=0x0000C2C0 len=128 err=0x00 NV_err_none flags=0x10 firmware");
  EXPECT_EQ(lines[2], "42 ms  set  write_memory      (0x07) addr=0x0000C2C4 len=1 err=0x0C NV_err_chksum_mismatch");
  EXPECT_EQ(lines[3], "42 ms  get  status                   err=0x0C NV_err_chksum_mismatch flags=0x10 firmware");
  EXPECT_EQ(lines[4], "42 ms  set  FAILED: report ID not served (EPIPE)");
}

TEST(TouchpadFactoryArea, CalibrationDataAndFactoryConfiguration) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  settings.serialNumber = 1234;
  Touchpad touchpad(clock, settings);
  std::vector<std::uint8_t> area = touchpad.ReadFlash(kFactoryAreaStart, kFactoryAreaSize);
  // The calibration table is filled without zero bytes, so a host reading it cannot mistake it for
  // blank data.
  for (std::size_t i = 0; i < 480; ++i) ASSERT_NE(area[i], 0) << i;
  EXPECT_EQ(area[480], 0x05);
  EXPECT_EQ(area[481], 0x02);
  EXPECT_EQ(Le16(&area[480 + 0x14]), gleam::build::kVeltorVendorId);
  EXPECT_EQ(Le16(&area[480 + 0x16]), 0xE000);
  EXPECT_EQ(Le32(&area[480 + 0x44]), 0x1FFF3D54u + 480);
  EXPECT_NE(area[480 + 0x48], 0);
  EXPECT_NE(area[480 + 0x49], 0);
  EXPECT_EQ(area[480 + 0x80], 0xFC);
  EXPECT_EQ(area[480 + 0x81], 0xDE);
  // The first end marker at or after T is the one at T + 0x80: 0x260 bytes to save.
  std::size_t end = 480;
  // Looks for either two-byte marker, FC DE or AC F1, at every byte position. Testing end + 1
  // against the size keeps the second byte inside the area.
  while (end + 1 < area.size() &&
         !((area[end] == 0xFC && area[end + 1] == 0xDE) || (area[end] == 0xAC && area[end + 1] == 0xF1))) {
    ++end;
  }
  EXPECT_EQ(end, 0x260u);
  // Another serial number, other calibration data.
  TouchpadSettings other;
  other.serialNumber = 1235;
  std::vector<std::uint8_t> otherArea = Touchpad::MakeFactoryArea(other);
  EXPECT_NE(std::vector<std::uint8_t>(area.begin(), area.begin() + 480),
            std::vector<std::uint8_t>(otherArea.begin(), otherArea.begin() + 480));
  // A larger table moves the configuration.
  other.factoryTableSize = 512;
  // The configuration starts where the table ends, so each of its offsets moves along: the access
  // offset word goes to 512 + 0x44 and now contains 512 instead of 480.
  otherArea = Touchpad::MakeFactoryArea(other);
  EXPECT_EQ(Le32(&otherArea[512 + 0x44]), 0x1FFF3D54u + 512);
  EXPECT_EQ(otherArea[512 + 0x80], 0xFC);
}

// Whatever the serial number, the factory configuration ends at its own end
// marker: production data that happen to spell a marker must not cut it short
// (the host would save and restore only part of it).
TEST(TouchpadFactoryArea, NoSerialNumberPutsAnEndMarkerInsideTheConfiguration) {
  // In little-endian order these numbers hold the byte pairs FC DE or AC F1 at each of the three
  // positions inside a four-byte word: 0xDEFC0000 becomes 00 00 FC DE, 0x00DEFC00 becomes 00 FC DE
  // 00, and 0x0000DEFC becomes FC DE 00 00.
  for (std::uint32_t serial : {0xDEFC0000u, 0x00DEFC00u, 0x0000DEFCu, 0xF1AC0000u, 0x00F1AC00u, 0x0000F1ACu}) {
    SCOPED_TRACE(serial);
    TouchpadSettings settings;
    settings.serialNumber = serial;
    std::vector<std::uint8_t> area = Touchpad::MakeFactoryArea(settings);
    std::size_t end = 480;
    while (end + 1 < area.size() &&
           !((area[end] == 0xFC && area[end + 1] == 0xDE) || (area[end] == 0xAC && area[end + 1] == 0xF1))) {
      ++end;
    }
    // The first marker must be the real one at 480 + 128 = 608. An earlier match would mean that
    // the serial number's bytes had ended the configuration too soon.
    EXPECT_EQ(end, 480u + 0x80);
    // Avoiding a marker must not disturb the access offset word, which the host needs to reach
    // flash.
    EXPECT_EQ(Le32(&area[480 + 0x44]), 0x1FFF3D54u + 480);
  }
}

}  // namespace
}  // namespace sim
