#include "gleam/image/info_block.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "gleam/core/device_profile.h"
#include "gleam/image/hex_file.h"
#include "tests/support/hex_test_util.h"

namespace gleam {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::HexChunk;
using testing::HexLinesFor;
using testing::HexTextFor;

// The image of `lines`, which must parse (after a reported failure, an
// image without regions, so that the test goes on).
HexFile Parsed(const std::vector<std::string>& lines) {
  ParsedImage parsed = HexFile::ParseLines(lines);
  EXPECT_TRUE(parsed) << parsed.Error();
  if (!parsed) return *HexFile::ParseLines({"none"});
  return *std::move(parsed);
}

// --- DeviceProfile --------------------------------------------------------

TEST(DeviceProfile, FreshProfileDefaults) {
  DeviceProfile p;
  EXPECT_TRUE(p.pluginFile.empty());
  EXPECT_EQ(p.firmwareId[0], 0);
  EXPECT_EQ(p.firmwareId[1], 0);
  EXPECT_EQ(p.versionMajor, 0);
  EXPECT_EQ(p.versionMinor, 0);
  EXPECT_EQ(p.reportId, 7);
  EXPECT_EQ(p.i2cDevice, 0);
  EXPECT_EQ(p.vendorId, 0);
  EXPECT_EQ(p.productId, 0);
  EXPECT_EQ(p.i2cAddress, 0);
  EXPECT_EQ(p.hidDescriptorAddress, 0);
  // The bootloader pair is preset rather than zero; a successful fill is later expected to bring
  // back these same two values.
  EXPECT_EQ(p.bootloaderVendorId, build::kVeltorVendorId);
  EXPECT_EQ(p.bootloaderProductId, 0xD0C0);
  EXPECT_EQ(p.infoI2cAddress, 0);
  EXPECT_EQ(p.infoHidDescriptorAddress, 0);
  EXPECT_TRUE(p.compatibleFirmwareIds.empty());
  EXPECT_TRUE(p.firmwareLines.empty());
  EXPECT_TRUE(p.configInstructionLines.empty());
  EXPECT_TRUE(p.configInstructions.empty());
  EXPECT_EQ(p.image, nullptr);
  EXPECT_EQ(p.filledByPlugin, 0);
  EXPECT_EQ(p.filledFromImage, 0);
  EXPECT_EQ(p.filledFromDevice, 0);
}

DeviceProfile ProfileWithThousandLines(const HexFile* image) {
  DeviceProfile p;
  p.pluginFile = "QUILLfw.dll";
  p.vendorId = 0x1234;
  for (int i = 0; i < 1000; ++i) p.firmwareLines.push_back(":line" + std::to_string(i));
  p.compatibleFirmwareIds = {0x0102, 0x0304};
  p.configInstructionLines = {"c 0800FC00 0800FC00 480"};
  p.configInstructions = {{0x0800FDE0, 0x0800FDE0, 's', 0x11}};
  p.image = image;
  return p;
}

// Compares first, then changes the copy and looks at the original again. The copy is taken by
// non-const reference for that reason.
void ExpectIndependentCopy(const DeviceProfile& original, DeviceProfile& copy, const HexFile* image) {
  // Stops the helper here on a wrong size, because index 999 is used below.
  ASSERT_EQ(copy.firmwareLines.size(), 1000u);
  EXPECT_EQ(copy.firmwareLines, original.firmwareLines);
  EXPECT_EQ(copy.pluginFile, "QUILLfw.dll");
  EXPECT_EQ(copy.vendorId, 0x1234);
  EXPECT_EQ(copy.compatibleFirmwareIds, original.compatibleFirmwareIds);
  EXPECT_EQ(copy.configInstructionLines, original.configInstructionLines);
  ASSERT_EQ(copy.configInstructions.size(), 1u);
  EXPECT_EQ(copy.configInstructions[0].kind, 's');
  EXPECT_EQ(copy.image, image);  // a reference, not a copy of the image

  // Changes an element and then the length, so sharing of either would show in the original as a
  // missing or altered ":line999".
  copy.firmwareLines[999] = "changed";
  copy.firmwareLines.pop_back();
  copy.pluginFile = "other.dll";
  copy.compatibleFirmwareIds.push_back(0x0506);
  copy.configInstructions[0].value = 0x22;
  copy.vendorId = 0x4321;

  EXPECT_EQ(original.firmwareLines.size(), 1000u);
  EXPECT_EQ(original.firmwareLines[999], ":line999");
  EXPECT_EQ(original.pluginFile, "QUILLfw.dll");
  EXPECT_EQ(original.compatibleFirmwareIds.size(), 2u);
  EXPECT_EQ(original.configInstructions[0].value, 0x11);
  EXPECT_EQ(original.vendorId, 0x1234);
}

TEST(DeviceProfile, CopyConstructionIsIndependent) {
  const HexFile image = Parsed({":00000001FF"});
  const DeviceProfile original = ProfileWithThousandLines(&image);
  DeviceProfile copy(original);
  ExpectIndependentCopy(original, copy, &image);
}

TEST(DeviceProfile, CopyAssignmentIsIndependent) {
  const HexFile image = Parsed({":00000001FF"});
  const DeviceProfile original = ProfileWithThousandLines(&image);
  DeviceProfile copy;
  copy.firmwareLines = {"old"};
  copy = original;
  ExpectIndependentCopy(original, copy, &image);
}

// The second address lies 0x1E0, or 480, above the first, which matches the first entry's value.
// Source and destination are equal in both entries.
TEST(DeviceProfile, BuiltInFactoryInstructions) {
  const std::vector<ConfigInstruction> list = BuiltInFactoryInstructions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].destinationAddress, 0x0800FC00u);
  EXPECT_EQ(list[0].sourceAddress, 0x0800FC00u);
  EXPECT_EQ(list[0].kind, 'c');
  EXPECT_EQ(list[0].value, 480);
  EXPECT_EQ(list[1].destinationAddress, 0x0800FDE0u);
  EXPECT_EQ(list[1].sourceAddress, 0x0800FDE0u);
  EXPECT_EQ(list[1].kind, 'c');
  EXPECT_EQ(list[1].value, 512);
}

