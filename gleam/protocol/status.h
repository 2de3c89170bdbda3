// The status block at the start of every answer, the device's last error and
// the names of its error codes.
#pragma once

#include <cstdint>

#include "gleam/protocol/device.h"

namespace gleam {

inline constexpr std::uint16_t kSentinelBootloader = 0x5AC3;  // bytes 0x5A, 0xC3
inline constexpr std::uint16_t kSentinelFirmware = 0xC35A;    // bytes 0xC3, 0x5A

struct BootloaderStatus {
  std::uint16_t sentinel = 0;
  std::uint8_t version = 0;
  std::uint8_t lastError = 0;
  std::uint8_t flags = 0;
};

// Name of a device error code: NV_err_none .. NV_err_chksum_mismatch for
// 0..12, a name outside the table for anything else.
const char* DeviceErrorName(std::uint32_t code);

// 1: the bootloader answers; 0: the running firmware answers or the sentinel
// is invalid (version stored in both cases); -1: no answer in 100 attempts;
// -2: no device link yet (nothing sent or printed).
[[nodiscard]] std::int32_t BL_GetStatus(const Device& dev, std::int32_t* version);

// 0..255: the answer's last error; -2: invalid sentinel; -1: no answer in 100
// attempts or no device link.
[[nodiscard]] std::int32_t BL_GetLastError(const Device& dev);

}  // namespace gleam
