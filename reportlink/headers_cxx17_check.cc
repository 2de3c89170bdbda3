// The installed headers as a user's program sees them: on their own, as
// C++17, with pedantic warnings (and, on Windows, the dllimport side of
// REPORTLINK_API). Compiled only; nothing runs.
#include "reportlink/export.h"
#include "reportlink/hid_backend.h"
#include "reportlink/link_clock.h"
#include "reportlink/report_link.h"

#if __cplusplus != 201703L
#error "this check must be compiled as C++17"
#endif

namespace {

[[maybe_unused]] bool SameCapabilities(const reportlink::Capabilities& a, const reportlink::Capabilities& b) {
  return a == b && !(a != b);
}

// A user's own clock: everything the second constructor of ReportLink takes
// is declared in the installed headers.
class UserClock : public reportlink::LinkClock {
 public:
  void SleepMs(std::uint32_t ms) override { now_ += ms; }
  std::uint64_t MonotonicMs() override { return now_; }
  reportlink::UtcTime NowUtc() override { return reportlink::UtcTime{}; }

 private:
  std::uint64_t now_ = 0;
};

[[maybe_unused]] std::int32_t ReconnectInUserTime(reportlink::HidBackend& backend) {
  UserClock clock;
  ReportLink link(backend, clock);
  return link.Reconnect();
}

}  // namespace