// --- FillProfileFromImage -------------------------------------------------

// An information block with the given identity; other bytes are filler.
Bytes Block(std::uint8_t idHigh, std::uint8_t idLow, std::uint8_t i2cAddress, std::uint16_t hidAddress,
            std::uint16_t vendorId, std::uint16_t productId) {
  Bytes b(kInfoBlockSize);
  // The filler changes with the offset, so a decoder reading the wrong byte gets a telling value:
  // offset 0x10 holds 0xB0. From offset 0x60 on the sum passes 0xFF and the cast wraps it to 0x00
  // and up.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0xA0 + i);
  b[0x00] = idHigh;
  b[0x01] = idLow;
  b[0x11] = i2cAddress;
  // Low byte first, the reverse of what the decoder does: 0x0120 is stored as 0x20, 0x01.
  b[0x12] = static_cast<std::uint8_t>(hidAddress & 0xFF);
  b[0x13] = static_cast<std::uint8_t>(hidAddress >> 8);
  b[0x14] = static_cast<std::uint8_t>(vendorId & 0xFF);
  b[0x15] = static_cast<std::uint8_t>(vendorId >> 8);
  b[0x16] = static_cast<std::uint8_t>(productId & 0xFF);
  b[0x17] = static_cast<std::uint8_t>(productId >> 8);
  return b;
}

// A profile whose fields all differ from what a fill sets, so that every
// assignment (and every field left alone) shows.
DeviceProfile DirtyProfile(const HexFile* image) {
  DeviceProfile p;
  p.pluginFile = "QUILLfw.dll";
  p.reportId = 9;
  p.firmwareId = {0xEE, 0xEE};
  p.versionMajor = 0xEE;
  p.versionMinor = 0xEE;
  p.i2cDevice = 0x55;
  p.vendorId = 0xEEEE;
  p.productId = 0xEEEE;
  p.i2cAddress = 0xEE;
  p.hidDescriptorAddress = 0xEEEE;
  p.infoI2cAddress = 0xEE;
  p.infoHidDescriptorAddress = 0xEEEE;
  p.bootloaderVendorId = 0x1111;
  p.bootloaderProductId = 0x2222;
  p.compatibleFirmwareIds = {0x0101};
  p.firmwareLines = {"line"};
  p.filledByPlugin = 1;
  p.filledFromImage = 0;
  p.filledFromDevice = 1;
  p.image = image;
  return p;
}

