// Where the state folder lives on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/outside_file.h"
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

// The system's words for an errno value.
std::string Words(int code) { return std::strerror(code); }

// Whether a parent of the state folder keeps others from swapping what
// lies under it: owned by root or the running user, and not writable by
// others (a sticky folder such as /tmp lets no one move another's entries).
std::string UnsafeParent(const struct stat& st, const std::string& path) {
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & S_ISVTX) == 0 && !posix::OnlyItsOwnerMayWrite(st)) return path + " may be written by other users";
  return "";
}

// The folder `path` opened through each of its parents, never through a
// symbolic link, each parent checked on what was opened. With `create`,
// missing folders are made: the parents readable by all (0755), the folder
// itself 0700, the modes set on the opened folders, never by path.
struct OpenedFolder {
  int fd = -1;
  bool missing = false;  // not there (and not made)
  std::string unsafe;    // why it is not to be trusted, when it is not
  std::string error;     // why it could not be opened, when it could not
};

OpenedFolder OpenFolder(const std::string& given, bool create, mode_t folderMode = 0700) {
  OpenedFolder out;
  std::string path = given;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      out.error = "cannot tell the current folder: " + Words(errno);
      return out;
    }
    path = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      out.unsafe = given + " goes up with \"..\"";
      return out;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    out.error = "cannot open /: " + Words(errno);
    return out;
  }
  std::string sofar;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    struct stat st;
    if (fstat(fd, &st) != 0) {
      out.error = "cannot look at " + (sofar.empty() ? std::string("/") : sofar) + ": " + Words(errno);
      close(fd);
      return out;
    }
    const std::string unsafe = UnsafeParent(st, sofar.empty() ? "/" : sofar);
    if (!unsafe.empty()) {
      out.unsafe = unsafe;
      close(fd);
      return out;
    }
    sofar += "/" + parts[i];
    int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // Made private first (mkdir can only be cut by the umask), then given
      // its mode on what was opened.
      if (mkdirat(fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
        out.error = "cannot create " + sofar + ": " + Words(errno);
        close(fd);
        return out;
      }
      next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0 && fchmod(next, last ? folderMode : 0755) != 0) {
        out.error = "cannot set the rights of " + sofar + ": " + Words(errno);
        close(next);
        close(fd);
        return out;
      }
    }
    if (next < 0) {
      const int code = errno;
      close(fd);
      if (code == ENOENT) {
        out.missing = true;
      } else if (code == ELOOP || code == ENOTDIR) {
        out.unsafe = sofar + " is a symbolic link or no folder";
      } else {
        out.error = "cannot open " + sofar + ": " + Words(code);
      }
      return out;
    }
    close(fd);
    fd = next;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    out.error = "cannot look at " + path + ": " + Words(errno);
    close(fd);
    return out;
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    out.unsafe = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    out.unsafe = path + " may be written by other users";
  }
  out.fd = fd;
  return out;
}

// The state folder's files, every one reached through the one descriptor
// of the folder, opened when first needed and kept for the run: a folder
// (or a parent) swapped for a link after that changes nothing, and no
// operation follows a path from the root again.
class PosixStateFolder : public Files {
 public:
  explicit PosixStateFolder(std::string path) : path_(std::move(path)), named_(CreateSystemFiles("")) {}
  ~PosixStateFolder() override {
    if (folder_.fd >= 0) close(folder_.fd);
  }

