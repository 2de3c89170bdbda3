/*
 * Builds Intel HEX text from a fixed-seed byte pattern, so equal arguments give identical output.
 * MakeBenchHex walks the records in the chosen order and appends each through PutRecord, which
 * sends its bytes through PutByte to gather the checksum; PutUpper goes first whenever the upper
 * 16 address bits change.
 */
#include "bench/bench_images.h"

#include <algorithm>
#include <vector>

namespace bench {
namespace {

constexpr std::uint32_t kBase = 0x08000000;
constexpr char kDigits[] = "0123456789ABCDEF";

void PutByte(std::string& out, std::uint8_t b, std::uint8_t& sum) {
  out += kDigits[b >> 4];
  out += kDigits[b & 0x0F];
  sum = static_cast<std::uint8_t>(sum + b);
}

// A record line with its checksum; `data` bytes come from the pattern.
void PutRecord(std::string& out, std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t n) {
  std::uint8_t sum = 0;
  out += ':';
  PutByte(out, static_cast<std::uint8_t>(n), sum);
  PutByte(out, static_cast<std::uint8_t>(offset >> 8), sum);
  PutByte(out, static_cast<std::uint8_t>(offset), sum);
  PutByte(out, type, sum);
  for (std::size_t i = 0; i < n; ++i) PutByte(out, data[i], sum);
  std::uint8_t ignored = 0;
  // Two's complement of the sum, so that the record's bytes add up to 0 modulo 256: 02 00 00 04 08
  // 00 sums to 0x0E and gives F2.
  PutByte(out, static_cast<std::uint8_t>(0x100 - sum), ignored);
  out += "\r\n";
}

void PutUpper(std::string& out, std::uint32_t address) {
  const std::uint8_t upper[2] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)};
  PutRecord(out, 4, 0, upper, 2);
}

}  // namespace

std::string MakeBenchHex(std::uint64_t bytes, RecordOrder order) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
  std::uint32_t x = 0x12345678;
  for (auto& b : data) {  // code-like bytes, no runs
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(bytes / 16 * 44 + bytes / 65536 * 17 + 64));
  const std::size_t records = static_cast<std::size_t>((bytes + 15) / 16);
  // No 16-bit value equals this, so the first data record gets an address record too.
  std::uint32_t upper = 0xFFFFFFFF;
  for (std::size_t k = 0; k < records; ++k) {
    const std::size_t r = order == RecordOrder::kInOrder ? k : records - 1 - k;
    const std::uint32_t address = kBase + static_cast<std::uint32_t>(r * 16);
    if ((address >> 16) != upper) {
      upper = address >> 16;
      PutUpper(out, address);
    }
    // Only the highest record can be short: 40 bytes make 3 records, the last with 8 bytes, which
    // reverse order writes first.
    const std::size_t n = std::min<std::size_t>(16, data.size() - r * 16);
    PutRecord(out, 0, static_cast<std::uint16_t>(address), data.data() + r * 16, n);
  }
  out += ":00000001FF\r\n";
  return out;
}

const char* OrderName(RecordOrder order) { return order == RecordOrder::kInOrder ? "in order" : "reverse"; }

}  // namespace bench