// One row of the table: the image's contents, then the expected return value and fields. When the
// result is -1, the values after i2cDevice are not compared and stand as zeros.
struct FillCase {
  const char* name;
  std::vector<HexChunk> chunks;
  std::int32_t result;
  std::uint8_t i2cDevice;
  std::uint8_t idHigh, idLow;
  std::uint16_t vendorId, productId;
  std::uint8_t i2cAddress;
  std::uint16_t hidAddress;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class FillFromImage : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillFromImage, FillsTheProfile) {
  const FillCase& c = GetParam();
  const HexFile image = Parsed(HexLinesFor(c.chunks));
  DeviceProfile p = DirtyProfile(&image);
  std::ostringstream verbose;
  ASSERT_EQ(FillProfileFromImage(p, &verbose), c.result);
  EXPECT_EQ(p.i2cDevice, c.i2cDevice);
  // Fields no fill from the image touches.
  EXPECT_EQ(p.pluginFile, "QUILLfw.dll");
  EXPECT_EQ(p.reportId, 9);
  EXPECT_EQ(p.compatibleFirmwareIds, std::vector<std::uint16_t>{0x0101});
  EXPECT_EQ(p.firmwareLines, std::vector<std::string>{"line"});
  EXPECT_EQ(p.image, &image);
  if (c.result != 0) {
    // Only i2cDevice has changed.
    EXPECT_EQ(p.vendorId, 0xEEEE);
    EXPECT_EQ(p.firmwareId[0], 0xEE);
    EXPECT_EQ(p.i2cAddress, 0xEE);
    EXPECT_EQ(p.bootloaderVendorId, 0x1111);
    EXPECT_EQ(p.filledByPlugin, 1);
    EXPECT_EQ(p.filledFromImage, 0);
    return;
  }
  EXPECT_EQ(p.firmwareId[0], c.idHigh);
  EXPECT_EQ(p.firmwareId[1], c.idLow);
  EXPECT_EQ(p.versionMajor, c.idHigh);
  EXPECT_EQ(p.versionMinor, c.idLow);
  EXPECT_EQ(p.vendorId, c.vendorId);
  EXPECT_EQ(p.productId, c.productId);
  EXPECT_EQ(p.i2cAddress, c.i2cAddress);
  EXPECT_EQ(p.hidDescriptorAddress, c.hidAddress);
  EXPECT_EQ(p.infoI2cAddress, c.i2cAddress);
  EXPECT_EQ(p.infoHidDescriptorAddress, c.hidAddress);
  EXPECT_EQ(p.bootloaderVendorId, build::kVeltorVendorId);
  EXPECT_EQ(p.bootloaderProductId, 0xD0C0);
  EXPECT_EQ(p.filledByPlugin, 0);
  EXPECT_EQ(p.filledFromImage, 1);
  EXPECT_EQ(p.filledFromDevice, 0);
}

