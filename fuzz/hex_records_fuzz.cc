// Intel HEX record lines as a firmware plug-in delivers them: one record per
// line, used as they are (blanks inside included).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gleam/image/hex_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    // Only '\n' ends a line: a '\r' stays in the text, and blank lines are kept as empty entries.
    if (data[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  // The last line may lack its newline; "a\n" and "a" both give one line.
  if (!line.empty()) lines.push_back(line);

  std::uint32_t upper = 0;
  for (const std::string& text : lines) {
    const gleam::HexRecord record = gleam::HexRecord::FromText(text, upper);
    if (!record.valid) continue;
    fuzz::Check(record.recordType >= 0 && record.recordType <= 0xFF, "the record type is one byte");
    fuzz::Check(record.loadOffset <= 0xFFFF && record.upperAddress <= 0xFFFF, "addresses are 16-bit fields");
    // A type 4 record sets the upper address half for the records after it, as ParseLines is not
    // used here to carry it; invalid records leave it unchanged.
    if (record.recordType == 4) upper = record.upperAddress;
  }

  const gleam::ParsedImage parsed = gleam::HexFile::ParseLines(lines);
  if (!parsed) {
    // Only empty input gets here: a lone "\n" already makes one empty line, which must parse.
    fuzz::Check(lines.empty(), "a non-empty line list parses");
    fuzz::Check(parsed.Failure() == gleam::HexParseFailure::kNoEntries, "no lines: no entries");
    return 0;
  }
  const gleam::HexFile& image = *parsed;
  fuzz::Check(image.FileName().empty(), "an image of lines has no file name");
  for (std::size_t i = 0; i < image.RegionCount(); ++i) {
    const gleam::HexRecord& region = image.Region(i);
    fuzz::Check(region.Length() % 2 == 0, "every region has an even length");
    if (region.Length() == 0) continue;
    std::vector<std::uint8_t> copy(region.Length());
    // ReadAt stands first so that it runs for every region, into a buffer of exactly the region's
    // length; its result is required to be 0 only for region 0.
    fuzz::Check(image.ReadAt(region.StartAddress(), copy.data(), static_cast<std::int32_t>(copy.size())) == 0 || i > 0,
                "the first region reads back whole");
  }
  return 0;
}
