#include "gleam/driver/hex_prompt.h"

#include <iomanip>
#include <sstream>

#include "gleam/core/hex_digit.h"
#include "platform/console_input.h"

namespace gleam {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool ParseHexEntry(const std::string& line, std::int32_t* value) {
  std::size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  // "0x" counts as a prefix only when a digit follows; otherwise the "0" is
  // the number and the "x" a trailing character.
  if (i + 2 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X') &&
      HexDigit(line[i + 2]) >= 0) {
    i += 2;
  }
  if (i >= line.size() || HexDigit(line[i]) < 0) return false;
  // Magnitude limit: 0x7FFFFFFF, or 0x80000000 for a negative number.
  const std::uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  std::uint64_t magnitude = 0;
  for (; i < line.size(); ++i) {
    const int d = HexDigit(line[i]);
    if (d < 0) return false;  // trailing characters: the whole line must be the number
    magnitude = magnitude * 16 + static_cast<std::uint64_t>(d);
    if (magnitude > limit) return false;
  }
  const std::int64_t signedValue =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  *value = static_cast<std::int32_t>(signedValue);
  return true;
}

std::int32_t PromptHex(std::ostream& console, platform::ConsoleInput& input, const std::string& prompt,
                       std::int32_t defaultValue) {
  console << prompt << std::flush;
  for (;;) {
    std::string line;
    if (!input.ReadLine(&line) || line.empty()) return defaultValue;
    std::int32_t value = 0;
    if (ParseHexEntry(line, &value)) return value;
    console << "\nInvalid entry. Try again\n" << prompt << std::flush;
  }
}

std::string HexPromptText(const std::string& before, std::uint32_t value, int width, const std::string& after) {
  std::ostringstream text;
  text << before << std::hex << std::uppercase << std::setfill('0');
  if (width > 0) text << std::setw(width);
  text << value << after;
  return text.str();
}

}  // namespace gleam
