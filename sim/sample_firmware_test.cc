/*
 * Checks the sample images from the outside: they are turned into Intel HEX, parsed back by a
 * separate test reader, and compared with literal addresses and values. Using literals instead of
 * the generator's constants means an accidental change to a constant shows up here. Further tests
 * check that the emulator starts with the same bytes, that written files equal freshly built
 * images, and that the HEX writer copes with a 64 KiB boundary and with empty input.
 */
#include "sim/sample_firmware.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/temp_folder.h"
#include "sim/hex_reader_test_util.h"
#include "sim/sim_test_util.h"
#include "sim/touchpad.h"

namespace sim {
namespace {

using namespace sim::testing;

// The whole range must lie inside a single run. A range that crosses a gap is not covered, even if
// both of its ends are.
bool Covers(const std::vector<HexRun>& runs, std::uint32_t address, std::uint32_t length) {
  for (const HexRun& run : runs) {
    if (address >= run.start && address + length <= run.start + run.data.size()) return true;
  }
  return false;
}

// Callers first assert that the range is covered, so each address looked up here is present.
std::vector<std::uint8_t> BytesAt(const HexRead& read, std::uint32_t address, std::size_t length) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(read.bytes.at(address + static_cast<std::uint32_t>(i)));
  return out;
}

// Returns data.size() when there is no marker, which cannot equal a valid position. Starting at
// `from` lets a caller skip the factory table before the configuration.
std::size_t FirstEndMarker(const std::vector<std::uint8_t>& data, std::size_t from) {
  for (std::size_t k = from; k + 1 < data.size(); ++k) {
    if ((data[k] == 0xFC && data[k + 1] == 0xDE) || (data[k] == 0xAC && data[k + 1] == 0xF1)) return k;
  }
  return data.size();
}

TEST(SampleFirmware, BundledImagesHaveTheDocumentedLayout) {
  std::vector<SampleImage> images = BundledSampleImages();
  ASSERT_EQ(images.size(), 4u);
  std::vector<std::string> names;
  for (const SampleImage& image : images) names.push_back(image.FileName());
  EXPECT_EQ(names, (std::vector<std::string>{"veltor-usb-05.02.hex", "veltor-usb-05.03.hex", "veltor-i2c-05.02.hex",
                                             "veltor-i2c-05.03.hex"}));
  for (const SampleImage& image : images) {
    SCOPED_TRACE(image.FileName());
    bool i2c = image.recipe.variant == Variant::kI2c;
    std::string text = image.IntelHex();
    HexRead read = ReadIntelHex(text);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.longestRecord, 16u);
    // Data records hold only 16-bit addresses, so reaching 0x0800xxxx takes at least one record
    // with the upper half.
    EXPECT_GE(read.addressRecords, 1u);
    // The end record is 11 characters plus a newline, hence 12.
    EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");
    std::vector<HexRun> runs = Runs(read);
    // Three separate regions: bootloader, application, factory area; even lengths.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].start, 0x08000000u);
    EXPECT_LE(runs[0].start + runs[0].data.size(), 0x08001800u);
    EXPECT_EQ(runs[2].start, 0x0800FC00u);
    EXPECT_EQ(runs[2].data.size(), 1024u);
    for (const HexRun& run : runs) EXPECT_EQ(run.data.size() % 2, 0u);

    std::uint32_t block = i2c ? 0x080019C0 : 0x080029C0;
    // 1024 - 480 is 544 bytes, while the block itself has 416. The application must therefore
    // continue for at least 128 bytes after the block.
    ASSERT_TRUE(Covers(runs, block, 1024 - 480)) << "the host reads 1024 - T bytes of configuration";
    if (!i2c) {
      EXPECT_FALSE(Covers(runs, 0x080019C0, 128)) << "a USB image has no block at the I2C address";
    }
    std::vector<std::uint8_t> info = BytesAt(read, block, 1024 - 480);
    EXPECT_EQ(info[0], 0x05);
    EXPECT_EQ(info[1], image.recipe.versionMinor);
    EXPECT_EQ(info[0x11], i2c ? 0x2A : 0x00);
    EXPECT_EQ(Le16(&info[0x12]), i2c ? 0x0001 : 0x0000);
    EXPECT_EQ(Le16(&info[0x14]), gleam::build::kVeltorVendorId);
    EXPECT_EQ(Le16(&info[0x16]), 0xE000);
    // The marker belongs at 0x19E. An earlier hit would mean that filler or a field had formed one
    // by chance.
    EXPECT_EQ(FirstEndMarker(info, 0), kSampleConfigLength - 2);

    std::vector<std::uint8_t> factory = runs[2].data;
    EXPECT_EQ(factory[480], 0x05);
    EXPECT_EQ(factory[481], image.recipe.versionMinor);
    EXPECT_EQ(Le16(&factory[480 + 0x14]), gleam::build::kVeltorVendorId);
    EXPECT_EQ(factory[480 + 0x11], i2c ? 0x2A : 0x00);
    // The offset grows with the table size, so the 480 added here must agree with the position of
    // the configuration at factory[480].
    EXPECT_EQ(Le32(&factory[480 + 0x44]), 0x1FFF3D54u + 480);
    EXPECT_NE(factory[480 + 0x48], 0);
    EXPECT_NE(factory[480 + 0x49], 0);
    EXPECT_EQ(FirstEndMarker(factory, 480), 480u + 0x80);
  }
  // The versions differ in their code, not only in the block.
  EXPECT_NE(images[0].regions[1].data, images[1].regions[1].data);
  // The bootloader seed does not depend on the recipe, so this region is equal across versions.
  EXPECT_EQ(images[0].regions[0].data, images[1].regions[0].data);
}

