// Test helpers: Intel HEX text for images built in tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace gleam::testing {

// One record line with its byte count and checksum, e.g. ":00000001FF".
inline std::string HexRecordLine(std::uint16_t offset, std::uint8_t type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                  static_cast<std::uint8_t>(offset & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  bytes.push_back(static_cast<std::uint8_t>(0x100 - sum));
  std::string line = ":";
  char hex[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

// A run of bytes placed at an absolute address.
struct HexChunk {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

// Record lines for the chunks, in order: an extended linear address record
// whenever the upper 16 bits change, data records of at most 16 bytes that
// never cross a 64 KiB boundary, and an end-of-file record.
inline std::vector<std::string> HexLinesFor(const std::vector<HexChunk>& chunks) {
  std::vector<std::string> lines;
  bool haveUpper = false;
  std::uint32_t upper = 0;
  for (const HexChunk& chunk : chunks) {
    std::size_t i = 0;
    while (i < chunk.bytes.size()) {
      const std::uint32_t a = chunk.address + static_cast<std::uint32_t>(i);
      if (!haveUpper || (a >> 16) != upper) {
        upper = a >> 16;
        haveUpper = true;
        lines.push_back(HexRecordLine(0, 4, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}));
      }
      std::size_t n = chunk.bytes.size() - i;
      if (n > 16) n = 16;
      const std::size_t toBoundary = 0x10000 - (a & 0xFFFF);
      if (n > toBoundary) n = toBoundary;
      std::vector<std::uint8_t> data(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(i),
                                     chunk.bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
      lines.push_back(HexRecordLine(static_cast<std::uint16_t>(a & 0xFFFF), 0, data));
      i += n;
    }
  }
  lines.push_back(":00000001FF");
  return lines;
}

// The same as the text of a .hex file, one record per line.
inline std::string HexTextFor(const std::vector<HexChunk>& chunks) {
  std::string text;
  for (const std::string& line : HexLinesFor(chunks)) text += line + "\n";
  return text;
}

}  // namespace gleam::testing
