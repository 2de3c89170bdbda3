// Merging a saved factory area into the firmware image: the touchpad's
// factory block (compensation table, then its factory configuration) and the
// image's own configuration written into the image's factory area, the
// access-offset copy, then the configuration instructions. Pure image work:
// where the block comes from (the touchpad, a personality file, the state
// folder's copy), which instructions apply and what the run prints are the
// driver's (gleam/driver/factory_preservation.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gleam/core/device_profile.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/hex_file.h"

namespace gleam {

using FactoryBlockView = std::span<const std::uint8_t, kFactoryBlockSize>;
using AccessOffsetBytes = std::array<std::uint8_t, 4>;

// Puts the new image's identity into a factory block's configuration, which
// starts at `factoryTableSize`: the firmware ID and the two bytes after it,
// the nine bytes from the I2C address on and the byte at 0x1C, read from the
// image's information block at `infoBlockAddress`. All bytes are read before
// the first is stored, so a failed read leaves the block as it was. False
// when the image lacks one of them, or when the table size leaves the
// configuration's header outside the block.
[[nodiscard]] bool MergeImageIdentity(const HexFile& image, std::uint32_t infoBlockAddress,
                                      std::uint32_t factoryTableSize, std::span<std::uint8_t, kFactoryBlockSize> block);

// The step of MergeFactoryArea that failed; what was done before it stays
// done in the merged image, nothing after it is tried.
enum class FactoryMergeStep {
  kNone,               // every step succeeded
  kTableSize,          // the table size does not fit the block: nothing touched
  kFactoryWrite,       // the saved bytes at 0x0800FC00
  kImageConfigRead,    // the image's configuration at its information block
  kImageConfigWrite,   // the image's configuration at 0x0800FDE0
  kAccessOffsetWrite,  // the access-offset copy at 0x0800FE24
  kInstruction,        // a configuration instruction (see failedInstruction)
};

struct FactoryMergeResult {
  // The image to flash: a copy of the parsed image with every step up to
  // the failed one done. None when nothing was copied: with kTableSize, and
  // with kFactoryWrite when the memory for the copy could not be had.
  std::optional<HexFile> image;
  FactoryMergeStep failed = FactoryMergeStep::kNone;
  // Set once the image's configuration was read: it has no end marker from
  // where the saved configuration ended, so all 1024 - T bytes were taken.
  bool imageConfigWithoutMarker = false;
  // M: the bytes of the image's configuration written at 0x0800FDE0, its end
  // marker included (0 before that step).
  std::uint32_t imageConfigLength = 0;
  // With kInstruction: the index of the instruction that could not be
  // applied; those before it are applied, it and those after it are not.
  std::size_t failedInstruction = 0;
};

// Merges the factory area into a copy of `parsed`, which stays as it is:
// writes the first `savedLength` bytes of the factory block (at most 1024;
// more counts as 1024) to the image's factory area, then the image's own
// configuration, read at `infoBlockAddress` and cut at its end marker, to
// 0x0800FDE0, then, when given (a touchpad running its firmware), the four
// access-offset bytes to 0x0800FE24, and finally applies `instructions` in
// order (ApplyConfigInstructions). Stops at the first step that fails.
// `factoryTableSize` above kMaxFactoryTableSize is refused before anything
// is copied or written.
[[nodiscard]] FactoryMergeResult MergeFactoryArea(const HexFile& parsed, FactoryBlockView block,
                                                  std::uint32_t savedLength, std::uint32_t factoryTableSize,
                                                  std::uint32_t infoBlockAddress,
                                                  const std::optional<AccessOffsetBytes>& accessOffset,
                                                  const std::vector<ConfigInstruction>& instructions);

}  // namespace gleam
