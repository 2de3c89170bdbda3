/*
 * Keeps two millisecond counts, monotonic and wall-clock, which AdvanceMs moves together while
 * SetUtc changes only the second. Dates are converted to and from a count of seconds at the edges,
 * so day, month and year roll over without special cases.
 */
#include "platform/fake/fake_clock.h"

namespace platform {

namespace {

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, which puts the leap day last: January and February count to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The unsigned sum wraps, so adding -3 subtracts: March becomes month 0 and February 11. March 1
  // gives (0 + 2) / 5 + 1 - 1 = day 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out first, so that each year is 365 days long for the division.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

}  // namespace

std::int64_t UtcToEpochSeconds(const UtcTime& t) {
  return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 + t.hour * 3600 +
         t.minute * 60 + t.second;
}

UtcTime EpochSecondsToUtc(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates towards zero, so -1 gives day 0 and rest -1; this turns it into day -1 and
  // rest 86399, which is 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  UtcTime t;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

FakeClock::FakeClock() { SetUtc(UtcTime{2026, 1, 1, 0, 0, 0}); }

void FakeClock::SleepMs(std::uint32_t ms) {
  sleeps_.push_back(ms);
  totalSleptMs_ += ms;
  AdvanceMs(ms);
  if (onSleep) onSleep(ms);
}

void FakeClock::AdvanceMs(std::uint64_t ms) {
  nowMs_ += ms;
  utcEpochMs_ += static_cast<std::int64_t>(ms);
}

UtcTime FakeClock::NowUtc() {
  std::int64_t seconds = utcEpochMs_ / 1000;
  // Rounds down before 1970 too: -1 ms belongs to second -1, not 0.
  if (utcEpochMs_ % 1000 < 0) --seconds;
  return EpochSecondsToUtc(seconds);
}

void FakeClock::SetUtc(const UtcTime& time) { utcEpochMs_ = UtcToEpochSeconds(time) * 1000; }

}  // namespace platform
