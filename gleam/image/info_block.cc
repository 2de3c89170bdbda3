#include "gleam/image/info_block.h"

#include <array>
#include <ostream>

#include "gleam/core/byte_order.h"
#include "gleam/core/device_profile.h"
#include "gleam/image/hex_file.h"

namespace gleam {

InfoBlockFields DecodeInfoBlock(const InfoBlock& block) {
  InfoBlockFields f;
  f.firmwareId = {block[0x00], block[0x01]};
  f.i2cAddress = block[0x11];
  f.hidDescriptorAddress = GetLe16(block.data() + 0x12);
  f.vendorId = GetLe16(block.data() + 0x14);
  f.productId = GetLe16(block.data() + 0x16);
  return f;
}

std::int32_t FillProfileFromImage(DeviceProfile& profile, std::ostream* verbose) {
  const HexFile* image = profile.image;
  if (image == nullptr || image->RegionCount() == 0) return -1;

  if (verbose != nullptr) {
    *verbose << std::endl << "Extracting Firmware image from file: " << image->FileName() << std::endl << std::endl;
  }

  // The block of an image with I2C data sits at the first address; a block
  // counts only when all 128 bytes are there.
  InfoBlock block{};
  const auto size = static_cast<std::int32_t>(kInfoBlockSize);
  profile.i2cDevice = 1;
  if (image->ReadAt(kImageInfoBlockAddressI2c, block.data(), size) != 0) {
    profile.i2cDevice = 0;
    if (image->ReadAt(kImageInfoBlockAddressUsb, block.data(), size) != 0) return -1;
  }

  const InfoBlockFields fields = DecodeInfoBlock(block);
  profile.firmwareId = fields.firmwareId;
  profile.versionMajor = fields.firmwareId[0];
  profile.versionMinor = fields.firmwareId[1];
  profile.vendorId = fields.vendorId;
  profile.productId = fields.productId;
  if (profile.i2cDevice == 1) {
    profile.hidDescriptorAddress = fields.hidDescriptorAddress;
    profile.i2cAddress = fields.i2cAddress;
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
