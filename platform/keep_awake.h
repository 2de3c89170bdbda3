// Keeps the machine from sleeping while the touchpad is being flashed.
#pragma once

#include <cstdint>

namespace platform {

// Execution-state flags, with the values of the Windows API.
inline constexpr std::uint32_t kEsContinuous = 0x80000000u;
inline constexpr std::uint32_t kEsSystemRequired = 0x00000001u;
inline constexpr std::uint32_t kEsDisplayRequired = 0x00000002u;
inline constexpr std::uint32_t kEsAwayModeRequired = 0x00000040u;

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // Requests the execution state `flags`. kEsContinuous alone lifts an
  // earlier request. False when the request was refused.
  virtual bool Request(std::uint32_t flags) = 0;
};

}  // namespace platform
