#include "gleam/driver/access_hint.h"

#include <ostream>

#include "gleam/driver/driver_run.h"
#include "reportlink/report_link.h"

namespace gleam {

std::string AccessHint(const std::string& path) {
#if defined(GLEAM_UDEV_RULE_PATH)
  // The rule tags the touchpad's nodes for uaccess (the user at the seat) and
  // gives them to the group plugdev (a user logged in from elsewhere).
  return "permission denied on " + path +
         ": install the udev rule " GLEAM_UDEV_RULE_PATH
         " (access for the user at the local seat, through uaccess, and for members of the plugdev group, e.g. over "
         "SSH), or run as root";
#else
  (void)path;
  return {};
#endif
}

void HintAtDeniedAccess(DriverRun& run) {
  if (run.notices.accessHintGiven || !run.link) return;
  const std::string path = run.link->AccessDeniedPath();
  if (path.empty()) return;
  const std::string line = AccessHint(path);
  if (line.empty()) return;
  run.notices.accessHintGiven = true;
  if (!run.program().empty()) run.out.errors() << run.program() << ": ";
  run.out.errors() << line << std::endl;
}

}  // namespace gleam
