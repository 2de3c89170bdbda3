/*
 * Checks the virtual clock's bookkeeping of sleeps, then its calendar at the boundaries where
 * carrying can go wrong.
 */
#include "platform/fake/fake_clock.h"

#include <gtest/gtest.h>

#include <array>

namespace platform {
namespace {

// The 5 ms from AdvanceMs show in the monotonic time, 40000 + 5 + 250 = 40255, but not in the
// slept total, the list or the hook count.
TEST(FakeClockTest, SleepsAdvanceTimeAndAreRecorded) {
  FakeClock clock;
  int hooks = 0;
  clock.onSleep = [&](std::uint32_t) { ++hooks; };
  clock.SleepMs(40000);
  clock.AdvanceMs(5);
  clock.SleepMs(250);
  EXPECT_EQ(clock.MonotonicMs(), 40255u);
  EXPECT_EQ(clock.totalSleptMs(), 40250u);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{40000, 250}));
  EXPECT_EQ(hooks, 2);
}

TEST(FakeClockTest, UtcAdvancesAcrossDayMonthAndYear) {
  FakeClock clock;
  clock.SetUtc({2024, 2, 28, 23, 59, 59});
  clock.SleepMs(1000);
  UtcTime t = clock.NowUtc();
  EXPECT_EQ((std::array<int, 6>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
            (std::array<int, 6>{2024, 2, 29, 0, 0, 0}));  // leap day
  clock.SetUtc({2025, 12, 31, 23, 59, 58});
  // 58.000 s plus 999 ms is 58.999 and still reads 58; the next 1001 ms reach 60.000, which is
  // midnight of the new year.
  clock.SleepMs(999);
  EXPECT_EQ(clock.NowUtc().second, 58);  // whole seconds only
  clock.SleepMs(1001);
  t = clock.NowUtc();
  EXPECT_EQ((std::array<int, 6>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
            (std::array<int, 6>{2026, 1, 1, 0, 0, 0}));
}

TEST(FakeClockTest, CalendarRoundTrip) {
  // The epoch itself, the leap day 2000-02-29, the last second of 2099 and the second before the
  // epoch.
  for (std::int64_t s : {std::int64_t{0}, std::int64_t{951782400}, std::int64_t{4102444799}, std::int64_t{-1}}) {
    EXPECT_EQ(UtcToEpochSeconds(EpochSecondsToUtc(s)), s);
  }
  UtcTime epoch = EpochSecondsToUtc(0);
  EXPECT_EQ(epoch.year, 1970);
  EXPECT_EQ(epoch.month, 1);
  EXPECT_EQ(epoch.day, 1);
}

}  // namespace
}  // namespace platform
