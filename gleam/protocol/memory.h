// Verified, chunked access to the touchpad's memory.
#pragma once

#include <cstdint>

#include "gleam/protocol/device.h"

namespace gleam {

// Reads `length` bytes at `address` in chunks of at most 500, each checked
// (address, length, Fletcher-16) and tried up to ten times. `destination`
// may be null (the exchanges and checks still happen). 0 or -1 (also
// without a device link).
[[nodiscard]] std::int32_t BL_ReadMemory(const Device& dev, std::uint32_t address, std::uint16_t length,
                                         std::uint8_t* destination);

// Writes `length` bytes at `address` through the run's link, in checksummed
// chunks of at most 500, each tried up to ten times. 0 or -1. `source` may
// be null only with `length` 0; otherwise the call fails before sending.
[[nodiscard]] std::int32_t BL_WriteMemory(const Device& dev, std::uint32_t address, std::uint16_t length,
                                          const std::uint8_t* source);

}  // namespace gleam
