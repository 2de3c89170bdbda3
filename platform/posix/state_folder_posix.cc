// Where the state folder lives on Linux.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

// Makes one folder with exactly `mode`: mkdir's mode is cut by the umask,
// which may as well be 000 (everyone could write) as 077.
bool MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0) {
    if (errno != EEXIST) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return chmod(path.c_str(), mode) == 0;
}

}  // namespace

bool CreatePrivateFolder(const std::string& given) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  // Missing parents first, each readable by all and writable by its owner
  // only: a parent others could write would let them swap the folder.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (parent.empty() || parent.back() == '/') continue;
    struct stat st;
    if (stat(parent.c_str(), &st) == 0) continue;
    if (!MakeFolder(parent, 0755)) return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return MakeFolder(path, 0700);
}

}  // namespace platform
