/*
 * Checks PromptHex through scripted console input and an output stream, so that both the returned
 * number and the exact text printed count. A table of inputs feeds one parameterized test; the
 * plain tests cover narrowing the result, the padding of HexPromptText and the number format of
 * the console stream.
 */
#include "gleam/driver/hex_prompt.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/fake/fake_console_input.h"

namespace gleam {
namespace {

// `input` is the whole console script and may hold several lines; `expected` is what PromptHex
// finally returns.
struct PromptCase {
  const char* input;
  std::int32_t expected;
  int invalidEntries;  // how often the retry message appears
};

class HexPromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(HexPromptTest, ReadsOneLine) {
  const PromptCase& c = GetParam();
  platform::FakeConsoleInput input(c.input);
  std::ostringstream console;
  // No row types E000 as a number, so a result of 0xE000 can only be the kept default.
  const std::int32_t value = PromptHex(console, input, "Q: ", 0xE000);
  EXPECT_EQ(value, c.expected);
  std::string expectedText = "Q: ";
  // A rejected line costs one message and one repeated prompt: the row with "xyz", "0x" and "-"
  // before "2a" prints "Q: " four times.
  for (int i = 0; i < c.invalidEntries; ++i) expectedText += "\nInvalid entry. Try again\nQ: ";
  EXPECT_EQ(console.str(), expectedText);
}

INSTANTIATE_TEST_SUITE_P(Entries, HexPromptTest,
                         ::testing::Values(PromptCase{"\n", 0xE000, 0},             // Enter keeps the default
                                           PromptCase{"", 0xE000, 0},               // end of input keeps the default
                                           PromptCase{"1205\n", 0x1205, 0},         //
                                           PromptCase{"0x1A\n", 0x1A, 0},           //
                                           PromptCase{"0X1a\n", 0x1A, 0},           //
                                           PromptCase{"  \tff\n", 0xFF, 0},         // leading white space skipped
                                           PromptCase{"+7\n", 7, 0},                //
                                           PromptCase{"-1\n", -1, 0},               // the caller keeps the low bits
                                           PromptCase{"12 05\n1205\n", 0x1205, 1},  // space inside
                                           PromptCase{"1205 \n\n", 0xE000, 1},      // trailing space, then Enter
                                           PromptCase{"xyz\n0x\n-\n2a\n", 0x2A, 3},
                                           PromptCase{"12G\n", 0xE000, 1},  // invalid, then end of input
                                           PromptCase{"7FFFFFFF\n", 0x7FFFFFFF, 0},
                                           PromptCase{"-80000000\n", INT32_MIN, 0},
                                           PromptCase{"80000000\n1\n", 1, 1},  // beyond 32 signed bits
                                           PromptCase{"   \n3\n", 3, 1}));     // blanks only is not an empty line

TEST(HexPromptTest, LowBitsOfMinusOne) {
  platform::FakeConsoleInput input("-1\n");
  std::ostringstream console;
  // -1 has all 32 bits set, so the cast to 16 bits leaves 0xFFFF.
  EXPECT_EQ(static_cast<std::uint16_t>(PromptHex(console, input, "", 0)), 0xFFFF);
}

TEST(HexPromptTest, PromptTextPadsUpperCaseHex) {
  EXPECT_EQ(HexPromptText("(0x", 0xabc, 4, ")"), "(0x0ABC)");
  EXPECT_EQ(HexPromptText("(0x", 0x2a, 2, ")"), "(0x2A)");
  EXPECT_EQ(HexPromptText("(0x", 7, 0, ")"), "(0x7)");
  // The width is a minimum: five digits at width 4 are printed in full, not cut.
  EXPECT_EQ(HexPromptText("(0x", 0x12345, 4, ")"), "(0x12345)");
}

TEST(HexPromptTest, PromptLeavesTheConsoleFormatAlone) {
  platform::FakeConsoleInput input("\n");
  std::ostringstream console;
  PromptHex(console, input, HexPromptText("a", 0xFF, 4, "b"), 0);
  // Had the hexadecimal format reached this stream, 10 would print as "A".
  console << 10;
  EXPECT_EQ(console.str(), "a00FFb10");
}

}  // namespace
}  // namespace gleam
