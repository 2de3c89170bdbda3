// Entering the bootloader, resetting it, and asking whether it answers.
#pragma once

#include <cstdint>

#include "gleam/protocol/device.h"

namespace gleam {

// Sends the invoke command, disconnects, and searches for the touchpad in 20
// passes (its own IDs first, then the bootloader's), then checks that the
// bootloader answers. 0 or -1.
[[nodiscard]] std::int32_t BL_InvokeBootloader(const Device& dev, std::uint16_t vendorId, std::uint16_t productId);

// Waits one second and sends the reset command. 0 whatever the write did; -1
// only without a device link.
[[nodiscard]] std::int32_t BL_Reset(const Device& dev);

// True when an answer could be read and it carries the bootloader's sentinel.
bool BL_CheckInBootloader(const Device& dev);

}  // namespace gleam
