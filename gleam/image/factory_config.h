// The image side of keeping the touchpad's factory configuration: where the
// 1024-byte factory area (compensation table, then the factory
// configuration) and the image's own configuration sit, their end markers,
// and the configuration instructions that patch the image. Pure functions
// (the whole merge is in factory_merge.h); the device reads, the personality
// file and the run's steps are the driver's
// (gleam/driver/factory_preservation.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gleam/core/device_profile.h"

namespace gleam {

class HexFile;

inline constexpr std::size_t kFactoryBlockSize = 1024;  // the factory area, in bytes
// The compensation table's size T unless the touchpad reports another (and
// where it cannot: in its bootloader).
inline constexpr std::uint32_t kDefaultFactoryTableSize = 480;
inline constexpr std::uint32_t kFactoryAreaAddress = 0x0800FC00;       // image address of the factory block
inline constexpr std::uint32_t kImageConfigAddress = 0x0800FDE0;       // image address of the configuration
inline constexpr std::uint32_t kAccessOffsetCopyAddress = 0x0800FE24;  // 4 bytes

// Where the image keeps its information block (and configuration): the I2C
// address when the package profile is for an I2C touchpad.
std::uint32_t ImageInfoBlockAddress(const DeviceProfile& package);

// The first k with from <= k and k + 1 < size where data[k], data[k+1] form
// an end marker (0xAC 0xF1 or 0xFC 0xDE); `size` when there is none.
std::size_t FindEndMarker(const std::uint8_t* data, std::size_t from, std::size_t size);

// Applies `instructions` in order to `image`: 'c' copies from the factory
// block (1024 bytes), 's' stores one byte, other kinds are skipped.
// `factoryTableSize` and `imageConfigLength` (M) give the special lengths 480
// and 512. The index of the first instruction that could not be applied (the
// rest are not applied), or instructions.size() when all were.
std::size_t ApplyConfigInstructions(HexFile& image, const std::vector<ConfigInstruction>& instructions,
                                    const std::uint8_t* factoryBlock, std::uint32_t factoryTableSize,
                                    std::uint32_t imageConfigLength);

}  // namespace gleam
