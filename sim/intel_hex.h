// Intel HEX output for the emulator's flash dumps and the sample images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ImageRegion {
  std::uint32_t start = 0;
  std::vector<std::uint8_t> data;
};

// Regions in list order as Intel HEX text: an extended linear address record
// (type 04) before the first record and whenever the upper 16 address bits
// change (also inside a region that crosses a 64 KiB boundary), data records
// of at most 16 bytes that never cross a 64 KiB boundary, and the end record
// :00000001FF. Lines end with "\n"; hex digits are upper case.
std::string ToIntelHex(const std::vector<ImageRegion>& regions);

}  // namespace sim
