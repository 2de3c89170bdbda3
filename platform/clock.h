// Time: every wait of the program goes through a Clock, so tests can run the
// touchpad's forty-second timeouts on a virtual clock.
#pragma once

#include <cstdint>

namespace platform {

struct UtcTime {
  int year = 0;    // e.g. 2026
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..60
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Blocks the calling thread for `ms` milliseconds (virtual clocks just advance).
  virtual void SleepMs(std::uint32_t ms) = 0;
  // Milliseconds since an arbitrary fixed origin; never goes backwards.
  virtual std::uint64_t MonotonicMs() = 0;
  // The current date and time in UTC.
  virtual UtcTime NowUtc() = 0;
};

}  // namespace platform
