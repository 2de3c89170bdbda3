// The byte order of the numbers the touchpad keeps and exchanges: the
// feature reports, the information block, the access offset word and the
// Fletcher-32 words are little-endian; the firmware ID and the status
// sentinel put their high byte first. Every decode and encode of such a
// number in the program goes through these.
#pragma once

#include <cstdint>

namespace gleam {

// The 16-bit and 32-bit numbers whose low byte comes first at `p`.
constexpr std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::uint32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes `value` at `p`, its low byte first.
constexpr void PutLe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value & 0xFF);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void PutLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The 16-bit number whose high byte comes first at `p`.
constexpr std::uint16_t GetBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace gleam
