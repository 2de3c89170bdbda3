/*
 * Builds touchpad firmware images in memory from a small recipe and saves them as Intel HEX.
 * MakeSampleImage fills the bootloader and application regions with pseudo-random bytes shaped
 * like Thumb code, lays a configuration block over part of the application, and reuses the start
 * of that block in the factory area. Seeds are either fixed or derived from the recipe, so equal
 * recipes give identical images, which the tests rely on when they rebuild an image to compare it
 * with a file. The remaining functions pick the bundled versions and write them out.
 */
#include "sim/sample_firmware.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "build_config.h"

namespace sim {
namespace {

// Deterministic pseudo-random numbers (a 32-bit linear congruential generator).
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  // The state wraps modulo 2^32 by unsigned arithmetic. The low bits of such a generator repeat
  // after short periods, so they are dropped and 24 bits are returned.
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  std::uint32_t state_;
};

// Bytes that look like little-endian Thumb code: a mix of common 16-bit
// instruction patterns with varying register and immediate fields.
std::vector<std::uint8_t> CodeLikeBytes(std::size_t length, std::uint32_t seed) {
  static const std::uint16_t kPatterns[] = {
      0x2000,  // movs rd, #imm
      0x6800,  // ldr rt, [rn, #imm]
      0x6000,  // str rt, [rn, #imm]
      0x1C00,  // adds rd, rn, #imm
      0x4600,  // mov rd, rm
      0xB500,  // push {..., lr}
      0xBD00,  // pop {..., pc}
      0xD000,  // b<cond> label
      0x4800,  // ldr rt, [pc, #imm]
      0x4280,  // cmp rn, rm
      0xF000,  // bl (first half)
      0x4770,  // bx lr
  };
  // Each mask belongs to the pattern at the same index, so both tables must keep the same length
  // and order. The zero mask leaves 0x4770 without varying bits.
  static const std::uint16_t kFieldMask[] = {0x07FF, 0x07FF, 0x07FF, 0x01FF, 0x00FF, 0x00FF,
                                             0x00FF, 0x0DFF, 0x07FF, 0x003F, 0x07FF, 0x0000};
  Lcg random(seed);
  std::vector<std::uint8_t> out;
  // Bytes are added in pairs, so an odd length overshoots by one before the final resize trims it.
  out.reserve(length + 1);
  while (out.size() < length) {
    std::uint32_t pick = random.Next() % (sizeof kPatterns / sizeof kPatterns[0]);
    std::uint16_t word = static_cast<std::uint16_t>(kPatterns[pick] | (random.Next() & kFieldMask[pick]));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  out.resize(length);
  return out;
}

bool IsEndMarker(std::uint8_t first, std::uint8_t second) {
  return (first == 0xAC && second == 0xF1) || (first == 0xFC && second == 0xDE);
}

// Changes bytes so that no end marker appears in data[0, length).
void ScrubEndMarkers(std::vector<std::uint8_t>& data, std::size_t from, std::size_t to) {
  // Flipping the low bit turns 0xF1 into 0xF0 and 0xDE into 0xDF. Neither result can be the first
  // byte of a marker, so one forward pass is enough. The last pair examined is (to - 2, to - 1).
  for (std::size_t i = from; i + 1 < to; ++i) {
    if (IsEndMarker(data[i], data[i + 1])) data[i + 1] ^= 0x01;
  }
}

void PutLe16(std::vector<std::uint8_t>& data, std::size_t at, std::uint16_t value) {
  data[at] = static_cast<std::uint8_t>(value);
  data[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::vector<std::uint8_t>& data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Variant, major and minor version land in separate bytes above the salt's lowest byte, so with
// one salt a change of version always changes the seed: minor 2 flips 0x200, minor 3 flips 0x300.
// Vendor and product ID do not take part.
std::uint32_t SeedOf(const SampleImageRecipe& recipe, std::uint32_t salt) {
  return salt ^ (static_cast<std::uint32_t>(recipe.variant) << 24) ^
         (static_cast<std::uint32_t>(recipe.versionMajor) << 16) ^
         (static_cast<std::uint32_t>(recipe.versionMinor) << 8);
}

// The configuration block of the image: information block (128 bytes) and
// further configuration bytes, ending with the end marker 0xFC 0xDE.
std::vector<std::uint8_t> ConfigurationBlock(const SampleImageRecipe& recipe) {
  std::vector<std::uint8_t> block(kSampleConfigLength);
  Lcg random(SeedOf(recipe, 0x5EC0FF16));
  // The remainder keeps filler at 0x9F or below, under both markers' first bytes (0xAC and 0xFC).
  // Only the fixed fields written afterwards could begin a marker.
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Configuration tables: small numbers, thresholds and gains.
    block[i] = static_cast<std::uint8_t>(random.Next() % 0xA0);
  }
  bool i2c = recipe.variant == Variant::kI2c;
  block[0x00] = recipe.versionMajor;
  block[0x01] = recipe.versionMinor;
  block[0x02] = i2c ? 0x12 : 0x01;  // hardware family
  block[0x03] = 0x20;               // configuration revision
  block[0x04] = kSampleFeedConfig1;
  block[0x11] = i2c ? kDefaultI2cAddress : 0;
  PutLe16(block, 0x12, i2c ? kDefaultHidDescriptorAddress : 0);
  PutLe16(block, 0x14, recipe.vendorId);
  PutLe16(block, 0x16, recipe.productId);
  block[0x18] = recipe.versionMajor;  // build tag
  block[0x19] = static_cast<std::uint8_t>(0x40 + recipe.versionMinor);
  block[0x1C] = i2c ? 0x03 : 0x01;  // interface flags
  block[0x1F] = 0x00;
  PutLe32(block, 0x44, 0);  // no access offset outside the factory area
  block[0x48] = 0x5A;
  block[0x49] = 0xA5;
  // The range leaves out the last two bytes, which are reserved for the real marker. A reader that
  // stops at the first marker therefore sees the whole block.
  ScrubEndMarkers(block, 0, block.size() - 2);
  block[block.size() - 2] = 0xFC;
  block[block.size() - 1] = 0xDE;
  return block;
}

}  // namespace

// The vendor ID has no default in the struct, so each constructor has to set it.
SampleImageRecipe::SampleImageRecipe() : vendorId(gleam::build::kVeltorVendorId) {}

SampleImageRecipe::SampleImageRecipe(Variant v, std::uint8_t major, std::uint8_t minor)
    : variant(v), versionMajor(major), versionMinor(minor), vendorId(gleam::build::kVeltorVendorId) {}

std::string SampleImage::FileName() const {
  char name[64];
  // Versions are printed as two hex digits, so a minor version of 0x0A gives "0A", not "10".
  std::snprintf(name, sizeof name, "veltor-%s-%02X.%02X.hex", recipe.variant == Variant::kI2c ? "i2c" : "usb",
                static_cast<unsigned>(recipe.versionMajor), static_cast<unsigned>(recipe.versionMinor));
  return name;
}

SampleImage MakeSampleImage(const SampleImageRecipe& recipe) {
  SampleImage image;
  image.recipe = recipe;
  bool i2c = recipe.variant == Variant::kI2c;

  ImageRegion bootloader;
  bootloader.start = kFlashStart;
  bootloader.data = CodeLikeBytes(kSampleBootloaderRegionLength, 0xB007104D);  // the same in every image
  image.regions.push_back(bootloader);

  ImageRegion application;
  application.start = i2c ? 0x08001800 : 0x08002800;
  std::uint32_t end = i2c ? 0x08004000 : 0x08005000;
  // Newer versions are a little longer.
  end += static_cast<std::uint32_t>(recipe.versionMinor) * 0x100;
  // An I2C image with minor version 2 ends at 0x08004200 and gets 0x2A00 bytes. To stay clear of
  // the factory area at 0x0800FC00, the minor version must be below 0xAC for USB and below 0xBC
  // for I2C.
  application.data = CodeLikeBytes(end - application.start, SeedOf(recipe, 0xC0DE0000));
  // For both variants the block starts 0x1C0 bytes into the region, leaving code-like bytes before
  // and after it.
  std::uint32_t blockOffset = (i2c ? kI2cInfoBlockImageAddress : kUsbInfoBlockImageAddress) - application.start;
  std::vector<std::uint8_t> config = ConfigurationBlock(recipe);
  std::copy(config.begin(), config.end(), application.data.begin() + blockOffset);
  image.regions.push_back(application);

  ImageRegion factory;
  factory.start = kFactoryAreaStart;
  factory.data.assign(kFactoryAreaSize, 0xFF);
  for (std::uint32_t i = 0; i < kDefaultFactoryTableSize; ++i) factory.data[i] = 0x80;  // neutral calibration
  std::size_t cfg = kDefaultFactoryTableSize;
  for (std::size_t i = 0; i < 0x80; ++i) factory.data[cfg + i] = config[i];
  // This replaces the zero copied from the application's block, because here the offset must match
  // the 480-byte table.
  PutLe32(factory.data, cfg + 0x44, kAccessOffsetBase + kDefaultFactoryTableSize);
  factory.data[cfg + 0x48] = 0x01;
  factory.data[cfg + 0x49] = 0x01;
  // The fields just changed may form a marker with their neighbours, so the copy is scrubbed again
  // even though the source was already scrubbed.
  ScrubEndMarkers(factory.data, cfg, cfg + 0x80);
  factory.data[cfg + 0x80] = 0xFC;
  factory.data[cfg + 0x81] = 0xDE;
  image.regions.push_back(factory);
  return image;
}

std::vector<SampleImage> BundledSampleImages() {
  return {MakeSampleImage(SampleImageRecipe(Variant::kUsb, kSampleMajor, kOlderSampleMinor)),
          MakeSampleImage(SampleImageRecipe(Variant::kUsb, kSampleMajor, kNewerSampleMinor)),
          MakeSampleImage(SampleImageRecipe(Variant::kI2c, kSampleMajor, kOlderSampleMinor)),
          MakeSampleImage(SampleImageRecipe(Variant::kI2c, kSampleMajor, kNewerSampleMinor))};
}

SampleImage OlderSampleImage(Variant variant) {
  return MakeSampleImage(SampleImageRecipe(variant, kSampleMajor, kOlderSampleMinor));
}

SampleImage NewerSampleImage(Variant variant) {
  return MakeSampleImage(SampleImageRecipe(variant, kSampleMajor, kNewerSampleMinor));
}

bool WriteBundledSampleImages(const std::string& folder, std::string* error) {
  for (const SampleImage& image : BundledSampleImages()) {
    std::string path = folder + "/" + image.FileName();
    // Binary mode prevents newline translation on Windows, so the file matches IntelHex() byte for
    // byte.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text = image.IntelHex();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes buffered data, so the check below also catches errors that appear only then.
    // A failure ends the loop, but files written earlier stay in the folder.
    out.close();
    if (!out) {
      if (error) *error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

}  // namespace sim
