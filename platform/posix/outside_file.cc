#include "platform/posix/outside_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace posix {

namespace {

bool Refuse(ReadRefusal why, const std::string& words, ReadRefusal* refusal, std::string* reason) {
  return RefuseRead(why, words, refusal, reason);
}

// A group write bit is harmless when the group is root's or the owner's own
// private group (a group of the owner's name whose gid is the owner's
// primary one): Debian and Fedora users work under umask 002.
bool GroupIsTheOwners(const struct stat& st) {
  if (st.st_gid == 0) return true;
  const passwd* owner = getpwuid(st.st_uid);
  if (owner == nullptr || owner->pw_gid != st.st_gid || owner->pw_name == nullptr) return false;
  const std::string ownerName = owner->pw_name;
  const group* g = getgrgid(st.st_gid);
  return g != nullptr && g->gr_name != nullptr && ownerName == g->gr_name;
}

// The user who asked root for the elevation, when the process runs as root
// through sudo, pkexec or doas; -1 when there is none.
long ElevatingUser() {
  const auto uidIn = [](const char* value) -> long {
    if (value == nullptr || *value == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const long uid = std::strtol(value, &end, 10);
    return errno == 0 && end != nullptr && *end == '\0' && uid >= 0 ? uid : -1;
  };
  const long sudo = uidIn(std::getenv("SUDO_UID"));
  if (sudo >= 0) return sudo;
  const long pkexec = uidIn(std::getenv("PKEXEC_UID"));
  if (pkexec >= 0) return pkexec;
  const char* doas = std::getenv("DOAS_USER");
  if (doas != nullptr && *doas != '\0') {
    const passwd* user = getpwnam(doas);
    if (user != nullptr) return static_cast<long>(user->pw_uid);
  }
  return -1;
}

}  // namespace

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool CreateDurably(int dirfd, const std::string& name, const std::uint8_t* data, std::size_t size, mode_t mode) {
  int fd;
  do {
    fd = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode != 0 ? mode : 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = (mode == 0 || fchmod(fd, mode) == 0) && WriteAll(fd, data, size);
  if (ok && fsync(fd) != 0 && errno != EINVAL) ok = false;
  if (close(fd) != 0 && errno != EINTR) ok = false;
  // So must its name: after a power cut a file whose folder entry never
  // reached the disk is as good as never saved.
  if (ok && fsync(dirfd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
    ok = false;
  }
  if (!ok) {
    const int saved = errno;
    unlinkat(dirfd, name.c_str(), 0);
    errno = saved;
  }
  return ok;
}

OutsideFile::~OutsideFile() {
  if (fd_ >= 0) close(fd_);
}

int OutsideFile::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool OutsideFile::Open(int dirfd, const std::string& path, int flags, FinalLink link, ReadRefusal* refusal,
                       std::string* reason, mode_t mode) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd;
  do {
    fd = openat(dirfd, path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP) {
    // The name is a symbolic link. One that the user named, and that root
    // or the user made, is theirs to point anywhere; any other is refused.
    struct stat before;
    if (link != FinalLink::kFollowOwn || fstatat(dirfd, path.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(before.st_mode)) {
      return Refuse(ReadRefusal::kNotRegularFile, "it is a symbolic link, which is not followed", refusal, reason);
    }
    if (before.st_uid != 0 && before.st_uid != geteuid()) {
      return Refuse(
          ReadRefusal::kNotRegularFile,
          "it is a symbolic link of another user (uid " + std::to_string(before.st_uid) + "), which is not followed",
          refusal, reason);
    }
    do {
      fd = openat(dirfd, path.c_str(), flags & ~O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    // The link that was opened through must be the one that was looked at.
    struct stat after;
    if (fd >= 0 && (fstatat(dirfd, path.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || after.st_ino != before.st_ino ||
                    after.st_dev != before.st_dev || after.st_uid != before.st_uid)) {
      close(fd);
      return Refuse(ReadRefusal::kNotRegularFile, "the symbolic link changed while it was opened", refusal, reason);
    }
  }
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return Refuse(ReadRefusal::kMissing, std::strerror(code), refusal, reason);
    // A FIFO without a reader refuses a write-only open that may not wait.
    if (code == ENXIO) return Refuse(ReadRefusal::kNotRegularFile, "it is a FIFO, not a regular file", refusal, reason);
    if (code == EISDIR)
      return Refuse(ReadRefusal::kNotRegularFile, "it is a folder, not a regular file", refusal, reason);
    return Refuse(ReadRefusal::kCannotOpen, std::strerror(code), refusal, reason);
  }
  if (fstat(fd, &st_) != 0) {
    const int code = errno;
    close(fd);
    return Refuse(ReadRefusal::kCannotOpen, std::strerror(code), refusal, reason);
  }
  if (!S_ISREG(st_.st_mode)) {
    close(fd);
    std::string words = "it is ";
    words += KindOf(st_.st_mode);
    words += ", not a regular file";
    return Refuse(ReadRefusal::kNotRegularFile, words, refusal, reason);
  }
  fd_ = fd;
  if (refusal != nullptr) *refusal = ReadRefusal::kNone;
  return true;
}

bool ReadOpened(int fd, const struct stat& st, std::size_t maxBytes, bool whole, std::vector<std::uint8_t>* data,
                ReadRefusal* refusal, std::string* reason) {
  data->clear();
  const auto tooLarge = [&]() {
    data->clear();
    return Refuse(ReadRefusal::kTooLarge, "it is larger than " + std::to_string(maxBytes) + " bytes", refusal, reason);
  };
  if (whole && st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > maxBytes) return tooLarge();
  // With `whole`, one byte more than the bound is asked for, so that a
  // file that grew after the look is still refused, not cut.
  const std::size_t limit = whole ? maxBytes + 1 : maxBytes;
  std::uint8_t buffer[8192];
  while (data->size() < limit) {
    std::size_t want = limit - data->size();
    if (want > sizeof buffer) want = sizeof buffer;
    const ssize_t n = read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      data->clear();
      return Refuse(ReadRefusal::kReadError, std::strerror(code), refusal, reason);
    }
    if (n == 0) break;
    data->insert(data->end(), buffer, buffer + n);
  }
  if (whole && data->size() > maxBytes) return tooLarge();
  // A regular file that ends before the size it had when it was opened did
  // not read back whole: what it holds is not known.
  if (st.st_size > 0 && data->size() < limit && data->size() < static_cast<std::uintmax_t>(st.st_size)) {
    data->clear();
    return Refuse(ReadRefusal::kReadError, "it read back shorter than its size", refusal, reason);
  }
  if (refusal != nullptr) *refusal = ReadRefusal::kNone;
  return true;
}

std::string UntrustedWriter(const struct stat& file, bool sudoUserToo) {
  if ((file.st_mode & S_IWOTH) != 0) return "other users may write it";
  if ((file.st_mode & S_IWGRP) != 0 && !GroupIsTheOwners(file)) return "its group may write it";
  const uid_t self = geteuid();
  if (file.st_uid == 0 || file.st_uid == self) return "";
  if (sudoUserToo && self == 0) {
    const long elevating = ElevatingUser();
    if (elevating >= 0 && static_cast<uid_t>(elevating) == file.st_uid) return "";
  }
  return "it belongs to another user (uid " + std::to_string(file.st_uid) + ")";
}

bool OnlyItsOwnerMayWrite(const struct stat& folder) {
  if ((folder.st_mode & S_IWOTH) != 0) return false;
  return (folder.st_mode & S_IWGRP) == 0 || GroupIsTheOwners(folder);
}

}  // namespace posix
}  // namespace platform
