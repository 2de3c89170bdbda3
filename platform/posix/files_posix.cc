// File operations on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/posix/outside_file.h"

namespace platform {

namespace {

using posix::KindOf;

class PosixFiles : public Files {
 public:
  PosixFiles(std::string folder, bool privateFolder) : folder_(std::move(folder)), private_(privateFolder) {}

  FolderListing List(const std::string& pattern) override {
    FolderListing listing;
    DIR* dir = opendir(folder_.empty() ? "." : folder_.c_str());
    if (dir == nullptr) {
      // A folder that is not there holds nothing; any other failure (no
      // rights, an I/O error) says nothing about what it holds.
      if (errno != ENOENT) {
        listing.failed = true;
        listing.reason = std::strerror(errno);
      }
      return listing;
    }
    while (true) {
      errno = 0;
      const dirent* e = readdir(dir);
      if (e == nullptr) {
        if (errno != 0) {
          listing.failed = true;
          listing.reason = std::strerror(errno);
        }
        break;
      }
      const std::string name = e->d_name;
      // "." and ".." are not entries of interest to anyone.
      if (name == "." || name == "..") continue;
      // No FNM_PERIOD: '*' matches a leading dot, as on Windows.
      if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
      FolderEntry entry;
      entry.name = name;
      if (e->d_type == DT_DIR) {
        entry.isFolder = true;
      } else if (e->d_type == DT_REG) {
        entry.isRegularFile = true;
      } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        // A link to a folder counts as a folder, as on Windows, where it
        // carries the folder attribute; a dangling link is neither a folder
        // nor a file. A link counts for what it leads to. An entry that
        // cannot be looked at is neither here: reading it tells why.
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, 0) == 0) {
          entry.isFolder = S_ISDIR(st.st_mode);
          entry.isRegularFile = S_ISREG(st.st_mode);
        }
      }
      // Any other type (FIFO, socket, device) is neither.
      listing.entries.push_back(std::move(entry));
    }
    closedir(dir);
    return listing;
  }

  bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) override {
    // The file may hold the touchpad's factory configuration while its flash
    // is being rewritten: it and its name reach the disk before it counts as
    // saved.
    const std::string path = PathOf(name);
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    int dir;
    do {
      dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir < 0) return false;
    const bool ok = posix::CreateDurably(dir, base, data, size, 0);
    const int saved = errno;
    close(dir);
    errno = saved;
    return ok;
  }

  bool Delete(const std::string& name) override { return unlink(PathOf(name).c_str()) == 0; }

  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data, ReadRefusal* refusal,
            std::string* reason) override {
    // A link is not followed in a private folder: the program never puts
    // one there.
    return ReadOutsideFile(PathOf(name), private_ ? Source::kPrivate : Source::kWorkingFolder, maxBytes, false, data,
                           refusal, reason);
  }

  bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                     ReadRefusal* refusal, std::string* reason) override {
    return ReadOutsideFile(path, Source::kNamed, maxBytes, true, data, refusal, reason);
  }

  bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) override {
    const std::string target = path.empty() || path[0] == '/' || folder_.empty() ? path : folder_ + "/" + path;
    const auto fail = [&](const char* why, int code) {
      if (err != nullptr) {
        std::string message = "cannot replace ";
        message += target;
        message += ": ";
        message += why;
        if (code != 0) {
          message += ": ";
          message += std::strerror(code);
        }
        *err = message;
      }
      return false;
    };
    if (target.empty()) return fail("no file is named", 0);
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return fail("the name is one of a folder", 0);
    // Whatever stands at the name is looked at, not followed, before any
    // file is made: a folder, FIFO, device or socket is never replaced (a
    // rename would swap /dev/null itself for a file when run as root), nor
    // is a symbolic link, which a rename would cut off from what it leads
    // to rather than write through. A swap in the folder between this look
    // and the rename takes the right to write the folder, which as good as
    // owns the name anyway; the look is made again just before the rename.
    const auto checkTarget = [&]() {
      struct stat st;
      if (lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
          std::string why = "it is ";
          why += KindOf(st.st_mode);
          why += ", not a regular file";
          return fail(why.c_str(), 0);
        }
        return true;
      }
      if (errno == ENOENT) return true;  // a new file (a missing folder shows when the file is made)
      return fail("cannot look at it", errno);
    };
    if (!checkTarget()) return false;

    // The new file beside the old one, so that the rename stays in one file
    // system; hidden, and named after it so that a left-over (a crash) says
    // whose it was. O_EXCL with O_NOFOLLOW: never an existing file, nor
    // through a link planted under the name. Rights as for any new file,
    // under the umask (no other user may write one in the machine's own
    // folder, whose files must not be writable by others to be read).
    const std::string prefix = target.substr(0, slash == std::string::npos ? 0 : slash + 1);
    const mode_t mode = private_ ? 0644 : 0666;
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      static constexpr char kHex[] = "0123456789abcdef";
      temp = prefix;
      temp += '.';
      temp += base.substr(0, 64);
      temp += '.';
      for (int i = 0; i < 3; ++i) {
        const unsigned value = random();
        for (int shift = 0; shift < 16; shift += 4) temp += kHex[(value >> shift) & 0xF];
      }
      temp += ".tmp";
      do {
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno != EEXIST) return fail("cannot create a new file beside it", errno);
    }
    if (fd < 0) return fail("cannot create a new file beside it", errno);
    const auto dropTemp = [&](const char* why, int code) {
      if (fd >= 0) close(fd);
      unlink(temp.c_str());
      return fail(why, code);
    };
    std::size_t done = 0;
    while (done < contents.size()) {
      const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return dropTemp("cannot write the new file", n < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 && errno != EINVAL) return dropTemp("cannot flush the new file to disk", errno);
    const int closed = close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR) return dropTemp("cannot write the new file", errno);
    if (!checkTarget()) {
      unlink(temp.c_str());
      return false;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) return dropTemp("cannot rename the new file over it", errno);
    // The rename itself reaches the disk with the folder's entry.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return true;
  }

  bool CanOpenForReading(const std::string& path) override {
    // O_NONBLOCK so that naming a FIFO cannot hang the check; a folder opens
    // on POSIX but is not a file anyone can read an image from.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    if (!ok) errno = EISDIR;
    return ok;
  }

  std::string PathOf(const std::string& name) override { return folder_.empty() ? name : folder_ + "/" + name; }

 private:
  // A file of the working folder, which other users may be able to write
  // (a shared package folder, /tmp, a user's folder under sudo), is used only
  // when no stranger could have written it: see posix::UntrustedWriter. A
  // file of the folder's owner is used too when no one else may write the
  // folder: that owner controls the image in it anyway.
  ReadRefusal CheckWriter(const struct stat& file, std::string* reason) const {
    std::string why = posix::UntrustedWriter(file, /*sudoUserToo=*/true);
    if (why.empty()) return ReadRefusal::kNone;
    const bool othersMayWrite = (file.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!othersMayWrite) {
      struct stat folder;
      if (stat(folder_.empty() ? "." : folder_.c_str(), &folder) == 0 && folder.st_uid == file.st_uid &&
          posix::OnlyItsOwnerMayWrite(folder)) {
        return ReadRefusal::kNone;
      }
    }
    if (reason != nullptr) *reason = why;
    return othersMayWrite ? ReadRefusal::kWritableByOthers : ReadRefusal::kUntrustedOwner;
  }

  // A file of the machine's own folder is trusted only when no other user
  // could have written it or put it there: it belongs to this user or to
  // root, only its owner may write it, and the same holds for the folder.
  ReadRefusal CheckPrivate(const struct stat& file) const {
    const uid_t self = geteuid();
    if (file.st_uid != self && file.st_uid != 0) return ReadRefusal::kUntrustedOwner;
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return ReadRefusal::kWritableByOthers;
    struct stat folder;
    if (stat(folder_.empty() ? "." : folder_.c_str(), &folder) != 0) return ReadRefusal::kFolderWritableByOthers;
    if (folder.st_uid != self && folder.st_uid != 0) return ReadRefusal::kFolderWritableByOthers;
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return ReadRefusal::kFolderWritableByOthers;
    return ReadRefusal::kNone;
  }

  // Who may have put a file where it is read from.
  enum class Source {
    kWorkingFolder,  // anyone who may write the folder: links refused, writers checked
    kPrivate,        // the machine's own folder: links refused, CheckPrivate
    kNamed,          // a path the user names: their own links followed, no writer rule
  };

  // Reads at most `maxBytes` bytes of `path` (the whole file, refused as
  // kTooLarge when larger, with `whole`). Every outside file is opened the
  // one way (posix/outside_file.h): no final link followed but the user's
  // own where the user named the path, without blocking, and only what the
  // descriptor shows to be a regular file is read. Each failure says which
  // of the three answers it is: nothing there, not a file to use, or could
  // not tell.
  bool ReadOutsideFile(const std::string& path, Source source, std::size_t maxBytes, bool whole,
                       std::vector<std::uint8_t>* data, ReadRefusal* refusal, std::string* reason) const {
    data->clear();
    const auto refuse = [&](ReadRefusal why, const std::string& words) {
      return RefuseRead(why, words, refusal, reason);
    };
    posix::OutsideFile file;
    if (!file.Open(AT_FDCWD, path, O_RDONLY,
                   source == Source::kNamed ? posix::FinalLink::kFollowOwn : posix::FinalLink::kRefuse, refusal,
                   reason)) {
      return false;
    }
    const int fd = file.fd();
    const struct stat st = file.stat();
    if (source == Source::kPrivate) {
      const ReadRefusal trust = CheckPrivate(st);
      if (trust != ReadRefusal::kNone) return refuse(trust, "it cannot be trusted");
    }
    if (source == Source::kWorkingFolder) {
      std::string why;
      const ReadRefusal trust = CheckWriter(st, &why);
      if (trust != ReadRefusal::kNone) return refuse(trust, why);
    }
    return posix::ReadOpened(fd, st, maxBytes, whole, data, refusal, reason);
  }

  std::string folder_;
  bool private_;
};

}  // namespace

std::unique_ptr<Files> CreateSystemFiles(const std::string& workingFolder) {
  return std::make_unique<PosixFiles>(workingFolder, false);
}

std::unique_ptr<Files> CreatePrivateFiles(const std::string& folder) {
  return std::make_unique<PosixFiles>(folder, true);
}

}  // namespace platform
