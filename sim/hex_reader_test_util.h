// A tiny Intel HEX reader for the emulator's tests, written apart from any
// other HEX code: strict (every line must be a record with a good checksum
// and a byte count that matches), records of types 00, 01 and 04 only.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/hex_digit.h"

namespace sim::testing {

// `ok` becomes true only when the whole text was read and closed by an end record. After an error,
// `bytes` and the counters keep what was read up to that point, so check `ok` before using them.
struct HexRead {
  bool ok = false;
  std::string error;
  std::map<std::uint32_t, std::uint8_t> bytes;  // address -> byte
  std::size_t dataRecords = 0;
  std::size_t addressRecords = 0;
  std::size_t longestRecord = 0;
  bool endSeenLast = false;
};

// Reads line by line and stops at the first problem, naming it in `error`. `upper` holds the high
// 16 address bits from the latest type 04 record and applies to the data records after it; it
// starts at 0.
inline HexRead ReadIntelHex(const std::string& text) {
  HexRead result;
  std::istringstream in(text);
  std::string line;
  std::uint32_t upper = 0;
  bool ended = false;
  auto nibble = [](char c) -> int { return c >= 'a' && c <= 'f' ? -1 : HexDigit(c); };  // upper case only
  while (std::getline(in, line)) {
    if (ended) {
      result.error = "text after the end record";
      return result;
    }
    // The shortest record is a colon and five bytes (count, two address bytes, type, checksum), so
    // 1 + 5 * 2 = 11 characters. This makes b[0] to b[3] valid below, and the even digit count
    // keeps line[i + 1] in range. A carriage return at the end makes the count odd and is refused.
    if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0) {
      result.error = "not a record: " + line;
      return result;
    }
    std::vector<std::uint8_t> b;
    for (std::size_t i = 1; i < line.size(); i += 2) {
      int high = nibble(line[i]), low = nibble(line[i + 1]);
      if (high < 0 || low < 0) {
        result.error = "bad digit: " + line;
        return result;
      }
      b.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    std::uint8_t sum = 0;
    for (std::uint8_t x : b) sum = static_cast<std::uint8_t>(sum + x);
    // The checksum byte brings the sum of all bytes to 0 modulo 256: in ":00000001FF", 1 + 255 =
    // 256. The count covers the data only, so the other five bytes are added before comparing.
    if (sum != 0 || b[0] + 5u != b.size()) {
      result.error = "bad checksum or count: " + line;
      return result;
    }
    std::uint32_t offset = (b[1] << 8) | b[2];
    switch (b[3]) {
      case 0x00:
        for (std::size_t i = 0; i < b[0]; ++i) {
          std::uint32_t address = (upper << 16) + offset + static_cast<std::uint32_t>(i);
          if (result.bytes.count(address)) {
            result.error = "address written twice";
            return result;
          }
          result.bytes[address] = b[4 + i];
        }
        ++result.dataRecords;
        if (b[0] > result.longestRecord) result.longestRecord = b[0];
        // Ending exactly on the boundary is allowed: 16 bytes at 0xFFF0 give 0x10000 and pass, 17
        // bytes fail.
        if (offset + b[0] > 0x10000) {
          result.error = "record crosses a 64 KiB boundary";
          return result;
        }
        break;
      case 0x01:
        if (line != ":00000001FF") {
          result.error = "odd end record";
          return result;
        }
        ended = true;
        break;
      case 0x04:
        // b[4] and b[5] are both data bytes only when the count is 2.
        if (b[0] != 2) {
          result.error = "bad address record";
          return result;
        }
        upper = (b[4] << 8) | b[5];
        ++result.addressRecords;
        break;
      default: result.error = "unexpected record type"; return result;
    }
  }
  result.endSeenLast = ended;
  result.ok = ended;
  if (!ended) result.error = "no end record";
  return result;
}

// Contiguous runs of the bytes read, in address order.
struct HexRun {
  std::uint32_t start;
  std::vector<std::uint8_t> data;
};

// Relies on the map's ascending order. A new run starts when the address is not the one just after
// the last run: 0x10, 0x11, 0x20 give a run of two bytes at 0x10 and a run of one at 0x20.
inline std::vector<HexRun> Runs(const HexRead& read) {
  std::vector<HexRun> runs;
  for (const auto& [address, value] : read.bytes) {
    if (runs.empty() || runs.back().start + runs.back().data.size() != address) runs.push_back(HexRun{address, {}});
    runs.back().data.push_back(value);
  }
  return runs;
}

}  // namespace sim::testing
