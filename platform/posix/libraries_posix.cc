// Shared libraries through dlopen. A plug-in file is opened and checked
// first, and the system loads that very open file through its descriptor's
// name under /proc/self/fd: a name swapped after the check (another file, a
// symbolic link) is never what gets loaded. A library's constructors run
// inside dlopen, so there is no checking after the load.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/libraries.h"
#include "platform/posix/outside_file.h"

namespace platform {

namespace {

LibraryHandle Refuse(LoadRefusal why, const std::string& words, LoadRefusal* refusal, std::string* reason) {
  if (refusal != nullptr) *refusal = why;
  if (reason != nullptr) *reason = words;
  return nullptr;
}

class PosixLibraries : public Libraries {
 public:
  explicit PosixLibraries(std::string procFdFolder) : procFdFolder_(std::move(procFdFolder)) {}

  LibraryHandle Load(const std::string& path, LoadRefusal* refusal, std::string* reason) override {
    // An empty name would give the program itself.
    if (path.empty()) {
      errno = ENOENT;
      return Refuse(LoadRefusal::kCannotLoad, std::strerror(ENOENT), refusal, reason);
    }
    posix::OutsideFile file;
    ReadRefusal why = ReadRefusal::kNone;
    std::string words;
    if (!file.Open(AT_FDCWD, path, O_RDONLY, posix::FinalLink::kRefuse, &why, &words)) {
      return Refuse(why == ReadRefusal::kNotRegularFile ? LoadRefusal::kNotRegularFile : LoadRefusal::kCannotLoad,
                    words, refusal, reason);
    }
    const std::string writer = posix::UntrustedWriter(file.stat(), /*sudoUserToo=*/true);
    if (!writer.empty()) return Refuse(LoadRefusal::kUntrusted, writer, refusal, reason);

    // The descriptor's name must lead to the file that was checked.
    const std::string name = procFdFolder_ + "/" + std::to_string(file.fd());
    struct stat seen;
    if (stat(name.c_str(), &seen) != 0) {
      const int code = errno;
      if (code == ENOENT || code == ENOTDIR) {
        return Refuse(LoadRefusal::kCannotVerify,
                      procFdFolder_ +
                          " is not there: without /proc a plug-in cannot be loaded as the very file "
                          "that was checked (mount /proc)",
                      refusal, reason);
      }
      return Refuse(LoadRefusal::kCannotVerify, "cannot look at " + name + ": " + std::strerror(code), refusal, reason);
    }
    if (seen.st_dev != file.stat().st_dev || seen.st_ino != file.stat().st_ino) {
      return Refuse(LoadRefusal::kCannotVerify, name + " is not the file that was checked", refusal, reason);
    }

    // Flags as for any plug-in: all symbols bound now, none shared with
    // later libraries.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* message = dlerror();
      return Refuse(LoadRefusal::kCannotLoad, message != nullptr ? message : "the system cannot load it", refusal,
                    reason);
    }
    // The descriptor stays open while the library is loaded: the system
    // knows a loaded library by the name it was loaded as, and a number
    // given out again would have a later plug-in answered with this one.
    open_.emplace(library, file.Release());
    if (refusal != nullptr) *refusal = LoadRefusal::kNone;
    return library;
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
    if (library == nullptr) return;
    dlclose(library);
    const auto it = open_.find(library);
    if (it == open_.end()) return;
    const int fd = it->second;
    open_.erase(it);
    // A library that stays loaded after dlclose (one marked not to be
    // unloaded, say) keeps its name, and with it the descriptor's number,
    // for the rest of the process.
    const std::string name = procFdFolder_ + "/" + std::to_string(fd);
    void* resident = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (resident != nullptr) {
      dlclose(resident);
      return;
    }
    close(fd);
  }

 private:
  std::string procFdFolder_;
  // Each loaded library's descriptor (a library loaded twice, twice). A
  // library never unloaded keeps its descriptor after the loader is gone,
  // as it keeps its name.
  std::multimap<LibraryHandle, int> open_;
};

}  // namespace

std::unique_ptr<Libraries> CreateSystemLibraries() { return CreateSystemLibraries("/proc/self/fd"); }

std::unique_ptr<Libraries> CreateSystemLibraries(const std::string& procFdFolder) {
  return std::make_unique<PosixLibraries>(procFdFolder);
}

// The programs' libraries are found through their RPATH and the system's
// library folders; nothing to limit.
void LimitLibrarySearchToSystemFolder() {}

}  // namespace platform
