/*
 * Writes memory regions as Intel HEX text. ToIntelHex cuts each region into records and tracks the
 * upper address half, while AppendRecord formats one record and its checksum.
 */
#include "sim/intel_hex.h"

#include <cstdio>

namespace sim {
namespace {

void AppendRecord(std::string& out, std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                  std::size_t count) {
  std::uint8_t sum = static_cast<std::uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
  char text[16];
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(count), static_cast<unsigned>(address),
                static_cast<unsigned>(type));
  out += text;
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(data[i]));
    out += text;
    sum = static_cast<std::uint8_t>(sum + data[i]);
  }
  // The checksum makes all record bytes add up to 0 modulo 256: for 02 0000 04 0001 the sum is 07,
  // so F9 is written.
  std::snprintf(text, sizeof text, "%02X\n", static_cast<unsigned>(static_cast<std::uint8_t>(0x100 - sum)));
  out += text;
}

}  // namespace

std::string ToIntelHex(const std::vector<ImageRegion>& regions) {
  std::string out;
  bool haveUpper = false;
  std::uint32_t upper = 0;
  for (const ImageRegion& region : regions) {
    std::size_t offset = 0;
    while (offset < region.data.size()) {
      std::uint32_t address = static_cast<std::uint32_t>(region.start + offset);
      // The flag forces a record even when the first upper half is 0. The value carries over
      // between regions.
      if (!haveUpper || (address >> 16) != upper) {
        upper = address >> 16;
        haveUpper = true;
        std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
        AppendRecord(out, 0x04, 0, value, 2);
      }
      std::size_t count = region.data.size() - offset;
      if (count > 16) count = 16;
      // At 0xFFF8 with 16 bytes left, this yields 8 bytes now and 8 after a new address record.
      std::size_t toBoundary = 0x10000 - (address & 0xFFFF);
      if (count > toBoundary) count = toBoundary;
      AppendRecord(out, 0x00, static_cast<std::uint16_t>(address & 0xFFFF), region.data.data() + offset, count);
      offset += count;
    }
  }
  out += ":00000001FF\n";
  return out;
}

}  // namespace sim