// Takes `a` by value, so it can be extended and returned without touching the caller's bytes.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `n` must not exceed the size of `b`, or the end iterator would lie outside it.
Bytes First(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// The expected values run in a different order from Block's arguments: vendor and product come
// before the I2C address and HID address. In the truncated I2C row the region starts at 0x08001980
// and holds 0x40 + 10 bytes, so it ends at 0x080019CA. The last row's 126 bytes include every
// decoded field, up to offset 0x17, so only the missing two bytes can make it fail.
const FillCase kFillCases[] = {
    {"I2cBlock",
     {{kImageInfoBlockAddressI2c, Block(0x12, 0x34, 0x2C, 0x0020, 0xFACE, 0x5678)}},
     0,
     1,
     0x12,
     0x34,
     0xFACE,
     0x5678,
     0x2C,
     0x0020},
    // The block's I2C bytes are not taken from the second address.
    {"UsbOnlyBlock",
     {{kImageInfoBlockAddressUsb, Block(0x21, 0x43, 0x2C, 0x0020, 0xFEED, 0x8765)}},
     0,
     0,
     0x21,
     0x43,
     0xFEED,
     0x8765,
     0x00,
     0x0000},
    {"BothBlocksPreferI2c",
     {{kImageInfoBlockAddressI2c, Block(0x12, 0x34, 0x2C, 0x0020, 0xFACE, 0x5678)},
      {kImageInfoBlockAddressUsb, Block(0x21, 0x43, 0x15, 0x0001, 0xFEED, 0x8765)}},
     0,
     1,
     0x12,
     0x34,
     0xFACE,
     0x5678,
     0x2C,
     0x0020},
    // A region ending 10 bytes after the first address holds no complete block.
    {"TruncatedI2cBlockFallsBack",
     {{kImageInfoBlockAddressI2c - 0x40,
       Concat(Bytes(0x40, 0x77), First(Block(0x12, 0x34, 0x2C, 0x0020, 0xFACE, 0x5678), 10))},
      {kImageInfoBlockAddressUsb, Block(0x21, 0x43, 0x2C, 0x0020, 0xFEED, 0x8765)}},
     0,
     0,
     0x21,
     0x43,
     0xFEED,
     0x8765,
     0x00,
     0x0000},
    {"BlockInsideLargerRegion",
     {{kImageInfoBlockAddressI2c - 0x100,
       Concat(Concat(Bytes(0x100, 0x00), Block(0x01, 0x02, 0x2A, 0x0120, 0xFACE, 0x0102)), Bytes(0x40, 0xFF))}},
     0,
     1,
     0x01,
     0x02,
     0xFACE,
     0x0102,
     0x2A,
     0x0120},
    {"NoBlock", {{0x08000000, Bytes(0x200, 0x5A)}}, -1, 0, 0, 0, 0, 0, 0, 0},
    {"UsbBlockTruncated", {{kImageInfoBlockAddressUsb, First(Block(1, 2, 3, 4, 5, 6), 126)}}, -1, 0, 0, 0, 0, 0, 0, 0},
};

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FillFromImage, ::testing::ValuesIn(kFillCases),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

TEST(FillFromImage, VerboseText) {
  const std::string text = HexTextFor({{kImageInfoBlockAddressUsb, Block(1, 2, 0, 0, 0xFEED, 0x0001)}});
  const ParsedImage image = HexFile::Parse("fw 1.hex", Bytes(text.begin(), text.end()));
  ASSERT_TRUE(image);
  DeviceProfile p;
  p.image = &*image;
  std::ostringstream verbose;
  verbose << std::hex;  // the channel's base does not matter for this text
  ASSERT_EQ(FillProfileFromImage(p, &verbose), 0);
  EXPECT_EQ(verbose.str(), "\nExtracting Firmware image from file: fw 1.hex\n\n");
}

TEST(FillFromImage, TextAlsoPrintedWhenNoBlockIsFound) {
  const HexFile image = Parsed({":02010000AABB98"});
  DeviceProfile p;
  p.image = &image;
  std::ostringstream verbose;
  EXPECT_EQ(FillProfileFromImage(p, &verbose), -1);
  EXPECT_EQ(verbose.str(), "\nExtracting Firmware image from file: \n\n");
  EXPECT_EQ(FillProfileFromImage(p, nullptr), -1);  // no verbose channel
}

TEST(FillFromImage, ImageWithoutRegionsIsSilent) {
  const HexFile image = Parsed({":00000001FF"});
  DeviceProfile p;
  p.image = &image;
  p.i2cDevice = 1;
  std::ostringstream verbose;
  EXPECT_EQ(FillProfileFromImage(p, &verbose), -1);
  EXPECT_EQ(verbose.str(), "");
  EXPECT_EQ(p.i2cDevice, 1);

  DeviceProfile noImage;
  EXPECT_EQ(FillProfileFromImage(noImage, &verbose), -1);
  EXPECT_EQ(verbose.str(), "");
}

TEST(FillFromImage, WithoutVerboseChannel) {
  const HexFile image =
      Parsed(HexLinesFor({{kImageInfoBlockAddressI2c, Block(0x12, 0x34, 0x2C, 0x0020, 0xFACE, 0x5678)}}));
  DeviceProfile p;
  p.image = &image;
  ASSERT_EQ(FillProfileFromImage(p, nullptr), 0);
  EXPECT_EQ(p.vendorId, 0xFACE);
}

}  // namespace
}  // namespace gleam
