/*
 * Checks byte by byte what the report encoders write and what the decoders take from an answer,
 * with no device or link involved. The encoder table runs each command on a buffer filled with
 * kFill and compares the whole report, so a byte changed outside the command's own fields fails
 * like a wrong one. The shared-buffer test runs write data, flush and validate in turn on one
 * buffer, where the order decides which old bytes remain. Answers for the decoders are laid out by
 * hand, with Fletcher16 supplying the checksum.
 */
#include "gleam/protocol/feature_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gleam/protocol/fletcher.h"

namespace gleam {
namespace {

constexpr std::uint8_t kFill = 0xEE;  // stands for what an earlier report left

FeatureReport Filled(std::uint8_t value) {
  FeatureReport r;
  r.fill(value);
  return r;
}

// `prefix` followed by `rest` up to the report's end.
FeatureReport Expected(const std::vector<std::uint8_t>& prefix, std::uint8_t rest) {
  // `prefix` must not be longer than the report, as the loop does not check. The longest one used
  // here is 530 bytes, the full data piece with its header.
  FeatureReport r = Filled(rest);
  for (std::size_t i = 0; i < prefix.size(); ++i) r[i] = prefix[i];
  return r;
}

// Counts up and wraps at 256: Sequence(520, 0x10) is back at 0x00 at index 240. Neighbouring bytes
// differ, so data copied one place off is noticed.
std::vector<std::uint8_t> Sequence(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// Reports only the first differing byte, and as a non-fatal failure, so a loop over several cases
// goes on with the next one.
void ExpectReport(const FeatureReport& actual, const FeatureReport& expected, const std::string& what) {
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      // The index is printed before std::hex and stays decimal. Without int() the bytes would come
      // out as characters.
      ADD_FAILURE() << what << ": byte " << i << " is 0x" << std::hex << int(actual[i]) << ", expected 0x"
                    << int(expected[i]);
      return;
    }
  }
}

// What the format-image command takes from an image: its region count and
// its first region's data.
struct ImageShape {
  std::size_t regionCount = 0;
  std::vector<std::uint8_t> firstRegion;
};

// Every encoder on a buffer whose bytes were left by earlier reports: the
// bytes the command defines are exact, all others keep their contents.
TEST(FeatureReport, EncodingsOverwriteExactlyTheBytesTheyDefine) {
  const auto piece520 = Sequence(520, 0x10);
  // One byte above the limit. Behind the 10-byte header it would just fill a 531-byte report, so
  // the refusal must come from the limit and not from lack of room.
  const auto piece521 = Sequence(521, 0x20);
  // The command carries bytes 4 to 7 of the first region, here B4 to B7. The values before and
  // after them differ, which exposes a wrong offset.
  const ImageShape twoRegions{2, {0xA0, 0xA1, 0xA2, 0xA3, 0xB4, 0xB5, 0xB6, 0xB7, 0xC8, 0xC9}};
  const ImageShape image256{256, Sequence(8, 0x40)};
  // Ends inside bytes 4 to 7: 05 and 06 go out, and the two missing bytes must be written as 0,
  // not left at kFill. With the two-byte region below, all four are 0.
  const ImageShape shortFirst{2, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
  const ImageShape tinyFirst{1, {0x01, 0x02}};
  const ImageShape noRegions{0, {}};
  // `hid` goes to bytes 8 and 9, low byte first, `i2c` to byte 10, and byte 11 repeats the report
  // id, which is why the case with id 9 ends in 0x09.
  const auto formatImage = [](FeatureReport& r, std::uint8_t id, const ImageShape& image, std::uint16_t hid,
                              std::uint8_t i2c) {
    EncodeFormatImage(r, id, image.regionCount, image.firstRegion, hid, i2c);
  };

  // Address 0x08001800 and length 520 (0x0208) are both stored low byte first, so the length reads
  // 08 02 00 00. Data starts at byte 10.
  const std::vector<std::uint8_t> head520 = {0x07, 0x00, 0x00, 0x18, 0x00, 0x08, 0x08, 0x02, 0x00, 0x00};
  std::vector<std::uint8_t> data520(head520.size() + piece520.size());
  std::copy(head520.begin(), head520.end(), data520.begin());
  std::copy(piece520.begin(), piece520.end(), data520.begin() + head520.size());

  struct Case {
    std::string name;
    // Encoders that can refuse have their result checked inside the callback. A refusal must also
    // leave every byte alone, hence the expected report of pure kFill.
    std::function<void(FeatureReport&)> encode;
    FeatureReport expected;
  };
  const std::vector<Case> cases = {
      {"format image", [&](FeatureReport& r) { formatImage(r, 7, twoRegions, 0x0120, 0x2C); },
       Expected({0x07, 0x04, 0x00, 0x02, 0xB4, 0xB5, 0xB6, 0xB7, 0x20, 0x01, 0x2C, 0x07}, kFill)},
      {"format image, 256 regions count as 0", [&](FeatureReport& r) { formatImage(r, 9, image256, 0x0001, 0x2A); },
       Expected({0x09, 0x04, 0x00, 0x00, 0x44, 0x45, 0x46, 0x47, 0x01, 0x00, 0x2A, 0x09}, kFill)},
      {"format image, first region of 6 bytes", [&](FeatureReport& r) { formatImage(r, 7, shortFirst, 0, 0); },
       Expected({0x07, 0x04, 0x00, 0x02, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}, kFill)},
      {"format image, first region of 2 bytes", [&](FeatureReport& r) { formatImage(r, 7, tinyFirst, 0, 0); },
       Expected({0x07, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}, kFill)},
      {"format image, no regions", [&](FeatureReport& r) { formatImage(r, 7, noRegions, 0xBEEF, 0x11); },
       Expected({0x07, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEF, 0xBE, 0x11, 0x07}, kFill)},
      {"format region", [](FeatureReport& r) { EncodeFormatRegion(r, 7, 0x03, 0x08001800, 0x00002800, 0x12345678); },
       Expected({0x07, 0x05, 0x03, 0x00, 0x18, 0x00, 0x08, 0x00, 0x28, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}, kFill)},
      {"write data, 520 bytes",
       [&](FeatureReport& r) { EXPECT_TRUE(EncodeWriteData(r, 7, 0x08001800, piece520.data(), 520)); },
       Expected(data520, kFill)},
      {"write data, one byte",
       [](FeatureReport& r) {
         const std::uint8_t b = 0x5C;
         EXPECT_TRUE(EncodeWriteData(r, 7, 0x0800FFFE, &b, 1));
       },
       Expected({0x07, 0x00, 0xFE, 0xFF, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x5C}, kFill)},
      {"write data, 521 bytes refused",
       [&](FeatureReport& r) { EXPECT_FALSE(EncodeWriteData(r, 7, 0x08001800, piece521.data(), 521)); }, Filled(kFill)},
      {"flush", [](FeatureReport& r) { EncodeFlush(r, 7); }, Expected({0x07, 0x01}, kFill)},
      {"validate", [](FeatureReport& r) { EncodeValidate(r, 7); }, Expected({0x07, 0x02, 0x01}, kFill)},
      {"read memory", [](FeatureReport& r) { EncodeReadMemoryRequest(r, 7, 0xFFFFFFFC, 4); },
       Expected({0x07, 0x08, 0xFC, 0xFF, 0xFF, 0xFF, 0x04, 0x00}, kFill)},
      {"write memory, one byte",
       [](FeatureReport& r) {
         // The checksum starts at byte 1: the leading 07 in the sum below is the command, not the
         // equal report id before it.
         const std::uint8_t b = 0xAB;
         EXPECT_TRUE(EncodeWriteMemoryRequest(r, 7, 0x0000C2C4, &b, 1));
       },
       // Fletcher-16 over 07 C4 C2 00 00 01 00 AB is 0xD83B.
       Expected({0x07, 0x07, 0xC4, 0xC2, 0x00, 0x00, 0x01, 0x00, 0xAB, 0x3B, 0xD8}, kFill)},
      {"write memory, no data",
       [](FeatureReport& r) { EXPECT_TRUE(EncodeWriteMemoryRequest(r, 7, 0x00001000, nullptr, 0)); },
       // Fletcher-16 over 07 00 10 00 00 00 00 is 0x8117.
       Expected({0x07, 0x07, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x17, 0x81}, kFill)},
      {"write memory, 501 bytes refused",
       [&](FeatureReport& r) { EXPECT_FALSE(EncodeWriteMemoryRequest(r, 7, 0, piece521.data(), 501)); }, Filled(kFill)},
  };
  for (const Case& c : cases) {
    FeatureReport r = Filled(kFill);
    c.encode(r);
    ExpectReport(r, c.expected, c.name);
  }
}

// These two return a report of their own instead of writing into the caller's, so everything after
// the command byte must be 0.
TEST(FeatureReport, InvokeAndResetStartFromZero) {
  ExpectReport(MakeInvokeBootloaderReport(7), Expected({0x07, 0x06}, 0x00), "invoke");
  ExpectReport(MakeResetReport(0x0A), Expected({0x0A, 0x03}, 0x00), "reset");
}

TEST(FeatureReport, WriteMemoryOfFiveHundredBytesFillsBytesUpTo509) {
  const auto data = Sequence(500, 0x00);
  FeatureReport r = Filled(kFill);
  // The largest request: 8 header bytes, data in bytes 8 to 507, checksum in 508 and 509.
  ASSERT_TRUE(EncodeWriteMemoryRequest(r, 7, 0x12345678, data.data(), 500));
  EXPECT_EQ(GetLe16(r, 6), 500);
  EXPECT_EQ(r[8], 0x00);
  EXPECT_EQ(r[507], 499 & 0xFF);
  // 507 bytes are summed: 7 of header without the report id, plus 500 of data.
  EXPECT_EQ(GetLe16(r, 508), Fletcher16(r.data() + 1, 507));
  EXPECT_EQ(r[510], kFill);
}

// The image commands share one buffer that is zeroed once per run: a flush
// still carries the address, length and data of the last data piece, and
// the validate after it the flush's leftovers.
TEST(FeatureReport, SharedCommandBufferKeepsEarlierBytes) {
  FeatureReport shared{};
  const std::vector<std::uint8_t> piece = {0xD1, 0xD2, 0xD3, 0xD4};
  ASSERT_TRUE(EncodeWriteData(shared, 7, 0x08002000, piece.data(), 4));
  EncodeFlush(shared, 7);
  ExpectReport(shared,
               Expected({0x07, 0x01, 0x00, 0x20, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00, 0xD1, 0xD2, 0xD3, 0xD4}, 0x00),
               "flush after a data piece");
  // Validate also defines byte 2, so its 0x01 replaces the low byte of the old address, while the
  // flush before it changed only the command byte.
  EncodeValidate(shared, 7);
  ExpectReport(shared,
               Expected({0x07, 0x02, 0x01, 0x20, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00, 0xD1, 0xD2, 0xD3, 0xD4}, 0x00),
               "validate after the flush");
}

// Here byte 1 is the high byte, unlike the little-endian fields elsewhere. Read the other way
// round, bootloader and firmware would be mistaken for each other.
TEST(FeatureReport, StatusSentinelIsReadWithByteOneHigh) {
  FeatureReport r{};
  r[1] = 0x5A;
  r[2] = 0xC3;
  r[3] = 0x02;
  r[4] = 0x0C;
  r[5] = 0x19;
  BootloaderStatus s = DecodeStatus(r);
  EXPECT_EQ(s.sentinel, kSentinelBootloader);
  EXPECT_EQ(s.version, 0x02);
  EXPECT_EQ(s.lastError, 0x0C);
  EXPECT_EQ(s.flags, 0x19);
  r[1] = 0xC3;
  r[2] = 0x5A;
  EXPECT_EQ(DecodeStatus(r).sentinel, kSentinelFirmware);
}

TEST(FeatureReport, MemoryAnswerChecksumLeavesOutTheStatusBlock) {
  FeatureReport r{};
  r[1] = 0xC3;
  r[2] = 0x5A;
  PutLe32(r, 6, 0x0000C2C0);
  PutLe16(r, 10, 3);
  r[12] = 0x05;
  r[13] = 0x02;
  r[14] = 0x00;
  // Nine bytes from byte 6: address (4), length (2) and the 3 data bytes. The checksum therefore
  // follows at byte 15.
  const std::uint16_t sum = Fletcher16(r.data() + 6, 9);
  PutLe16(r, 15, sum);
  // Decoding only hands out both checksums; comparing them is left to the caller, as BL_ReadMemory
  // does.
  MemoryAnswer a = DecodeMemoryAnswer(r, 3);
  EXPECT_EQ(a.address, 0x0000C2C0u);
  EXPECT_EQ(a.length, 3);
  EXPECT_EQ(a.receivedChecksum, sum);
  EXPECT_EQ(a.computedChecksum, sum);
  r[3] = 0x99;  // the status block does not count
  EXPECT_EQ(DecodeMemoryAnswer(r, 3).computedChecksum, sum);
  // The last data byte before the checksum, which shows that the sum reaches the end of the data.
  r[14] = 0x01;
  EXPECT_NE(DecodeMemoryAnswer(r, 3).computedChecksum, sum);
}

TEST(FeatureReport, LittleEndianHelpers) {
  FeatureReport r{};
  PutLe32(r, 2, 0x0A0B0C0D);
  PutLe16(r, 6, 0xF00D);
  // Single bytes are checked as well as the round trip, since a Put and a Get with the same wrong
  // order would agree with each other.
  EXPECT_EQ(r[2], 0x0D);
  EXPECT_EQ(r[5], 0x0A);
  EXPECT_EQ(r[6], 0x0D);
  EXPECT_EQ(r[7], 0xF0);
  EXPECT_EQ(GetLe32(r, 2), 0x0A0B0C0Du);
  EXPECT_EQ(GetLe16(r, 6), 0xF00D);
}

}  // namespace
}  // namespace gleam
