#include "gleam/plugins/firmware_plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gleam {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitTextLinesTest, Table) {
  const struct {
    const char* label;
    std::string text;
    Lines lines;
  } cases[] = {
      {"empty", "", {}},
      {"only line ends", "\r\n\r\n\n\r", {}},
      {"one line without an end", "abc", {"abc"}},
      {"CR LF at start, doubled between, at the end", "\r\n:A\r\n\r\n:B\r\n", {":A", ":B"}},
      {"bare LF", "a\nb\n", {"a", "b"}},
      {"bare CR", "a\rb", {"a", "b"}},
      {"LF CR counts as two line ends", "a\n\rb", {"a", "b"}},
      {"blanks are kept", "  a b \r\n \r\n", {"  a b ", " "}},
      {"tabs are kept", "\ta\t", {"\ta\t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SplitTextLines(c.text), c.lines);
  }
}

TEST(ParseConfigInstructionTest, Table) {
  const struct {
    const char* line;
    std::uint32_t destination;
    std::uint32_t source;
    char kind;
    std::uint16_t value;
  } cases[] = {
      {"0x0800FC00,0x0800FC00,C,0x1E0 # compensation table", 0x0800FC00u, 0x0800FC00u, 'c', 0x01E0},
      {"100,0x20,s,0xFF", 100, 0x20, 's', 0x00FF},
      // Only the low 16 bits of the value are kept.
      {"1,2,s,0x1FFFF", 1, 2, 's', 0xFFFF},
      {"1,2,s,65537", 1, 2, 's', 1},
      {"1,2,c,0x12345678", 1, 2, 'c', 0x5678},
      // Too large for 32 bits.
      {"4294967296,0x100000000,c,1", 0xFFFFFFFFu, 0xFFFFFFFFu, 'c', 1},
      {"4294967295,0xFFFFFFFF,c,99999999999", 0xFFFFFFFFu, 0xFFFFFFFFu, 'c', 0xFFFF},
      // Hexadecimal is read from after the first "x", wherever it is.
      {"abx10,x1f,c,1", 0x10, 0x1F, 'c', 1},
      {"0x,0xg,c,0x", 0, 0, 'c', 0},
      // Upper case is lowered before reading: "0X" and hex letters work.
      {"0X1F,0XAB,S,0XCD", 0x1F, 0xAB, 's', 0xCD},
      // Decimal stops at the first non-digit; leading white space is skipped.
      {"  12ab, \t7 ,c, 3 4", 12, 7, 'c', 3},
      {"12a,b,c,d", 12, 0, 'c', 0},
      // A blank before the kind becomes the kind; an empty kind stays zero.
      {"1,2, s,3", 1, 2, ' ', 3},
      {"1,2,,3", 1, 2, 0, 3},
      // Empty fields between commas count.
      {",,c,5", 0, 0, 'c', 5},
      // Missing fields stay zero; fields after the fourth are ignored.
      {"7", 7, 0, 0, 0},
      {"7,8", 7, 8, 0, 0},
      {"7,8,c", 7, 8, 'c', 0},
      {"7,8,c,9,10,11", 7, 8, 'c', 9},
      {"7,8,c,", 7, 8, 'c', 0},
      // Comments and blank lines give an all-zero instruction.
      {"# only a comment", 0, 0, 0, 0},
      {"   ", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"1,2#,c,3", 1, 2, 0, 0},
      // No sign is taken.
      {"-1,+2,c,-3", 0, 0, 'c', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ConfigInstruction i = ParseConfigInstruction(c.line);
    EXPECT_EQ(i.destinationAddress, c.destination);
    EXPECT_EQ(i.sourceAddress, c.source);
    EXPECT_EQ(i.kind, c.kind);
    EXPECT_EQ(i.value, c.value);
  }
}

}  // namespace
}  // namespace gleam
