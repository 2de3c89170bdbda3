// The emulated touchpad's own Fletcher checksums. The emulator must not share
// code with the flasher it is used to test, so it computes them here, from
// their definitions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Fletcher-16 over bytes: two sums starting at 0xFF, each byte added to the
// first sum and the first sum to the second; both reduced (s & 0xFF) + (s >> 8)
// after every 20 bytes and once more at the end. Result: second << 8 | first.
std::uint16_t Fletcher16(const std::uint8_t* data, std::size_t length);

// Fletcher-32 over little-endian 16-bit words: two sums starting at 0xFFFF,
// reduced (s & 0xFFFF) + (s >> 16) after every 180 words and once more at the
// end. An odd length is rounded up; the missing high byte of the last word
// counts as 0 (the bootloader only checks even-length regions).
std::uint32_t Fletcher32(const std::uint8_t* data, std::size_t length);

}  // namespace sim
