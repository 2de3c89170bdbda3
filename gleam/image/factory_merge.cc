#include "gleam/image/factory_merge.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "gleam/image/hex_file.h"
#include "gleam/image/info_block.h"
#include "gleam/image/personality_file.h"

namespace gleam {
namespace {

// Offsets in the factory configuration and in the image's information block.
constexpr std::uint32_t kIdentityOffset = 0x00;       // firmware ID, 2 bytes
constexpr std::uint32_t kIdentityExtraOffset = 0x02;  // 2 bytes
constexpr std::uint32_t kAddressesOffset = 0x11;      // I2C address .. two bytes after the product ID
constexpr std::uint32_t kAddressesLength = 9;
constexpr std::uint32_t kSettingOffset = 0x1C;  // 1 byte

}  // namespace

bool MergeImageIdentity(const HexFile& image, std::uint32_t infoBlockAddress, std::uint32_t factoryTableSize,
                        std::span<std::uint8_t, kFactoryBlockSize> block) {
  if (factoryTableSize > kMaxFactoryTableSize) return false;
  const std::uint32_t a = infoBlockAddress;
  InfoBlock info{};
  const bool read = image.ReadAt(a + kIdentityOffset, info.data() + kIdentityOffset, 2) == 0 &&
                    image.ReadAt(a + kIdentityExtraOffset, info.data() + kIdentityExtraOffset, 2) == 0 &&
                    image.ReadAt(a + kAddressesOffset, info.data() + kAddressesOffset, kAddressesLength) == 0 &&
                    image.ReadAt(a + kSettingOffset, info.data() + kSettingOffset, 1) == 0;
  if (!read) return false;
  std::uint8_t* config = block.data() + factoryTableSize;
  std::memcpy(config + kIdentityOffset, info.data() + kIdentityOffset, 2);
  std::memcpy(config + kIdentityExtraOffset, info.data() + kIdentityExtraOffset, 2);
  std::memcpy(config + kAddressesOffset, info.data() + kAddressesOffset, kAddressesLength);
  config[kSettingOffset] = info[kSettingOffset];
  return true;
}

namespace {

// The steps of MergeFactoryArea on the image to flash, with a table size that
// fits; fills `result` but its `failed`, which it returns.
FactoryMergeStep MergeInto(HexFile& image, FactoryBlockView block, std::uint32_t savedLength,
                           std::uint32_t factoryTableSize, std::uint32_t infoBlockAddress,
                           const std::optional<AccessOffsetBytes>& accessOffset,
                           const std::vector<ConfigInstruction>& instructions, FactoryMergeResult& result) {
  const std::uint32_t t = factoryTableSize;
  // The saved configuration can never be longer than the block.
  const std::uint32_t saved = savedLength <= kFactoryBlockSize ? savedLength : kFactoryBlockSize;

  if (image.WriteAt(kFactoryAreaAddress, block.data(), static_cast<std::int32_t>(saved)) != 0) {
    return FactoryMergeStep::kFactoryWrite;
  }

  const std::uint32_t configSize = kFactoryBlockSize - t;
  std::array<std::uint8_t, kFactoryBlockSize> imageConfig{};  // the image's own configuration
  if (image.ReadAt(infoBlockAddress, imageConfig.data(), static_cast<std::int32_t>(configSize)) != 0) {
    return FactoryMergeStep::kImageConfigRead;
  }

  // The image's configuration ends at its first end marker at or after the
  // point where the saved configuration ended; the marker is kept. Never
  // inside the saved configuration's fixed header (T to T + 0x49, check
  // bytes included): a factory byte pair that happens to read AC F1 or FC DE
  // there is data, and must not cut the restoration short.
  const std::uint32_t from = saved > t + kFactoryConfigHeaderLength ? saved - t : kFactoryConfigHeaderLength;
  const std::size_t marker = FindEndMarker(imageConfig.data(), from, configSize);
  if (marker < configSize) {
    result.imageConfigLength = static_cast<std::uint32_t>(marker) + 2;
  } else {
    result.imageConfigLength = configSize;
    result.imageConfigWithoutMarker = true;
  }

  if (image.WriteAt(kImageConfigAddress, imageConfig.data(), static_cast<std::int32_t>(result.imageConfigLength)) !=
      0) {
    return FactoryMergeStep::kImageConfigWrite;
  }
  // In the bootloader there is no offset to keep: the image's own bytes stay.
  if (accessOffset.has_value() && image.WriteAt(kAccessOffsetCopyAddress, accessOffset->data(),
                                                static_cast<std::int32_t>(accessOffset->size())) != 0) {
    return FactoryMergeStep::kAccessOffsetWrite;
  }

  const std::size_t applied = ApplyConfigInstructions(image, instructions, block.data(), t, result.imageConfigLength);
  if (applied != instructions.size()) {
    // Includes a copy from outside the factory block and a destination that
    // no region of the image holds.
    result.failedInstruction = applied;
    return FactoryMergeStep::kInstruction;
  }
  return FactoryMergeStep::kNone;
}

}  // namespace

FactoryMergeResult MergeFactoryArea(const HexFile& parsed, FactoryBlockView block, std::uint32_t savedLength,
                                    std::uint32_t factoryTableSize, std::uint32_t infoBlockAddress,
                                    const std::optional<AccessOffsetBytes>& accessOffset,
                                    const std::vector<ConfigInstruction>& instructions) {
  FactoryMergeResult result;
  // Both 1024-byte buffers are indexed with T.
  if (factoryTableSize > kMaxFactoryTableSize) {
    result.failed = FactoryMergeStep::kTableSize;
    return result;
  }
  // The one copy of the image: without the memory for it the factory area
  // cannot be written, as when a region cannot grow for want of memory.
  try {
    result.image.emplace(parsed);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (!result.image.has_value()) {
    result.failed = FactoryMergeStep::kFactoryWrite;
    return result;
  }
  result.failed = MergeInto(*result.image, block, savedLength, factoryTableSize, infoBlockAddress, accessOffset,
                            instructions, result);
  return result;
}

}  // namespace gleam
