// The one UTF-8 decoder of gleam/ and its tools: how much of a text is one
// valid UTF-8 character, and which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gleam {

// The length of the valid UTF-8 character at the start of `text` (1 to 4)
// and its code point in `*codePoint`, or 0 (and `*codePoint` untouched) when
// its first byte starts none: overlong forms, surrogates, code points above
// U+10FFFF and cut sequences are no UTF-8, nor is an empty text.
constexpr std::size_t Utf8Character(std::string_view text, std::uint32_t* codePoint) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t first = byte(0);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  std::uint32_t least = 0;  // the smallest code point of that length: below it the form is overlong
  if (first < 0x80) {
    *codePoint = first;
    return 1;
  } else if (first >= 0xC2 && first <= 0xDF) {
    length = 2, cp = first & 0x1Fu, least = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, cp = first & 0x0Fu, least = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, cp = first & 0x07u, least = 0x10000;
  } else {
    return 0;  // a continuation byte, C0, C1 or F5-FF
  }
  if (text.size() < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(k) & 0x3Fu);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return length;
}

}  // namespace gleam
