// The one way files from outside are opened on POSIX systems: personality
// files, svk.xml, plug-in candidates, the run log and the exchange capture.
// A file is opened without following a final symbolic link, without
// blocking, close-on-exec, and only what the opened descriptor shows to be
// a regular file is used: there is no look at the name before the open that
// a swap could outrun.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace posix {

// How a final symbolic link at the name is treated.
enum class FinalLink {
  kRefuse,  // never followed: the name must be the file itself
  // Followed only when the link belongs to root or to the effective user
  // (a path the user names: they may well point it somewhere on purpose;
  // a link planted by another user is not followed).
  kFollowOwn,
};

// An open outside file: its descriptor (closed by the destructor) and what
// fstat said of it.
class OutsideFile {
 public:
  OutsideFile() = default;
  ~OutsideFile();
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;

  // Opens `path`, relative to the folder `dirfd` (AT_FDCWD: the current
  // folder), with `flags` (O_RDONLY, or O_WRONLY | O_APPEND with or without
  // O_CREAT; O_NOFOLLOW, O_NONBLOCK, O_CLOEXEC and O_NOCTTY are added),
  // creating it with `mode`. Only a regular file is kept open. False with
  // `refusal` and `reason` (each when given) as Files::Read tells them:
  // kMissing, kNotRegularFile (also a link that is not followed), or
  // kCannotOpen.
  bool Open(int dirfd, const std::string& path, int flags, FinalLink link, ReadRefusal* refusal, std::string* reason,
            mode_t mode = 0644);

  int fd() const { return fd_; }
  const struct stat& stat() const { return st_; }
  // Gives up the descriptor to the caller, who closes it.
  int Release();

 private:
  int fd_ = -1;
  struct stat st_ {};
};

// Reads the opened regular file `file` (whose fstat is `st`): at most
// `maxBytes` bytes, or with `whole` the whole file, refused as kTooLarge
// when it is larger (from its size, before any of it is read). A read error,
// or a file that ends before the size it was opened with, is kReadError:
// what it holds is not known. False with `refusal` and `reason` (each when
// given) then, and `data` empty.
bool ReadOpened(int fd, const struct stat& st, std::size_t maxBytes, bool whole, std::vector<std::uint8_t>* data,
                ReadRefusal* refusal, std::string* reason);

// What stands at a path that is no regular file, for the messages ("a
// FIFO", "a folder", ...).
const char* KindOf(mode_t mode);

// Writes all `size` bytes to `fd`, going on after interruptions and short
// writes. False when a write failed (errno tells why) or wrote nothing.
bool WriteAll(int fd, const void* data, std::size_t size);

// Creates `name` in the folder `dirfd` only if nothing of that name exists
// (a symbolic link counts as existing and is never followed), with `mode`
// set on the new file when not 0 (else 0644 less the umask), writes `size`
// bytes and makes them and the name durable: the file is flushed, then the
// folder (EINVAL, ENOTSUP and EROFS from the folder's flush count as done:
// vfat, CIFS and FUSE folders answer so). On any failure the new file is
// removed again, so that no partial or unflushed copy passes for a saved
// one.
bool CreateDurably(int dirfd, const std::string& name, const std::uint8_t* data, std::size_t size, mode_t mode);

// Who may have written a file the program is to use from a folder other
// users may reach. Empty when the file is to be trusted: others may not
// write it (its group may, when that group is gid 0 or the owner's own
// private group, as files unpacked under umask 002 are), and it belongs to
// root, to the effective user, or, only when the effective user is root
// and `sudoUserToo`, to the user who asked for the elevation (SUDO_UID,
// PKEXEC_UID, DOAS_USER). Otherwise the reason in words, e.g. "it belongs
// to another user (uid 65534)" or "other users may write it".
std::string UntrustedWriter(const struct stat& file, bool sudoUserToo);

// True when the folder `folder` (as fstat saw it) may be written by nobody
// but its owner: not by others, nor by its group (under the same group rule
// as UntrustedWriter).
bool OnlyItsOwnerMayWrite(const struct stat& folder);

}  // namespace posix
}  // namespace platform
