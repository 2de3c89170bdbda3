#include "gleam/image/info_block.h"

#include <array>
#include <ostream>

#include "gleam/core/device_profile.h"
#include "gleam/image/hex_file.h"

namespace gleam {
namespace {

std::uint16_t Little16(const std::array<std::uint8_t, kInfoBlockSize>& block, std::size_t offset) {
  return static_cast<std::uint16_t>(block[offset] | (block[offset + 1] << 8));
}

}  // namespace

std::int32_t FillProfileFromImage(DeviceProfile& profile, std::ostream* verbose) {
  const HexFile* image = profile.image;
  if (image == nullptr || image->RegionCount() == 0) return -1;

  if (verbose != nullptr) {
    *verbose << std::endl << "Extracting Firmware image from file: " << image->fileName << std::endl << std::endl;
  }

  // The block of an image with I2C data sits at the first address; a block
  // counts only when all 128 bytes are there.
  std::array<std::uint8_t, kInfoBlockSize> block{};
  const auto size = static_cast<std::int32_t>(kInfoBlockSize);
  profile.i2cDevice = 1;
  if (image->ReadAt(kImageInfoBlockAddressI2c, block.data(), size) != 0) {
    profile.i2cDevice = 0;
    if (image->ReadAt(kImageInfoBlockAddressUsb, block.data(), size) != 0) return -1;
  }

  profile.firmwareId = {block[0x00], block[0x01]};
  profile.versionMajor = block[0x00];
  profile.versionMinor = block[0x01];
  profile.vendorId = Little16(block, 0x14);
  profile.productId = Little16(block, 0x16);
  if (profile.i2cDevice == 1) {
    profile.hidDescriptorAddress = Little16(block, 0x12);
    profile.i2cAddress = block[0x11];
  } else {
    profile.hidDescriptorAddress = 0;
    profile.i2cAddress = 0;
  }
  profile.infoHidDescriptorAddress = profile.hidDescriptorAddress;
  profile.infoI2cAddress = profile.i2cAddress;
  profile.ResetBootloaderIds();
  profile.filledByPlugin = 0;
  profile.filledFromImage = 1;
  profile.filledFromDevice = 0;
  return 0;
}

}  // namespace gleam
