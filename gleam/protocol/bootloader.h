// Entering the bootloader, resetting it, and asking whether it answers.
#pragma once

#include <cstdint>

#include "gleam/core/protocol_context.h"

class ReportLink;

namespace gleam {

// Sends the invoke command, disconnects, and searches for the touchpad in 20
// passes (its own IDs first, then the bootloader's), then checks that the
// bootloader answers. 0 or -1.
[[nodiscard]] std::int32_t BL_InvokeBootloader(const ProtocolContext& ctx, std::uint8_t reportId,
                                               std::uint16_t vendorId, std::uint16_t productId);

// Waits one second and sends the reset command. 0 whatever the write did; -1
// only without a device link.
[[nodiscard]] std::int32_t BL_Reset(const ProtocolContext& ctx, std::uint8_t reportId);

// True when an answer could be read and it carries the bootloader's sentinel.
bool BL_CheckInBootloader(const ProtocolContext& ctx, ReportLink* link, std::uint8_t reportId);

}  // namespace gleam
