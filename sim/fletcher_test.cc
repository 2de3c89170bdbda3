#include "sim/fletcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace sim {
namespace {

std::uint16_t F16(const char* text) {
  return Fletcher16(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

std::uint32_t F32(const char* text) {
  return Fletcher32(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

TEST(SimFletcher, KnownValues) {
  EXPECT_EQ(F16(""), 0xFFFF);
  EXPECT_EQ(F16("abcde"), 0xC8F0);
  EXPECT_EQ(F16("abcdef"), 0x2057);
  const std::uint8_t one[] = {0x01};
  EXPECT_EQ(Fletcher16(one, 1), 0x0101);
  const std::uint8_t ff[] = {0xFF, 0xFF};
  EXPECT_EQ(Fletcher16(ff, 2), 0xFFFF);
  EXPECT_EQ(F32(""), 0xFFFFFFFFu);
  EXPECT_EQ(F32("abcdef"), 0x56502D2Au);
  EXPECT_EQ(F32("abcdefgh"), 0xEBE19591u);
}

// Straightforward modulo definitions, reduced after every element: the block
// reduction must give the same result for long inputs (sums kept in range).
std::uint16_t SlowFletcher16(const std::vector<std::uint8_t>& data) {
  std::uint32_t a = 0xFF, b = 0xFF;
  for (std::uint8_t byte : data) {
    a += byte;
    a = (a & 0xFF) + (a >> 8);
    b += a;
    b = (b & 0xFF) + (b >> 8);
  }
  a = (a & 0xFF) + (a >> 8);
  b = (b & 0xFF) + (b >> 8);
  return static_cast<std::uint16_t>((b << 8) | a);
}

TEST(SimFletcher, BlockReductionMatchesStepwiseReductionOnLongInputs) {
  for (std::size_t length : {19u, 20u, 21u, 500u, 65535u}) {
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(0xFF - (i % 3));
    EXPECT_EQ(Fletcher16(data.data(), data.size()), SlowFletcher16(data)) << length;
  }
}

TEST(SimFletcher, Fletcher32OfAllOnesOverManyBlocksStaysInRange) {
  std::vector<std::uint8_t> data(65536, 0xFF);
  // Every word is 0xFFFF = 0 modulo 65535, so both sums stay at their start.
  EXPECT_EQ(Fletcher32(data.data(), data.size()), 0xFFFFFFFFu);
  // An odd length counts the missing high byte as 0 and reads nothing beyond.
  const std::uint8_t odd[] = {0x61, 0x62, 0x63};
  const std::uint8_t even[] = {0x61, 0x62, 0x63, 0x00};
  EXPECT_EQ(Fletcher32(odd, 3), Fletcher32(even, 4));
}

}  // namespace
}  // namespace sim
