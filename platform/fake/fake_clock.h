// A virtual clock for tests: sleeping advances virtual time at once, so the
// touchpad's long waits cost nothing and their lengths can be asserted.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace platform {

class FakeClock : public Clock {
 public:
  // Starts at monotonic time 0 and at 2026-01-01 00:00:00 UTC.
  FakeClock();

  void SleepMs(std::uint32_t ms) override;
  std::uint64_t MonotonicMs() override { return nowMs_; }
  UtcTime NowUtc() override;

  // Sets the wall-clock time; later sleeps advance it.
  void SetUtc(const UtcTime& time);
  // Moves time forward without counting it as a sleep (time spent working).
  void AdvanceMs(std::uint64_t ms);

  // Sum of all sleeps, and every sleep in the order requested.
  std::uint64_t totalSleptMs() const { return totalSleptMs_; }
  const std::vector<std::uint32_t>& sleeps() const { return sleeps_; }
  void ClearSleeps() {
    sleeps_.clear();
    totalSleptMs_ = 0;
  }

  // Called after each sleep has advanced the clock (for example to let an
  // emulated device move on while the program waits).
  std::function<void(std::uint32_t ms)> onSleep;

 private:
  std::uint64_t nowMs_ = 0;
  std::uint64_t totalSleptMs_ = 0;
  std::vector<std::uint32_t> sleeps_;
  // Wall-clock time as milliseconds since 1970-01-01 00:00:00 UTC.
  std::int64_t utcEpochMs_ = 0;
};

// Calendar helpers (proleptic Gregorian, UTC, no leap seconds).
std::int64_t UtcToEpochSeconds(const UtcTime& time);
UtcTime EpochSecondsToUtc(std::int64_t seconds);

}  // namespace platform
