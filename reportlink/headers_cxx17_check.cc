// The installed headers as a user's program sees them: on their own, as
// C++17, with pedantic warnings (and, on Windows, the dllimport side of
// REPORTLINK_API). Compiled only; nothing runs.
#include "reportlink/export.h"
#include "reportlink/hid_backend.h"
#include "reportlink/report_link.h"

#if __cplusplus != 201703L
#error "this check must be compiled as C++17"
#endif

namespace {

[[maybe_unused]] bool SameCapabilities(const reportlink::Capabilities& a, const reportlink::Capabilities& b) {
  return a == b && !(a != b);
}

}  // namespace
