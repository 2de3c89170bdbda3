/*
 * Works out what an emulated touchpad must hold after an update and compares it with the flash and
 * RAM read directly from the device; it also sums the waits of a clean update. An expected factory
 * area takes two steps: SavedFactoryBlock gives the block as a run saves it, then
 * RestoredFactoryArea combines it with the image's regions. Callers capture the old factory area
 * or the saved file's content first and run the checks after the update.
 */
#include "tests/whole_run/touchpad_checks.h"

#include <gtest/gtest.h>

#include "tests/whole_run/expected_text.h"

namespace wholerun {
namespace {

// Regions starting here count neither in the waits nor in the flash comparison.
constexpr std::uint32_t kSkipped = 0x08000000;
constexpr std::uint32_t kFactoryArea = 0x0800FC00;
// Plus the table size this gives the offset stored in the block: for 480 bytes, 0x1FFF3D54 + 0x1E0
// = 0x1FFF3F34.
constexpr std::uint32_t kOffsetBase = 0x1FFF3D54;

// Low byte first: 0x1FFF3F34 becomes 34 3F FF 1F.
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// `table` must not be longer than `expected`, since both are compared with the same bytes read
// from flash.
void ExpectFactoryArea(sim::Touchpad& touchpad, const std::vector<std::uint8_t>& expected,
                       const std::vector<std::uint8_t>& table) {
  const std::vector<std::uint8_t> actual = touchpad.ReadFlash(kFactoryArea, expected.size());
  // The compensation table first: it is the touchpad's calibration.
  EXPECT_TRUE(std::equal(table.begin(), table.end(), actual.begin())) << "compensation table not preserved";
  // Stops at the first difference, so a shifted area gives one message instead of hundreds.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << "factory area differs first at offset 0x" << Hex(static_cast<std::uint32_t>(i)) << ": 0x"
                    << Hex(actual[i], 2) << " instead of 0x" << Hex(expected[i], 2);
      break;
    }
  }
}

}  // namespace

std::uint64_t CleanUpdateWaitsMs(const std::vector<sim::ImageRegion>& regions, bool silent, bool verbose) {
  std::uint64_t ms = 0;
  ms += 1000 + 10;         // connect attempt 0, status read
  ms += 100 + 100;         // access offset, information block
  if (silent) ms += 1000;  // "Proceeding with the update..."
  ms += 100 + 3 * 100;     // FeedConfig1, factory block in three chunks
  ms += 1000 + 1000 + 10;  // invoke pass 0 (device IDs, bootloader IDs), mode check
  ms += 10;                // last error after format image
  for (const sim::ImageRegion& r : regions) {
    if (r.start == kSkipped) continue;
    // Whole kilobytes plus one, not rounded up: 1000 bytes give 1 * 20 + 10 = 30 ms, but exactly
    // 1024 give 2 * 20 + 10 = 50 ms.
    ms += (r.data.size() / 1024 + 1) * 20 + 10;
  }
  ms += 2000;
  for (const sim::ImageRegion& r : regions) {
    if (r.start == kSkipped) continue;
    // Rounded up to blocks of 520 bytes at 30 ms each: 1040 bytes take 2 blocks and 60 ms, 1041
    // take 3 and 90 ms.
    ms += (r.data.size() + 519) / 520 * (20 + 10);
  }
  ms += 10 + 20;            // flush
  ms += 20 + 10 + 10;       // validate, last error, status
  ms += 1000;               // reset
  ms += 100 + 1000 + 1000;  // reconnect: the touchpad is back 1.5 s after the reset
  ms += 100 + 3 * 100;      // access offset, three firmware IDs
  ms += 100;                // FeedConfig1 write-back
  if (verbose) ms += 100;   // and its read-back
  if (silent) ms += 1000;   // "Exiting..."
  return ms;
}

void ExpectFlashHoldsImage(sim::Touchpad& touchpad, const sim::SampleImage& image, bool includingFactoryArea) {
  for (const sim::ImageRegion& r : image.regions) {
    if (r.start == kSkipped) continue;
    // After a normal update this area holds the touchpad's own calibration, so it differs from the
    // image and is checked separately.
    if (r.start == kFactoryArea && !includingFactoryArea) continue;
    EXPECT_TRUE(touchpad.ReadFlash(r.start, r.data.size()) == r.data) << "region at 0x" << Hex(r.start, 8);
  }
}

