// The hexadecimal prompt used for every ID question: one whole line read from
// the console, the default kept on an empty line or at the end of input, the
// question asked again after an invalid entry.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace platform {
class ConsoleInput;
}

namespace gleam {

// Parses `line` as a signed 32-bit hexadecimal number: leading white space,
// an optional sign and an optional "0x"/"0X" prefix, then at least one digit,
// and nothing after the digits (trailing spaces included). False when the
// line is not such a number or does not fit 32 signed bits.
bool ParseHexEntry(const std::string& line, std::int32_t* value);

// Prints `prompt` on `console` and reads lines from `input` until one is
// empty, input ends (both keep `defaultValue`) or one parses. After an
// invalid entry prints "\nInvalid entry. Try again\n" and the prompt again.
// The caller keeps the low 16 or 8 bits of the result as its field needs.
std::int32_t PromptHex(std::ostream& console, platform::ConsoleInput& input, const std::string& prompt,
                       std::int32_t defaultValue);

// "<before>" + value as upper-case hexadecimal padded with '0' to `width`
// digits (0: as few digits as needed) + "<after>", composed on a stream of
// its own so no channel's number format changes.
std::string HexPromptText(const std::string& before, std::uint32_t value, int width, const std::string& after);

}  // namespace gleam
