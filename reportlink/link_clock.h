// The clock a ReportLink waits and stamps its capture with. The default link
// uses the system's; a program (or a test, in virtual time) can give a link
// its own through the second constructor of ReportLink.
#pragma once

#include <cstdint>

#include "reportlink/export.h"

namespace reportlink {

// A date and time in UTC, as the capture's session line writes it.
struct UtcTime {
  int year = 0;    // e.g. 2026
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..60
};

class REPORTLINK_API LinkClock {
 public:
  virtual ~LinkClock();
  // Blocks the calling thread for `ms` milliseconds: Reconnect's waits for
  // the device to leave the bus and come back.
  virtual void SleepMs(std::uint32_t ms) = 0;
  // Milliseconds since an arbitrary fixed origin, never going backwards: the
  // time of each capture line.
  virtual std::uint64_t MonotonicMs() = 0;
  // The current date and time: the capture's session line.
  virtual UtcTime NowUtc() = 0;
};

}  // namespace reportlink