  FolderListing List(const std::string& pattern) override {
    FolderListing listing;
    if (!Ready(false)) {
      // Not there yet: nothing in it. A folder that cannot be reached
      // safely is no empty one.
      if (!folder_.missing) {
        listing.failed = true;
        listing.reason = Problem();
      }
      return listing;
    }
    const int dup = fcntl(folder_.fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = dup >= 0 ? fdopendir(dup) : nullptr;
    if (dir == nullptr) {
      if (dup >= 0) close(dup);
      listing.failed = true;
      listing.reason = Words(errno);
      return listing;
    }
    rewinddir(dir);
    while (true) {
      errno = 0;
      const dirent* e = readdir(dir);
      if (e == nullptr) {
        if (errno != 0) {
          listing.failed = true;
          listing.reason = Words(errno);
        }
        break;
      }
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
      FolderEntry entry;
      entry.name = name;
      // Links are not followed here: the folder's files are its own.
      struct stat st;
      if (fstatat(folder_.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.isFolder = S_ISDIR(st.st_mode);
        entry.isRegularFile = S_ISREG(st.st_mode);
      }
      listing.entries.push_back(std::move(entry));
    }
    closedir(dir);
    return listing;
  }

  bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) override {
    // No copy goes where the reader would refuse it.
    if (!Ready(true) || !folder_.unsafe.empty() || !PlainName(name)) return false;
    return posix::CreateDurably(folder_.fd, name, data, size, 0644);
  }

  bool Delete(const std::string& name) override {
    return PlainName(name) && Ready(false) && unlinkat(folder_.fd, name.c_str(), 0) == 0;
  }

  using Files::Read;
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data, ReadRefusal* refusal,
            std::string* reason) override {
    data->clear();
    const auto refuse = [&](ReadRefusal why, const std::string& words) {
      return RefuseRead(why, words, refusal, reason);
    };
    if (!PlainName(name)) return refuse(ReadRefusal::kNotRegularFile, "it is no name of a file in the folder");
    if (!Ready(false)) {
      if (folder_.missing) return refuse(ReadRefusal::kMissing, "the state folder does not exist");
      return refuse(ReadRefusal::kCannotOpen, Problem());
    }
    if (!folder_.unsafe.empty()) return refuse(ReadRefusal::kFolderWritableByOthers, folder_.unsafe);
    posix::OutsideFile file;
    if (!file.Open(folder_.fd, name, O_RDONLY, posix::FinalLink::kRefuse, refusal, reason)) return false;
    const struct stat& st = file.stat();
    if (st.st_uid != 0 && st.st_uid != geteuid()) return refuse(ReadRefusal::kUntrustedOwner, "owned by another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return refuse(ReadRefusal::kWritableByOthers, "writable by other users");
    }
    return posix::ReadOpened(file.fd(), st, maxBytes, false, data, refusal, reason);
  }

  bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                     ReadRefusal* refusal, std::string* reason) override {
    return named_->ReadNamedFile(path, maxBytes, data, refusal, reason);
  }

  // Replaces a file of the folder through its path, once the folder has
  // been reached safely (and made when missing).
  bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) override {
    if (!Ready(true) || !folder_.unsafe.empty()) {
      if (err != nullptr) *err = "cannot replace " + PathOf(path) + ": " + Problem();
      return false;
    }
    return CreatePrivateFiles(path_)->ReplaceFile(path, contents, err);
  }

  bool CanOpenForReading(const std::string& path) override { return named_->CanOpenForReading(path); }
  std::string PathOf(const std::string& name) override { return path_ + "/" + name; }

 private:
  // Opens the folder once (making it when `create`); true when it is open.
  bool Ready(bool create) {
    if (folder_.fd >= 0) return true;
    folder_ = OpenFolder(path_, create);
    return folder_.fd >= 0;
  }
  std::string Problem() const {
    if (!folder_.unsafe.empty()) return "the state folder cannot be trusted: " + folder_.unsafe;
    if (!folder_.error.empty()) return folder_.error;
    return "the state folder does not exist";
  }
  static bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  }

  std::string path_;
  OpenedFolder folder_;
  std::unique_ptr<Files> named_;
};

}  // namespace

std::unique_ptr<Files> CreateStateFolderFiles(const std::string& path) {
  if (path.empty()) return nullptr;
  return std::make_unique<PosixStateFolder>(path);
}

bool CreatePrivateFolder(const std::string& path) {
  OpenedFolder folder = OpenFolder(path, true);
  if (folder.fd < 0) return false;
  close(folder.fd);
  return true;
}

bool CreateReadableMachineFolder(const std::string& path) {
  OpenedFolder folder = OpenFolder(path, true, 0755);
  if (folder.fd < 0) return false;
  close(folder.fd);
  return folder.unsafe.empty();
}

}  // namespace platform
