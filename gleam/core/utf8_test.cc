#include "gleam/core/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace gleam {
namespace {

// The edges of every length and of what UTF-8 leaves out; the text goes on
// after the character, so a decoder that reads too far or too little shows.
TEST(Utf8Test, OneCharacterAtTheStart) {
  const struct {
    const char* label;
    std::string text;
    std::size_t length;  // 0: no UTF-8
    std::uint32_t codePoint;
  } cases[] = {
      {"NUL", std::string("\0z", 2), 1, 0x00},
      {"ASCII", "Az", 1, 0x41},
      {"DEL, the last single byte", "\x7Fz", 1, 0x7F},
      {"the first of two bytes", "\xC2\x80z", 2, 0x80},
      {"the last of two bytes", "\xDF\xBFz", 2, 0x7FF},
      {"the first of three bytes", "\xE0\xA0\x80z", 3, 0x800},
      {"the last before the surrogates", "\xED\x9F\xBFz", 3, 0xD7FF},
      {"the first after the surrogates", "\xEE\x80\x80z", 3, 0xE000},
      {"the last of three bytes", "\xEF\xBF\xBFz", 3, 0xFFFF},
      {"the first of four bytes", "\xF0\x90\x80\x80z", 4, 0x10000},
      {"the last code point", "\xF4\x8F\xBF\xBFz", 4, 0x10FFFF},
      {"a continuation byte alone", "\x80z", 0, 0},
      {"C0, always overlong", "\xC0\xAFz", 0, 0},
      {"C1, always overlong", "\xC1\xBFz", 0, 0},
      {"an overlong three-byte form", "\xE0\x9F\xBFz", 0, 0},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBFz", 0, 0},
      {"a surrogate", "\xED\xA0\x80z", 0, 0},
      {"the last surrogate", "\xED\xBF\xBFz", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80z", 0, 0},
      {"F5, no UTF-8 at all", "\xF5\x80\x80\x80z", 0, 0},
      {"FF", "\xFFz", 0, 0},
      {"a cut sequence at the end", "\xE2\x82", 0, 0},
      {"a sequence broken by ASCII", "\xE2\x82z", 0, 0},
      {"a lead byte where a continuation belongs", "\xC3\xC3\xA9", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::uint32_t codePoint = 0xDEADBEEF;
    EXPECT_EQ(Utf8Character(c.text, &codePoint), c.length);
    EXPECT_EQ(codePoint, c.length == 0 ? 0xDEADBEEF : c.codePoint);
  }
}

}  // namespace
}  // namespace gleam