void ExpectRunning(sim::Touchpad& touchpad, const sim::SampleImage& image) {
  EXPECT_EQ(touchpad.mode(), sim::Mode::kFirmware);
  EXPECT_TRUE(touchpad.imageValid());
  EXPECT_EQ(touchpad.ram()[0], image.recipe.versionMajor);
  EXPECT_EQ(touchpad.ram()[1], image.recipe.versionMinor);
}

void ExpectImageInFlash(sim::Touchpad& touchpad, const sim::SampleImage& image, bool includingFactoryArea) {
  ExpectRunning(touchpad, image);
  ExpectFlashHoldsImage(touchpad, image, includingFactoryArea);
}

void ExpectFactoryAreaFromTouchpad(sim::Touchpad& touchpad, const sim::SampleImage& image,
                                   const std::vector<std::uint8_t>& factoryBefore, std::uint32_t tableSize, bool i2c) {
  std::size_t length = 0;
  const std::uint32_t offset = kOffsetBase + tableSize;
  const std::vector<std::uint8_t> block =
      SavedFactoryBlock(factoryBefore, image.regions, tableSize, InfoBlockAddress(i2c), offset, &length);
  const std::vector<std::uint8_t> expected =
      RestoredFactoryArea(image.regions, block, length, tableSize, InfoBlockAddress(i2c), Le32(offset), false);
  // The table comes from the flash as it was before, not from the computed block, so a mistake in
  // building the block cannot hide a lost calibration.
  ExpectFactoryArea(touchpad, expected,
                    std::vector<std::uint8_t>(factoryBefore.begin(), factoryBefore.begin() + tableSize));
}

void ExpectUpdatedFromTouchpad(sim::Touchpad& touchpad, const sim::SampleImage& image,
                               const std::vector<std::uint8_t>& factoryBefore, std::uint32_t tableSize, bool i2c) {
  ExpectImageInFlash(touchpad, image, false);
  ExpectFactoryAreaFromTouchpad(touchpad, image, factoryBefore, tableSize, i2c);
}

void ExpectUpdatedFromFile(sim::Touchpad& touchpad, const sim::SampleImage& image,
                           const std::vector<std::uint8_t>& fileContent, std::uint32_t tableSize, bool i2c,
                           bool fromRunningFirmware) {
  ExpectImageInFlash(touchpad, image, false);
  std::vector<std::uint8_t> block = fileContent;
  block.resize(1024, 0);  // the block beyond the file stays zero
  // The offset is taken from the file instead of computed: for a 480-byte table, bytes 0x224 to
  // 0x227. The padding above keeps this range valid for a shorter file.
  const std::vector<std::uint8_t> offsetBytes(block.begin() + tableSize + 0x44, block.begin() + tableSize + 0x48);
  const std::vector<std::uint8_t> expected =
      RestoredFactoryArea(image.regions, block, fileContent.size(), tableSize, InfoBlockAddress(i2c), offsetBytes,
                          /*inBootloader=*/!fromRunningFirmware);
  ExpectFactoryArea(touchpad, expected,
                    std::vector<std::uint8_t>(fileContent.begin(), fileContent.begin() + tableSize));
}

void ExpectPersonalityFile(const std::vector<std::uint8_t>& content, const std::vector<std::uint8_t>& factoryBefore,
                           const sim::SampleImage& image, std::uint32_t tableSize, bool i2c) {
  std::size_t length = 0;
  std::vector<std::uint8_t> block = SavedFactoryBlock(factoryBefore, image.regions, tableSize, InfoBlockAddress(i2c),
                                                      kOffsetBase + tableSize, &length);
  // Vector equality includes the size, so the block is cut to the length a run saves.
  block.resize(length);
  EXPECT_TRUE(content == block) << "personality file of " << content.size() << " bytes, expected " << length;
}

}  // namespace wholerun
