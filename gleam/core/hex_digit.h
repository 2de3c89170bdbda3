// The one hexadecimal digit decoder of gleam/ and its tools (the operator's
// hex entries, plug-in fields, the inspector's IDs and its look at record
// text). The HEX reader keeps a lenient conversion of its own, which takes
// every character for some value.
#pragma once

namespace gleam {

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace gleam
