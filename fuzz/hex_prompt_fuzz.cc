// Entries at the hexadecimal ID prompts: one line parsed alone, and the
// whole input as a console script that the prompt reads until it gets a
// valid entry, an empty line or the end of input.
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "gleam/core/channels.h"
#include "gleam/driver/hex_prompt.h"
#include "platform/fake/fake_console_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::int32_t value = 0;
  if (gleam::ParseHexEntry(text, &value)) {
    fuzz::Check(!text.empty() && !std::isspace(static_cast<unsigned char>(text.back())),
                "trailing blanks make an entry invalid");
  }
  gleam::NullBuffer sink;
  std::ostream console(&sink);
  platform::FakeConsoleInput input(text);
  gleam::PromptHex(console, input, "Enter Vendor ID (hex, default:0x1234): ", 0x1234);
  fuzz::Check(input.lineReads() <= static_cast<int>(size) + 1, "one read per line at most");
  return 0;
}
