// A link clock (reportlink/link_clock.h) on one of the program's clocks
// (platform::Clock): how the library gives its default links the system
// clock, and how the programs and tests of this tree give a link theirs, the
// virtual clock among them, whose waits stay virtual and countable.
//
// A header of this tree only, never installed: the installed headers name
// nothing of platform/. It lives in reportlink/ and not in platform/ because
// ReportLink is built on platform/ (it links it); platform/ knows nothing of
// the libraries above it.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "reportlink/link_clock.h"

namespace reportlink {

class PlatformLinkClock final : public LinkClock {
 public:
  // `clock` must outlive this object; this object must outlive every link
  // given it (a link keeps a pointer to its clock).
  explicit PlatformLinkClock(platform::Clock& clock) : clock_(&clock) {}

  void SleepMs(std::uint32_t ms) override { clock_->SleepMs(ms); }
  std::uint64_t MonotonicMs() override { return clock_->MonotonicMs(); }
  UtcTime NowUtc() override {
    const platform::UtcTime t = clock_->NowUtc();
    UtcTime time;
    time.year = t.year;
    time.month = t.month;
    time.day = t.day;
    time.hour = t.hour;
    time.minute = t.minute;
    time.second = t.second;
    return time;
  }

 private:
  platform::Clock* clock_;
};

}  // namespace reportlink
