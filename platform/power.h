// System power status with the meanings of the Windows SYSTEM_POWER_STATUS fields.
#pragma once

#include <cstdint>

namespace platform {

struct PowerStatus {
  // 0 offline, 1 online, 255 unknown.
  std::uint8_t acLineStatus = 255;
  // Bits: 1 high (>66 %), 2 low (<33 %), 4 critical (<5 %), 8 charging,
  // 128 no system battery; 255 unknown; 0 a discharging battery between 33 and 66 %.
  std::uint8_t batteryFlag = 255;
  // Remaining battery life in seconds; 0xFFFFFFFF when unknown.
  std::uint32_t batteryLifeTime = 0xFFFFFFFFu;
};

class Power {
 public:
  virtual ~Power() = default;
  // False when the status cannot be queried at all.
  virtual bool Query(PowerStatus* status) = 0;
};

}  // namespace platform
