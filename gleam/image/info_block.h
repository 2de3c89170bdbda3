// The 128-byte information block that identifies a firmware image and a touchpad.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>

namespace gleam {

struct DeviceProfile;

inline constexpr std::uint32_t kInfoBlockSize = 128;
inline constexpr std::uint32_t kDeviceInfoBlockAddress = 0xC2C0;        // touchpad RAM
inline constexpr std::uint32_t kImageInfoBlockAddressI2c = 0x080019C0;  // image with I2C data
inline constexpr std::uint32_t kImageInfoBlockAddressUsb = 0x080029C0;
inline constexpr std::uint32_t kFeedConfig1Address = 0xC2C4;

using InfoBlock = std::array<std::uint8_t, kInfoBlockSize>;

// What an information block says, wherever it was read (image or touchpad).
struct InfoBlockFields {
  std::array<std::uint8_t, 2> firmwareId{0, 0};  // bytes 0x00, 0x01; also the version numbers
  std::uint8_t i2cAddress = 0;                   // 0x11
  std::uint16_t hidDescriptorAddress = 0;        // 0x12, little-endian
  std::uint16_t vendorId = 0;                    // 0x14, little-endian
  std::uint16_t productId = 0;                   // 0x16, little-endian
};

// The one decoder of the block's layout.
InfoBlockFields DecodeInfoBlock(const InfoBlock& block);

// Fills `profile` from the block in the image `profile.image` refers to.
// 0, or -1 (no regions, or no complete block at either address). `verbose`
// is the verbose channel, or null for no output.
std::int32_t FillProfileFromImage(DeviceProfile& profile, std::ostream* verbose);

}  // namespace gleam
