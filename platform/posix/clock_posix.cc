// The real clock on POSIX systems.
#include <time.h>

#include <cerrno>

#include "platform/posix/posix_services.h"

namespace platform {

namespace {

class PosixClock : public Clock {
 public:
  void SleepMs(std::uint32_t ms) override {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal cuts nanosleep short; sleep on for the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  std::uint64_t MonotonicMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  }

  UtcTime NowUtc() override {
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    return UtcTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
  }
};

}  // namespace

Clock& SystemClock() {
  static PosixClock clock;
  return clock;
}

}  // namespace platform
