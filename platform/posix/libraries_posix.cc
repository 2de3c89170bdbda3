// Shared libraries through dlopen, always with a full path.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/libraries.h"

namespace platform {

namespace {

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) return "";
  return std::string(folder) + "/" + path;
}

class PosixLibraries : public Libraries {
 public:
  LibraryHandle Load(const std::string& path) override {
    const std::string full = AbsolutePath(path);
    // An empty path would give the program itself; a path with a '/' is never
    // searched for on the library path.
    if (full.empty()) return nullptr;
    return dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  }

  void* Find(LibraryHandle library, const char* name) override {
    dlerror();
    void* symbol = dlsym(library, name);
    // dlsym has no error number of its own: a missing symbol reads as ENOENT
    // through LastErrorValue, so the report does not show a stale errno.
    if (symbol == nullptr) errno = ENOENT;
    return symbol;
  }

  void Unload(LibraryHandle library) override {
    if (library != nullptr) dlclose(library);
  }
};

}  // namespace

std::unique_ptr<Libraries> CreateSystemLibraries() { return std::make_unique<PosixLibraries>(); }

// The programs' libraries are found through their RPATH and the system's
// library folders; nothing to limit.
void LimitLibrarySearchToSystemFolder() {}

}  // namespace platform
