// Keeping the touchpad's factory configuration across an update: the 1024
// bytes of its factory area (compensation table, then the factory
// configuration) are taken from the touchpad or from a personality file,
// saved, and written into the image together with the new image's own
// configuration, steered by the configuration instructions. Nothing here
// writes to the touchpad; the patched image carries the data there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gleam/driver/device_profile.h"

namespace gleam {

class HexFile;
struct RunContext;

inline constexpr std::uint32_t kFactoryAreaAddress = 0x0800FC00;    // image address of the factory block
inline constexpr std::uint32_t kImageConfigAddress = 0x0800FDE0;    // image address of the configuration
inline constexpr std::uint32_t kAccessOffsetCopyAddress = 0x0800FE24;  // 4 bytes

// Where the image keeps its information block (and configuration): the I2C
// address when the package profile is for an I2C touchpad.
std::uint32_t ImageInfoBlockAddress(const DeviceProfile& package);

// The first k with from <= k and k + 1 < size where data[k], data[k+1] form
// an end marker (0xAC 0xF1 or 0xFC 0xDE); `size` when there is none.
std::size_t FindEndMarker(const std::uint8_t* data, std::size_t from, std::size_t size);

enum class PreserveOutcome {
  kRestore,      // the factory block is ready: go on with RestoreFactoryConfig
  kSkipRestore,  // no usable personality file: go on with the image as loaded
  kEndRun,       // a failure; its code is recorded and restartAdvised set
};

// Takes the factory configuration, for a run whose handleFactoryConfig is
// set. From the touchpad (when readConfigFromDevice and preservation are on):
// FeedConfig1 into run.feedConfig1, the factory area into run.factoryBlock,
// the new image's identity merged into it and the result saved to a new
// personality file. Otherwise from the newest personality file; an invalid
// one is deleted (kSkipRestore). The verbose channel shows every step.
PreserveOutcome PreserveFactoryConfig(RunContext& run);

// Writes the factory block and the image's own configuration into run.image
// and applies the configuration instructions (the plug-in's, or the built-in
// list, which then replaces the package profile's). Sets factoryRestored.
// False when the run must end: the code is recorded and restartAdvised set.
bool RestoreFactoryConfig(RunContext& run);

// Applies `instructions` in order to `image`: 'c' copies from the factory
// block (1024 bytes), 's' stores one byte, other kinds are skipped.
// `factoryTableSize` and `imageConfigLength` (M) give the special lengths 480
// and 512. The index of the first instruction that could not be applied (the
// rest are not applied), or instructions.size() when all were.
std::size_t ApplyConfigInstructions(HexFile& image, const std::vector<ConfigInstruction>& instructions,
                                    const std::uint8_t* factoryBlock, std::uint32_t factoryTableSize,
                                    std::uint32_t imageConfigLength);

}  // namespace gleam
