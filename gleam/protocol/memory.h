// Verified, chunked access to the touchpad's memory.
#pragma once

#include <cstdint>

#include "gleam/core/protocol_context.h"

class ReportLink;

namespace gleam {

// Reads `length` bytes at `address` in chunks of at most 500, each checked
// (address, length, Fletcher-16) and tried up to ten times. `destination`
// may be null (the exchanges and checks still happen). 0 or -1. `link` is
// the device link to use (the run passes its single link; null fails).
[[nodiscard]] std::int32_t BL_ReadMemory(const ProtocolContext& ctx, ReportLink* link, std::uint8_t reportId,
                                         std::uint32_t address, std::uint16_t length, std::uint8_t* destination);

// Writes `length` bytes at `address` through the run's link, in checksummed
// chunks of at most 500, each tried up to ten times. 0 or -1. `source` may
// be null only with `length` 0; otherwise the call fails before sending.
[[nodiscard]] std::int32_t BL_WriteMemory(const ProtocolContext& ctx, std::uint8_t reportId, std::uint32_t address,
                                          std::uint16_t length, const std::uint8_t* source);

}  // namespace gleam
