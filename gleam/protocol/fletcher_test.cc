#include "gleam/protocol/fletcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gleam {
namespace {

std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// The checksums straight from their definition: sums modulo 255 (65535),
// both starting at the modulus, where a sum of 0 is shown as the modulus
// itself (the blockwise reduction never reaches 0 from a non-zero start).
std::uint16_t ReferenceFletcher16(const std::vector<std::uint8_t>& data) {
  std::uint64_t s1 = 0xFF, s2 = 0xFF;
  for (std::uint8_t b : data) {
    s1 = (s1 + b) % 255;
    s2 = (s2 + s1) % 255;
  }
  if (s1 == 0) s1 = 255;
  if (s2 == 0) s2 = 255;
  return static_cast<std::uint16_t>((s2 << 8) | s1);
}

std::uint32_t ReferenceFletcher32(std::vector<std::uint8_t> data) {
  if (data.size() % 2 != 0) data.push_back(0);
  std::uint64_t s1 = 0xFFFF, s2 = 0xFFFF;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    s1 = (s1 + (data[i] | (data[i + 1] << 8))) % 65535;
    s2 = (s2 + s1) % 65535;
  }
  if (s1 == 0) s1 = 65535;
  if (s2 == 0) s2 = 65535;
  return static_cast<std::uint32_t>((s2 << 16) | s1);
}

std::vector<std::uint8_t> Pseudorandom(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return v;
}

TEST(Fletcher16, ReferenceValues) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::uint16_t expected;
  };
  const std::vector<Case> cases = {
      {{}, 0xFFFF}, {Text("abcde"), 0xC8F0}, {Text("abcdef"), 0x2057}, {{0x01}, 0x0101}, {{0xFF, 0xFF}, 0xFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fletcher16(c.data.data(), c.data.size()), c.expected) << c.data.size() << " bytes";
  }
  EXPECT_EQ(Fletcher16(nullptr, 0), 0xFFFF);
}

TEST(Fletcher32, ReferenceValues) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {{}, 0xFFFFFFFFu},
      {Text("abcdef"), 0x56502D2Au},
      {Text("abcdefgh"), 0xEBE19591u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fletcher32(c.data.data(), c.data.size()), c.expected) << c.data.size() << " bytes";
  }
  EXPECT_EQ(Fletcher32(nullptr, 0), 0xFFFFFFFFu);
}

// Lengths around the block sizes (20 bytes, 360 bytes) and long inputs of
// all-0xFF bytes, where the sums grow fastest between reductions.
TEST(Fletcher, LongInputsMatchTheModuloDefinition) {
  for (std::size_t n : {19u, 20u, 21u, 39u, 40u, 41u, 359u, 360u, 361u, 362u, 720u, 1000u, 4096u, 65535u}) {
    const auto random = Pseudorandom(n, static_cast<std::uint32_t>(n));
    const std::vector<std::uint8_t> ones(n, 0xFF);
    EXPECT_EQ(Fletcher16(random.data(), n), ReferenceFletcher16(random)) << n;
    EXPECT_EQ(Fletcher16(ones.data(), n), ReferenceFletcher16(ones)) << n;
    EXPECT_EQ(Fletcher32(random.data(), n), ReferenceFletcher32(random)) << n;
    EXPECT_EQ(Fletcher32(ones.data(), n), ReferenceFletcher32(ones)) << n;
  }
  const std::vector<std::uint8_t> big(200000, 0xFF);
  EXPECT_EQ(Fletcher32(big.data(), big.size()), ReferenceFletcher32(big));
}

// An odd length counts as one more byte, which is taken as 0 and not read.
TEST(Fletcher32, OddLengthTakesTheMissingByteAsZero) {
  const std::vector<std::uint8_t> seven = Text("abcdefg");
  std::vector<std::uint8_t> padded = seven;
  padded.push_back(0);
  EXPECT_EQ(Fletcher32(seven.data(), seven.size()), Fletcher32(padded.data(), padded.size()));
  EXPECT_NE(Fletcher32(seven.data(), seven.size()), Fletcher32(seven.data(), 6));
}

}  // namespace
}  // namespace gleam
