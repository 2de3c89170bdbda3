#include "gleam/core/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace gleam {
namespace {

// Each number with its bytes as the touchpad keeps them; the high bytes of
// 0x80 and above catch a decode that lets a byte's promotion to int spill
// into the sign or drops it.
TEST(ByteOrderTest, LittleEndianNumbersBothWays) {
  const struct {
    std::uint32_t value;
    std::array<std::uint8_t, 4> bytes;
  } cases[] = {
      {0x12345678u, {0x78, 0x56, 0x34, 0x12}}, {0x80000000u, {0x00, 0x00, 0x00, 0x80}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}}, {0x0800FC00u, {0x00, 0xFC, 0x00, 0x08}},
      {0x00000000u, {0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(GetLe32(c.bytes.data()), c.value);
    EXPECT_EQ(GetLe16(c.bytes.data()), static_cast<std::uint16_t>(c.value));
    EXPECT_EQ(GetLe16(c.bytes.data() + 2), static_cast<std::uint16_t>(c.value >> 16));

    // Written into the middle of a buffer: exactly its bytes change.
    std::array<std::uint8_t, 8> buffer;
    buffer.fill(0xA5);
    PutLe32(buffer.data() + 2, c.value);
    EXPECT_EQ(buffer,
              (std::array<std::uint8_t, 8>{0xA5, 0xA5, c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], 0xA5, 0xA5}));
    buffer.fill(0xA5);
    PutLe16(buffer.data() + 3, static_cast<std::uint16_t>(c.value));
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 8>{0xA5, 0xA5, 0xA5, c.bytes[0], c.bytes[1], 0xA5, 0xA5, 0xA5}));
  }
}

TEST(ByteOrderTest, HighByteFirst) {
  const std::uint8_t bytes[] = {0xE0, 0x05, 0xFF};
  EXPECT_EQ(GetBe16(bytes), 0xE005);
  EXPECT_EQ(GetBe16(bytes + 1), 0x05FF);
}

// Usable where a constant is needed (the report layouts, the tests' tables).
static_assert(GetLe32(std::array<std::uint8_t, 4>{0x01, 0x02, 0x03, 0xF4}.data()) == 0xF4030201u);
static_assert(GetBe16(std::array<std::uint8_t, 2>{0xFE, 0xED}.data()) == 0xFEED);

}  // namespace
}  // namespace gleam
