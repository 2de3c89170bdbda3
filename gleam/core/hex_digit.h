// The one hexadecimal digit decoder of gleam/ and its tools (the operator's
// hex entries, plug-in fields, the inspector's IDs and its look at record
// text), and the one way they write a number in hexadecimal. The HEX reader
// keeps a lenient conversion of its own, which takes every character for
// some value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace gleam {

// `value` in upper-case hexadecimal, zero-padded to at least `digits`
// digits, without a prefix: "FEED" for (0xFEED, 4), as the run report and
// the inspector's JSON write IDs.
inline std::string HexText(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace gleam
