#include <gtest/gtest.h>

#include "platform/services.h"

namespace platform {
namespace {

// The real clock, without waiting: monotonic time never goes back and the
// UTC date is a real one.
TEST(SystemClockTest, MonotonicAndUtc) {
  Clock& clock = SystemClock();
  const std::uint64_t a = clock.MonotonicMs();
  clock.SleepMs(0);
  const std::uint64_t b = clock.MonotonicMs();
  EXPECT_LE(a, b);
  const UtcTime now = clock.NowUtc();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  EXPECT_LE(now.second, 60);
}

}  // namespace
}  // namespace platform
