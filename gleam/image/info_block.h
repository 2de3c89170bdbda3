// The 128-byte information block that identifies a firmware image and a touchpad.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace gleam {

struct DeviceProfile;

inline constexpr std::uint32_t kInfoBlockSize = 128;
inline constexpr std::uint32_t kDeviceInfoBlockAddress = 0xC2C0;      // touchpad RAM
inline constexpr std::uint32_t kImageInfoBlockAddressI2c = 0x080019C0;  // image with I2C data
inline constexpr std::uint32_t kImageInfoBlockAddressUsb = 0x080029C0;
inline constexpr std::uint32_t kFeedConfig1Address = 0xC2C4;

// Fills `profile` from the block in the image `profile.image` refers to.
// 0, or -1 (no regions, or no complete block at either address). `verbose`
// is the verbose channel, or null for no output.
std::int32_t FillProfileFromImage(DeviceProfile& profile, std::ostream* verbose);

}  // namespace gleam