TEST(SampleFirmware, TheEmulatorBootsTheOlderImageOfItsVariant) {
  for (Variant variant : {Variant::kUsb, Variant::kI2c}) {
    platform::FakeClock clock;
    TouchpadSettings settings;
    settings.variant = variant;
    Touchpad touchpad(clock, settings);
    SampleImage older = OlderSampleImage(variant);
    EXPECT_EQ(touchpad.ReadFlash(older.regions[0].start, older.regions[0].data.size()), older.regions[0].data);
    EXPECT_EQ(touchpad.ReadFlash(older.regions[1].start, older.regions[1].data.size()), older.regions[1].data);
    // Its own factory area instead of the image's placeholder.
    EXPECT_EQ(touchpad.ReadFlash(kFactoryAreaStart, kFactoryAreaSize), Touchpad::MakeFactoryArea(settings));
    // The image fills its table with 0x80. A difference here shows that the emulator did not take
    // that table over.
    EXPECT_NE(touchpad.ReadFlash(kFactoryAreaStart, 480), std::vector<std::uint8_t>(480, 0x80));
    EXPECT_EQ(touchpad.ram()[0], 0x05);
    EXPECT_EQ(touchpad.ram()[1], 0x02);
    EXPECT_EQ(touchpad.ram()[0x11], variant == Variant::kI2c ? 0x2A : 0);
  }
}

TEST(SampleFirmware, WritesTheFilesAndTheBuildGeneratedTheSame) {
  platform::TempFolder folder;
  std::string error;
  ASSERT_TRUE(WriteBundledSampleImages(folder.path(), &error)) << error;
  for (const SampleImage& image : BundledSampleImages()) {
    std::string text;
    ASSERT_TRUE(folder.ReadFile(image.FileName(), &text));
    // The images are generated a second time for this comparison, so it also checks that
    // generation is repeatable.
    EXPECT_EQ(text, image.IntelHex());
#if !defined(_WIN32)
    // make-sample-firmware ran at build time (native builds only).
    std::ifstream built(std::string(GLEAM_BINARY_DIR) + "/samples/" + image.FileName(), std::ios::binary);
    // This needs the sample tool to have run during the build. A missing file stops the test here
    // instead of comparing against empty text.
    ASSERT_TRUE(built) << "missing build-time sample " << image.FileName();
    std::ostringstream content;
    content << built.rdbuf();
    EXPECT_EQ(content.str(), text);
#endif
  }
  // The writer does not create folders, so a missing one must give false and an error text.
  EXPECT_FALSE(WriteBundledSampleImages(folder.PathOf("missing-folder"), &error));
  EXPECT_FALSE(error.empty());
}

TEST(IntelHexWriter, SplitsAtSixtyFourKilobyteBoundaries) {
  ImageRegion region;
  // Eight bytes lie below 0x08010000 and sixteen at or above it. The upper address half changes
  // from 0x0800 to 0x0801, which takes two address records, yet the reader must still join the
  // data into one run.
  region.start = 0x0800FFF8;
  region.data = Pattern(24, 1);
  std::string text = ToIntelHex({region});
  HexRead read = ReadIntelHex(text);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.addressRecords, 2u);
  std::vector<HexRun> runs = Runs(read);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].start, 0x0800FFF8u);
  EXPECT_EQ(runs[0].data, region.data);
  // Without regions the output is still a complete file: just the end record.
  EXPECT_EQ(ToIntelHex({}), ":00000001FF\n");
}

}  // namespace
}  // namespace sim
