// Where the state folder lives on Linux.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/state_folder.h"

namespace platform {

std::string StateFolderPath() {
  const char* override = std::getenv("GLEAM_STATE_DIR");
  if (override != nullptr && *override != '\0') return override;
  if (geteuid() == 0) return "/var/lib/gleam";
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is not used: it would depend on the current folder.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/gleam";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/gleam";
  return "";
}

}  // namespace platform
