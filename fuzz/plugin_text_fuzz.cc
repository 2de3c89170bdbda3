// Text a firmware plug-in delivers (firmware lines, instruction lines):
// split into lines at CR and LF.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gleam/image/hex_file.h"
#include "gleam/plugins/firmware_plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = gleam::SplitTextLines(text);
  std::string joined;
  for (const std::string& line : lines) {
    fuzz::Check(!line.empty(), "no empty line");
    fuzz::Check(line.find_first_of("\r\n") == std::string::npos, "no line end inside a line");
    joined += line;
  }
  std::string expected;
  for (char c : text) {
    if (c != '\r' && c != '\n') expected += c;
  }
  fuzz::Check(joined == expected, "every other character is kept, in order");
  // The lines as the firmware of a plug-in.
  const gleam::ParsedImage parsed = gleam::HexFile::ParseLines(lines);
  fuzz::Check(static_cast<bool>(parsed) || lines.empty(), "plug-in lines parse unless there are none");
  return 0;
}
