#include "gleam/image/factory_config.h"

#include "gleam/image/hex_file.h"
#include "gleam/image/info_block.h"

namespace gleam {
namespace {

constexpr std::uint16_t kSpecialLengthTable = 480;   // 'c': the whole compensation table
constexpr std::uint16_t kSpecialLengthConfig = 512;  // 'c': the factory configuration, M - 2 bytes

}  // namespace

std::uint32_t ImageInfoBlockAddress(const DeviceProfile& package) {
  return package.i2cDevice != 0 ? kImageInfoBlockAddressI2c : kImageInfoBlockAddressUsb;
}

std::size_t FindEndMarker(const std::uint8_t* data, std::size_t from, std::size_t size) {
  for (std::size_t k = from; k + 1 < size; ++k) {
    if ((data[k] == 0xAC && data[k + 1] == 0xF1) || (data[k] == 0xFC && data[k + 1] == 0xDE)) return k;
  }
  return size;
}

std::size_t ApplyConfigInstructions(HexFile& image, const std::vector<ConfigInstruction>& instructions,
                                    const std::uint8_t* factoryBlock, std::uint32_t factoryTableSize,
                                    std::uint32_t imageConfigLength) {
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    const ConfigInstruction& in = instructions[i];
    if (in.kind == 'c') {
      std::uint64_t offset = 0;
      std::uint64_t count = 0;
      std::uint32_t destination = 0;
      if (in.value == kSpecialLengthTable) {
        offset = 0;
        count = factoryTableSize;
        destination = kFactoryAreaAddress;
      } else if (in.value == kSpecialLengthConfig) {
        offset = factoryTableSize;
        count = imageConfigLength >= 2 ? imageConfigLength - 2 : 0;
        destination = kFactoryAreaAddress + factoryTableSize;
      } else {
        offset = static_cast<std::uint32_t>(in.sourceAddress - kFactoryAreaAddress);
        count = in.value;
        destination = in.destinationAddress;
      }
      // A copy whose source reaches outside the factory block is refused
      // like any other instruction that cannot be applied: nothing is read
      // from beyond the block.
      if (offset + count > kFactoryBlockSize) return i;
      if (image.WriteAt(destination, factoryBlock + offset, static_cast<std::int32_t>(count)) != 0) return i;
    } else if (in.kind == 's') {
      const std::uint8_t byte = static_cast<std::uint8_t>(in.value & 0xFF);
      if (image.WriteAt(in.destinationAddress, &byte, 1) != 0) return i;
    }
    // Any other kind changes nothing.
  }
  return instructions.size();
}

}  // namespace gleam
