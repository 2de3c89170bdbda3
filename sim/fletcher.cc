/*
 * Computes both checksums in blocks, folding the carries back into the sums after each block
 * instead of after each element.
 */
#include "sim/fletcher.h"

namespace sim {

std::uint16_t Fletcher16(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum1 = 0xFF;
  std::uint32_t sum2 = 0xFF;
  std::size_t pos = 0;
  while (pos < length) {
    std::size_t block = length - pos < 20 ? length - pos : 20;
    for (std::size_t i = 0; i < block; ++i) {
      sum1 += data[pos + i];
      sum2 += sum1;
    }
    pos += block;
    sum1 = (sum1 & 0xFF) + (sum1 >> 8);
    sum2 = (sum2 & 0xFF) + (sum2 >> 8);
  }
  // One fold may not be enough: for the single byte 0x01, sum2 goes from 0x1FF to 0x100 in the
  // loop and to 0x01 here, giving 0x0101.
  sum1 = (sum1 & 0xFF) + (sum1 >> 8);
  sum2 = (sum2 & 0xFF) + (sum2 >> 8);
  return static_cast<std::uint16_t>((sum2 << 8) | sum1);
}

std::uint32_t Fletcher32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum1 = 0xFFFF;
  std::uint32_t sum2 = 0xFFFF;
  std::size_t words = (length + 1) / 2;
  std::size_t word = 0;
  while (word < words) {
    // A block adds at most about 1.08 billion to sum2, so 32 bits hold it until the fold.
    std::size_t block = words - word < 180 ? words - word : 180;
    for (std::size_t i = 0; i < block; ++i) {
      std::size_t at = 2 * (word + i);
      std::uint32_t value = data[at];
      // With length 3, the second word has at = 2 and data[3] is not read.
      if (at + 1 < length) value |= static_cast<std::uint32_t>(data[at + 1]) << 8;
      sum1 += value;
      sum2 += sum1;
    }
    word += block;
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  }
  sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
  sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  return (sum2 << 16) | sum1;
}

}  // namespace sim
