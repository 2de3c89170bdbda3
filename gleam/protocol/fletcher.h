// The two checksums of the touchpad protocol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gleam {

// Fletcher-16 over bytes, sums modulo 255, both sums starting at 0xFF,
// reduced after every block of 20 bytes. Empty input gives 0xFFFF.
std::uint16_t Fletcher16(const std::uint8_t* data, std::size_t length);

// Fletcher-32 over little-endian 16-bit words, sums modulo 65535, both sums
// starting at 0xFFFF, reduced after every block of 360 bytes. An odd length
// is rounded up; the missing high byte of the last word counts as 0 (it is
// never read). Image regions always have an even length.
std::uint32_t Fletcher32(const std::uint8_t* data, std::size_t length);

}  // namespace gleam
